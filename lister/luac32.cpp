// luac32.exe: prints the listing of Lua 3.2 binary chunks, the way the tool reads them.
//
//     luac32.exe -u FILE...    list each file's chunks to standard output ("-": standard input)
//     luac32.exe -v            print the version

#include "lister/Chunk.h"
#include "lister/ChunkFile.h"
#include "lister/Lister.h"
#include "lister/ListingOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr std::string_view kProgram = "luac32";

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int usage() {
    std::fputs("usage: luac32.exe -u FILE...   list the Lua 3.2 chunks in each FILE"
               " (\"-\" reads standard input)\n"
               "       luac32.exe -v           print the version\n",
               stderr);
    return 1;
}

int failure(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram.data(), message.c_str());
    return 1;
}

void writeOut(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        throw WriteError(std::string("cannot write the listing: ") + std::strerror(errno));
    }
}

// Lists every file in turn. Throws WriteError when the listing cannot be written.
int run(const std::vector<std::string>& files) {
    wendle::ListingOutput out(writeOut);
    for (const std::string& file : files) {
        try {
            const std::string name = wendle::chunkName(file);
            const wendle::ChunkFile chunk = wendle::ReadChunkFile(file, name);
            if (!chunk.problem.empty()) {
                out.flush();
                return failure(chunk.problem);
            }
            wendle::listChunks(chunk.bytes, name, out, chunk.size);
        } catch (const wendle::ChunkError& e) {
            out.flush(); // the chunks before the one that failed stay listed
            return failure(e.what());
        } catch (const std::bad_alloc&) {
            return failure("not enough memory to list " + file);
        }
    }
    out.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return failure(std::string("cannot write the listing: ") + std::strerror(errno));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY); // the listing's CR LF must reach the file unchanged
#endif
    // Whatever goes wrong ends in a message and exit status 1, never in an abort.
    try {
        bool list = false;
        bool version = false;
        std::vector<std::string> files;
        for (int i = 1; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "-u") {
                list = true;
            } else if (arg == "-v") {
                version = true;
            } else if (arg.size() > 1 && arg.front() == '-') {
                return usage();
            } else {
                files.emplace_back(arg);
            }
        }
        if (files.empty() ? !version || list : !list) {
            return usage();
        }
        if (version) {
            std::printf("luac32 %s: lists Lua 3.2 binary chunks\n", WENDLE_VERSION);
        }
        return run(files);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& e) {
        return failure(e.what());
    }
}
