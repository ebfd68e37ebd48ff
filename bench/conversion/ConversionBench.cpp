// Speed and memory of the listing conversion over the shapes that would expose
// quadratic work: a long list (many flushes of one constructor), a long record,
// a long operator chain, many global assignments, thousands of functions with
// loops, calls and nested ifs, and two crafted shapes whose indentation would
// grow without bound: deep nesting and a global named "{".
// Each shape is converted at two sizes ten times apart; linear work keeps the
// time ratio near 10.
#include "conversion/DumpToLua.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Heap use, counted by the replaced operator new and delete below.
std::size_t gCurrent = 0;
std::size_t gPeak = 0;

constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<std::size_t*>(block) = size;
    gCurrent += size;
    gPeak = std::max(gPeak, gCurrent);
    return block + kHeader;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    gCurrent -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

namespace {

std::string quoted(std::string_view text) {
    std::string result(1, '"');
    result.append(text);
    result.push_back('"');
    return result;
}

std::string numbered(char letter, long number) {
    std::string result(1, letter);
    result.append(std::to_string(number));
    return result;
}

// Writes instruction lines the way the lister prints them.
class ListingWriter {
public:
    ListingWriter() { text_ = "\r\nmain <@bench.lua:0> (0 bytes at 0x1000)\r\n"; }

    void line(int bytes, std::string_view name, const std::string& operands,
              const std::string& annotation = {}) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "%6d  %-10s%-14s  ", offset_,
                      std::string(static_cast<std::size_t>(bytes) * 2, '0').c_str(),
                      std::string(name).c_str());
        text_ += prefix;
        text_ += operands;
        if (!annotation.empty()) {
            text_ += "\t; ";
            text_ += annotation;
        }
        text_ += "\r\n";
        offset_ += bytes;
    }

    void number(long value) {
        if (value <= 255) {
            line(2, "PUSHNUMBER", std::to_string(value));
        } else if (value <= 65535) {
            line(3, "PUSHNUMBERW", std::to_string(value));
        } else {
            line(3, "PUSHCONSTANTW", std::to_string(constant_++), std::to_string(value));
        }
    }

    void string(const std::string& value) {
        line(3, "PUSHCONSTANTW", std::to_string(constant_++), quoted(value));
    }

    void assign(const std::string& name) {
        line(3, "SETGLOBALW", std::to_string(constant_++), quoted(name));
    }

    std::string finish() {
        line(1, "ENDCODE", "");
        return std::move(text_);
    }

private:
    std::string text_;
    int offset_ = 2;
    int constant_ = 0;
};

std::string listShape(long items) {
    ListingWriter out;
    out.line(3, "CREATEARRAYW", std::to_string(std::min(items, 65535L)));
    constexpr long kPerFlush = 64;
    for (long i = 1; i <= items; ++i) {
        out.number(i);
        if (i % kPerFlush == 0 || i == items) {
            const long block = (i - 1) / kPerFlush;
            const long count = i - block * kPerFlush;
            std::string operands = std::to_string(block);
            operands.push_back(' ');
            operands.append(std::to_string(count));
            out.line(block > 255 ? 4 : 3, block > 255 ? "SETLISTW" : "SETLIST", operands);
        }
    }
    out.assign("biglist");
    return out.finish();
}

std::string recordShape(long fields) {
    ListingWriter out;
    out.line(3, "CREATEARRAYW", std::to_string(std::min(fields, 65535L)));
    constexpr long kPerFlush = 32;
    for (long i = 1; i <= fields; ++i) {
        out.string(numbered('f', i));
        out.number(i);
        if (i % kPerFlush == 0 || i == fields) {
            out.line(2, "SETMAP", std::to_string((i - 1) % kPerFlush));
        }
    }
    out.assign("bigrecord");
    return out.finish();
}

std::string chainShape(long terms) {
    ListingWriter out;
    out.number(1);
    for (long i = 2; i <= terms; ++i) {
        out.number(i);
        out.line(1, "ADDOP", "");
    }
    out.assign("chain");
    return out.finish();
}

std::string globalsShape(long assignments) {
    ListingWriter out;
    for (long i = 1; i <= assignments; ++i) {
        out.number(i);
        out.assign(numbered('g', i));
    }
    return out.finish();
}

