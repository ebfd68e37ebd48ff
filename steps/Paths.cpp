/*
 * Builds and takes apart the paths the conversion steps use (a tool's file under its folder, an
 * input's output path, a path's name and folder parts, a path as shown in messages) and checks
 * them before a conversion. The checks return a Failure message, or nullopt when all pass. Input
 * and output paths that are relative are looked up inside the base folder through InFolder but
 * named in messages as the user gave them.
 */
#include "steps/ConversionSteps.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wendle::steps {

// Puts exactly one slash between the two unless the folder ends in one: ("tools", "lua/x") gives
// "tools/lua/x", and an empty folder gives "/lua/x".
std::string ToolFile(std::string_view folder, std::string_view relative) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += relative;
    return path;
}

std::string ListerLocation() {
    return "lua/luac32.exe";
}

std::string ListerPath(std::string_view toolFolder) {
    return ToolFile(toolFolder, ListerLocation());
}

// With no slash the whole path is the name; "maps/" gives an empty name, which FileExists rejects.
std::string NamePart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderPart(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    // The separators before the name go with it: "maps//a.wdl" is in "maps", "/a" in "/".
    const std::size_t end = path.find_last_not_of('/', slash);
    return end == std::string_view::npos ? std::string("/") : std::string(path.substr(0, end + 1));
}

// An absolute name, or an empty folder, leaves the name as it is.
std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty() || name.starts_with('/')) {
        return std::string(name);
    }
    return ToolFile(folder, name);
}

// An empty path stays empty rather than becoming the base folder, so looking it up fails instead
// of finding that folder.
std::string InFolder(std::string_view folder, std::string_view path) {
    if (folder.empty() || path.empty() || path.starts_with('/')) {
        return std::string(path);
    }
    return ToolFile(folder, path);
}

static bool Lookup(const std::string& path, struct stat& entry) {
    return !path.empty() && ::stat(path.c_str(), &entry) == 0;
}

bool FileExists(const std::string& path) {
    struct stat entry {};
    return !NamePart(path).empty() && Lookup(path, entry) && S_ISREG(entry.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat entry {};
    // A regular file passes as well as a folder.
    return Lookup(path, entry) && (S_ISDIR(entry.st_mode) || S_ISREG(entry.st_mode));
}

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            return buffer.data();
        }
        // Doubles the buffer from 4096 bytes while the folder's name is too long; after a 2 MiB
        // buffer fails, or on any other error, the result is empty.
        if (errno != ERANGE || buffer.size() > (1u << 20)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string SystemReason(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which need not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

// The input checks with the input looked up at `lookedUp` but named as given.
static Failure CheckInputAt(const std::string& inputPath, const std::string& lookedUp) {
    if (inputPath.empty()) {
        return "No input file";
    }
    if (!FileExists(lookedUp)) {
        return inputPath + " not found";
    }
    return std::nullopt;
}

Failure CheckInput(const std::string& inputPath) {
    return CheckInputAt(inputPath, inputPath);
}

// The first failure wins: a missing output when an input is given, then the input, then the output
// folder.
Failure CheckPaths(const std::string& inputPath, const std::string& outputFolder,
                   const std::string& baseFolder) {
    // Both fields are filled in before either path is looked up.
    if (!inputPath.empty() && outputFolder.empty()) {
        return "No output destination";
    }
    if (Failure failure = CheckInputAt(inputPath, InFolder(baseFolder, inputPath))) {
        return failure;
    }
    if (!FolderExists(InFolder(baseFolder, outputFolder))) {
        return outputFolder + " not found";
    }
    return std::nullopt;
}

Failure CheckLister(const std::string& toolFolder) {
    if (!FileExists(ListerPath(toolFolder))) {
        return ListerLocation() + " not found";
    }
    return std::nullopt;
}

// The input's extension stays: ("out", "maps/a.wdl") gives "out/a.wdl.lua".
std::string OutputPath(std::string_view outputFolder, std::string_view inputPath) {
    std::string path(outputFolder);
    path += '/';
    path += NamePart(inputPath);
    path += ".lua";
    return path;
}

// Bytes from 0x20 up, but for 0x7F, are kept (UTF-8 included); newline, tab and carriage return
// show as their escapes, and any other byte as \x and two lowercase hex digits, so 0x1B shows as
// "\x1b".
std::string ShownPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        }
    }
    return shown;
}

} // namespace wendle::steps
