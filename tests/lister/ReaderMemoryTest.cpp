// How much memory reading a chunk takes, measured by counting every allocation this program
// makes. A count read from the file must not turn into memory the file does not back: a chunk
// of a few kilobytes that lies about its sizes must not cost gigabytes.

#include "lister/ChunkReader.h"
#include "tests/lister/ChunkWriter.h"
#include "tests/lister/ListerSupport.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace {

// Each block carries its size in front, so that a delete knows how much it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* countedAllocate(std::size_t size) noexcept {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        return nullptr;
    }
    *static_cast<std::size_t*>(block) = size;
    const std::size_t live = liveBytes += size;
    std::size_t peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void countedFree(void* pointer) noexcept {
    if (pointer != nullptr) {
        void* block = static_cast<char*>(pointer) - kHeader;
        liveBytes -= *static_cast<std::size_t*>(block);
        std::free(block);
    }
}

} // namespace

void* operator new(std::size_t size) {
    if (void* pointer = countedAllocate(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocate(size);
}
void operator delete(void* pointer) noexcept {
    countedFree(pointer);
}
void operator delete[](void* pointer) noexcept {
    countedFree(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    countedFree(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    countedFree(pointer);
}

namespace wendle::testing {
namespace {

// The most memory live at once while `work` runs, beyond what was live before it.
template <typename Work> std::size_t peakDuring(Work work) {
    const std::size_t before = liveBytes.load();
    peakBytes = before;
    work();
    return peakBytes.load() - before;
}

// Functions nested as deep as the reader allows, each declaring as many constants as there are
// bytes left after its count (the most the bytes could hold, one nil each). Only the first
// constant of each is there: the nested function, and in the innermost one a long string. The
// file ends right after it.
std::string overstatedConstantsChain(std::size_t stringSize) {
    ChunkWriter w;
    w.header();
    std::vector<std::size_t> counts; // where each count is written
    for (int depth = 0; depth <= ChunkReader::kMaxNesting; ++depth) {
        w.start(depth, "@deep.lua").code(CodeWriter().finish()).locals(0);
        counts.push_back(w.bytes().size());
        w.constants(0);
        if (depth < ChunkReader::kMaxNesting) {
            w.function();
        }
    }
    w.str(std::string(stringSize, 'x'));
    std::string bytes = w.take();
    for (const std::size_t at : counts) {
        const auto left = static_cast<std::uint32_t>(bytes.size() - at - 4);
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(left >> (24 - 8 * i));
        }
    }
    return bytes;
}

// Reserving each declared count would hold sixteen bytes per byte left at every level at once,
// about 200 x 16 times the file; read as they come, the constants take next to nothing.
TEST(ReaderMemory, OverstatedConstantCountsCostNoMoreThanTheFile) {
    const std::string bytes = overstatedConstantsChain(64 << 10);
    Listed listed;
    const std::size_t peak = peakDuring([&] { listed = listBytes(bytes); });
    EXPECT_EQ(listed.error, "unexpected end of file in @test.wdl");
    EXPECT_EQ(listed.listing, "");
    EXPECT_LT(peak, 4 * bytes.size()) << "file of " << bytes.size() << " bytes";
}

} // namespace
} // namespace wendle::testing