// Constructors nested far deeper than a Lua 3.2 stack allows, as only a crafted
// listing has them: the TABs before each line stop at 255. The output, most
// lines 255 TABs and a few characters, is many times the listing, and so is the
// peak.
std::string nestedShape(long depth) {
    ListingWriter out;
    for (long i = 0; i < depth; ++i) {
        out.line(2, "CREATEARRAY", "0");
    }
    out.number(7);
    for (long i = 0; i < depth; ++i) {
        out.line(3, "SETLIST", "0 1");
    }
    out.assign("deep");
    return out.finish();
}

// Assignments of a global named "{": each line ends in "{" and none closes, so
// the depth keeps rising, but the TABs again stop at 255.
std::string braceGlobalsShape(long assignments) {
    ListingWriter out;
    for (long i = 0; i < assignments; ++i) {
        out.line(3, "GETGLOBALW", "0", quoted("{"));
        out.assign(numbered('b', i));
    }
    return out.finish();
}

// Thousands of functions, each a loop around nested ifs and calls, the shape of
// a game's helper scripts. Each function is assembled with its jump targets.
std::string functionsShape(long functions) {
    struct Ins {
        int bytes;
        const char* name;
        std::string operands;
        std::string annotation;
        int label = -1; // a jump's target label
    };
    std::string text = "\r\nmain <@bench.lua:0> (0 bytes at 0x1)\r\n";
    auto print = [&text](int offset, int bytes, const char* name, const std::string& operands,
                         const std::string& annotation) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "%6d  %-10s%-14s  ", offset,
                      std::string(static_cast<std::size_t>(bytes) * 2, '0').c_str(), name);
        text += prefix;
        text += operands;
        if (!annotation.empty()) {
            text += "\t; ";
            text += annotation;
        }
        text += "\r\n";
    };
    int offset = 2;
    std::vector<int> uses;
    for (long i = 0; i < functions; ++i) {
        uses.push_back(offset);
        print(offset, 3, "PUSHCONSTANTW", std::to_string(2 * i),
              "function at 0x" + std::to_string(100 + i));
        offset += 3;
        print(offset, 3, "SETGLOBALW", std::to_string(2 * i + 1), quoted(numbered('f', i)));
        offset += 3;
    }
    print(offset, 1, "ENDCODE", "", "");
    // Labels: 0 body, 1 else, 2 end of the if, 3 loop test.
    const std::vector<Ins> body{
        {2, "PUSHNUMBER", "0", ""},
        {2, "JMP", "", "", 3},
        {2, "PUSHLOCAL", "1", "", -2},
        {2, "PUSHNUMBER", "5", ""},
        {1, "GTOP", "", ""},
        {2, "IFFJMP", "", "", 1},
        {2, "GETGLOBAL", "0", quoted("print")},
        {2, "PUSHLOCAL", "1", ""},
        {3, "CALL", "0 1", ""},
        {2, "JMP", "", "", 2},
        {2, "PUSHLOCAL", "1", "", -3},
        {2, "PUSHNUMBER", "3", ""},
        {1, "EQOP", "", ""},
        {2, "IFFJMP", "", "", 2},
        {2, "GETGLOBAL", "1", quoted("g")},
        {2, "PUSHLOCAL", "1", ""},
        {2, "PUSHNUMBER", "1", ""},
        {3, "CALL", "0 2", ""},
        {2, "PUSHLOCAL", "1", "", -4},
        {2, "PUSHNUMBER", "1", ""},
        {1, "ADDOP", "", ""},
        {2, "SETLOCAL", "1", ""},
        {2, "PUSHLOCAL", "1", "", -5},
        {2, "PUSHLOCAL", "0", ""},
        {1, "LTOP", "", ""},
        {2, "IFTUPJMP", "", "", 0},
        {2, "PUSHLOCAL", "1", ""},
        {2, "RETCODE", "2", ""},
        {1, "ENDCODE", "", ""},
    };
    // A label is defined by the instruction whose `label` is -2 - label.
    std::vector<int> at(body.size());
    int labels[4] = {};
    int code = 2;
    for (std::size_t k = 0; k < body.size(); ++k) {
        at[k] = code;
        if (body[k].label <= -2) {
            labels[-2 - body[k].label] = code;
        }
        code += body[k].bytes;
    }
    for (long i = 0; i < functions; ++i) {
        text += "\r\nfunction <@bench.lua:" + std::to_string(i + 1) + "> (" + std::to_string(code) +
                " bytes at 0x" + std::to_string(100 + i) + "); used at main+" +
                std::to_string(uses[static_cast<std::size_t>(i)]) + "\r\n";
        print(0, 1, "STACK", "5", "");
        print(1, 1, "ARGS", "1", "");
        for (std::size_t k = 0; k < body.size(); ++k) {
            const Ins& ins = body[k];
            if (ins.label >= 0) {
                const int target = labels[ins.label];
                const int end = at[k] + ins.bytes;
                const int operand = target > end ? target - end : end - target;
                print(at[k], ins.bytes, ins.name, std::to_string(operand),
                      "to " + std::to_string(target));
            } else {
                print(at[k], ins.bytes, ins.name, ins.operands, ins.annotation);
            }
        }
    }
    return text;
}

