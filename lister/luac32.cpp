// luac32.exe: prints the listing of Lua 3.2 binary chunks, the way the tool reads them.
//
//     luac32.exe -u FILE...    list each file's chunks to standard output ("-": standard input)
//     luac32.exe -v            print the version

#include "lister/Chunk.h"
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

struct CloseUnlessStdin {
    void operator()(std::FILE* file) const {
        if (file != stdin) {
            std::fclose(file);
        }
    }
};

// Reads a whole file, or standard input for "-". Empty on success, else why it failed. Some
// systems open a folder like a file, so a folder is refused by name before reading. Only a
// regular file's size sizes the buffer: what a stream or a device reports is no size at all.
std::string readAll(const std::string& path, std::string& bytes) {
    const std::unique_ptr<std::FILE, CloseUnlessStdin> file(
        path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        return "cannot open " + path + ": " + std::strerror(errno);
    }
    if (file.get() != stdin) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            return "cannot read " + path + ": " + std::strerror(EISDIR);
        }
        if (std::filesystem::is_regular_file(path, error)) {
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            if (!error && size <= bytes.max_size()) {
                bytes.reserve(static_cast<std::size_t>(size));
            }
        }
    }
    std::vector<char> block(1 << 16);
    std::size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
        bytes.append(block.data(), got);
    }
    if (std::ferror(file.get()) != 0) {
        return "cannot read " + path + ": " + std::strerror(errno);
    }
    return {};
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
            std::string bytes;
            if (const std::string problem = readAll(file, bytes); !problem.empty()) {
                out.flush();
                return failure(problem);
            }
            wendle::listChunks(bytes, wendle::chunkName(file), out);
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
