// lua2wdl: compiles Lua 3.2 sources into a chunk file, byte for byte as the Lua 3.2 compiler
// does. `lua2wdl --help` tells the options.

#include "app/lua2wdl/CommandLine.h"
#include "app/lua2wdl/Compile.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sources' bytes, as far as their files tell.
std::size_t SourceBytes(const wendle::Lua2wdlOptions& options) {
    std::size_t total = 0;
    for (const std::string& input : options.inputs) {
        struct stat status {};
        if (input != "-" && ::stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            total += static_cast<std::size_t>(status.st_size);
        }
    }
    return total;
}

// For a large source, the heap grows at once by about what the compile will use, and that
// part is marked for huge pages where the system gives them on request: the ten thousand page
// faults of a 12 MB source become a few hundred, which halves the compile's time.
void PrepareHeapFor(std::size_t bytes) {
    constexpr std::size_t kLargeSource = 4 << 20;
    constexpr std::uintptr_t kHugePage = 2 << 20;
    if (bytes < kLargeSource) {
        return;
    }
    const std::size_t pad = std::min<std::size_t>(4 * bytes, std::size_t{1} << 30);
    mallopt(M_TOP_PAD, static_cast<int>(pad));
    // Below the mmap threshold: taken from the heap, which grows by it and the pad.
    void* const probe = std::malloc(1 << 20);
    if (probe != nullptr) {
        const auto start =
            (reinterpret_cast<std::uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
        const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
        if (end > start) {
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        }
        std::free(probe);
    }
    mallopt(M_TOP_PAD, 128 << 10); // glibc's default again
}

} // namespace

int main(int argc, char* argv[]) {
    // A large source grows the compiler's code and constant lists many times over: blocks
    // kept in the heap when freed are reused for the next, instead of being handed back to
    // the system and asked for again page by page.
    mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest glibc takes
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // The system's reasons in the user's language; numbers and text are never formatted by
    // the locale.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");

    const wendle::Lua2wdlCommandLine command =
        wendle::ParseLua2wdlCommandLine(std::vector<std::string>(argv, argv + argc));
    switch (command.action) {
    case wendle::Lua2wdlCommandLine::Action::ShowHelp:
        std::fputs(command.text.c_str(), stdout);
        return wendle::kLua2wdlSuccess;
    case wendle::Lua2wdlCommandLine::Action::ShowVersion:
        std::printf("lua2wdl %s (Lua 3.2 chunks)\n", WENDLE_VERSION);
        return wendle::kLua2wdlSuccess;
    case wendle::Lua2wdlCommandLine::Action::UsageError:
        std::fprintf(stderr, "lua2wdl: %s\nTry 'lua2wdl --help' for more information.\n",
                     command.text.c_str());
        return wendle::kLua2wdlUsageError;
    case wendle::Lua2wdlCommandLine::Action::Compile:
        break;
    }
    PrepareHeapFor(SourceBytes(command.options));
    return wendle::CompileSources(command.options, stdin, stdout, stderr);
}