// The process's processor time: the machine may be shared, and waiting for a
// processor is no work of the conversion's.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct Measure {
    double seconds;
    double peakPerListing; // the listing plus the most heap the call held, over the listing
};

Measure measure(const std::function<std::size_t()>& convert, std::size_t listingSize, int runs) {
    Measure best{1e300, 0};
    for (int run = 0; run < runs; ++run) {
        const std::size_t before = gCurrent;
        gPeak = gCurrent;
        const double start = cpuSeconds();
        const std::size_t outputSize = convert();
        const double took = cpuSeconds() - start;
        if (outputSize == 0) {
            std::fprintf(stderr, "conversion gave no text\n");
            std::exit(1);
        }
        best.seconds = std::min(best.seconds, took);
        best.peakPerListing =
            static_cast<double>(gPeak - before + listingSize) / static_cast<double>(listingSize);
    }
    return best;
}

struct Shape {
    const char* name;
    long largeSize;
    std::string (*generate)(long);
};

} // namespace

// With arguments, only the shapes whose names contain one of them are run.
int main(int argc, char** argv) {
    // Keep freed memory in the process. Otherwise the C library hands the large
    // runs' memory back to the system after every run and each run pays for
    // fresh pages again, while the small runs reuse what they freed: the
    // comparison would weigh the system's paging, not the conversion's work.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    const Shape shapes[] = {
        {"list items", 1'000'000, listShape},
        {"record fields", 200'000, recordShape},
        {"chain terms", 200'000, chainShape},
        {"global assignments", 1'000'000, globalsShape},
        {"functions", 100'000, functionsShape},
        // Only crafted listings take these shapes.
        {"nesting depth", 100'000, nestedShape},
        {"\"{\" assignments", 200'000, braceGlobalsShape},
    };
    std::printf("Listing conversion: processor time, best of several runs, freed memory kept\n"
                "in the process. text: DumpToLuaText over the listing text, as the front end\n"
                "calls it; lines: DumpToLua(SplitListing(text)). peak: the listing text plus\n"
                "the most heap the call held at once (its lines, working data and output),\n"
                "over the listing's size.\n\n");
    std::printf("%-20s %10s %9s %12s %12s %11s %11s\n", "shape", "size", "MB", "ms/MB text",
                "ms/MB lines", "peak text", "peak lines");
    bool linear = true;
    for (const Shape& shape : shapes) {
        if (argc > 1 && std::none_of(argv + 1, argv + argc, [&shape](const char* wanted) {
                return std::string_view(shape.name).find(wanted) != std::string_view::npos;
            })) {
            continue;
        }
        double seconds[2][2] = {};
        for (int large = 0; large < 2; ++large) {
            const long size = large ? shape.largeSize : shape.largeSize / 10;
            const std::string listing = shape.generate(size);
            const double megabytes = static_cast<double>(listing.size()) / 1e6;
            const int runs = large ? 3 : 10;
            const Measure text = measure([&] { return wendle::DumpToLuaText(listing).size(); },
                                         listing.size(), runs);
            const Measure lines =
                measure([&] { return wendle::DumpToLua(wendle::SplitListing(listing)).size(); },
                        listing.size(), runs);
            seconds[large][0] = text.seconds;
            seconds[large][1] = lines.seconds;
            std::printf("%-20s %10ld %9.2f %12.2f %12.2f %10.2fx %10.2fx\n", shape.name, size,
                        megabytes, 1e3 * text.seconds / megabytes, 1e3 * lines.seconds / megabytes,
                        text.peakPerListing, lines.peakPerListing);
        }
        const double textRatio = seconds[1][0] / seconds[0][0];
        const double linesRatio = seconds[1][1] / seconds[0][1];
        std::printf("%-20s time ratio large/small (10x the listing): text %.1f, lines %.1f%s\n\n",
                    "", textRatio, linesRatio,
                    textRatio <= 12 && linesRatio <= 12 ? "" : "  <-- above 12");
        linear = linear && textRatio <= 12 && linesRatio <= 12;
    }
    return linear ? 0 : 1;
}
