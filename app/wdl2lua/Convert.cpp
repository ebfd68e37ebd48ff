#include "app/wdl2lua/Convert.h"

#include "app/wdl2lua/Messages.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace wendle {

namespace fs = std::filesystem;

namespace {

const std::string kEmptyChunk = "empty, not a chunk";

// The Lua text of the chunk at `chunkPath` (the path handed to the lister), or the window's
// message for why there is none. This is where a chunk becomes Lua: the lister writes the
// listing into a file of this conversion's own, so that conversions running at once, in this
// batch, another batch or the window, never read each other's listing; the file is removed
// as soon as it has been read, since a listing runs to many times its chunk's size.
LuaText ChunkToLua(const std::string& chunkPath, const std::string& toolFolder) {
    // The lister lists an empty file as nothing, which would convert to an empty output.
    struct stat entry {};
    if (::stat(chunkPath.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_size == 0) {
        return {{}, kEmptyChunk};
    }
    steps::ListingText listing;
    {
        steps::ListingFile listingFile = steps::ListingFile::Create();
        if (listingFile.failure()) {
            return {{}, listingFile.failure()};
        }
        if (Failure failure = steps::RunLister(toolFolder, chunkPath, listingFile.path())) {
            return {{}, failure};
        }
        listing = steps::ReadListing(listingFile.path());
    }
    if (listing.failure) {
        return {{}, listing.failure};
    }
    if (Failure failure = steps::CheckListing(listing.bytes)) {
        return {{}, failure};
    }
    return steps::ConvertListing(listing.bytes);
}

// The Lua text of a listing's bytes, or why there is none. A listing has at least its main
// function's header: an empty file is none.
LuaText ListingToLua(const steps::ListingText& listing) {
    if (listing.failure) {
        return {{}, listing.failure};
    }
    if (listing.bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        return {{}, "empty, not a listing"};
    }
    if (Failure failure = steps::CheckListing(listing.bytes)) {
        return {{}, failure};
    }
    return steps::ConvertListing(listing.bytes);
}

bool Stopped(const BatchInputs& inputs) {
    return inputs.stopped != nullptr && inputs.stopped->load();
}

// What the system said, in the words a line uses for the common cases.
std::string Reason(int error) {
    switch (error) {
    case ENOTDIR:
    case EEXIST:
        return "not a folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return steps::SystemReason(error);
    }
}

// The output folder that -o names, made with its missing parents; why it cannot be used.
Failure MakeOutputFolder(const std::string& folder) {
    const fs::path path(folder);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        error = std::make_error_code(std::errc::not_a_directory);
    } else if (!fs::exists(status)) {
        error.clear();
        fs::create_directories(path, error);
    } else {
        error.clear();
    }
    if (!error && ::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error) {
        return "cannot write into " + folder + ": " + Reason(error.value());
    }
    return std::nullopt;
}

} // namespace

LuaText MakeLua(const Conversion& conversion, const BatchInputs& inputs) {
    if (conversion.failure) {
        return {{}, conversion.failure};
    }
    const std::string& input = conversion.input;
    // The lister runs in the tool folder, so a relative input is handed over joined to the
    // current folder; its messages name the path it got.
    std::string listed = steps::JoinPath(steps::CurrentFolder(), input);
    auto brief = [&](LuaText lua) {
        if (lua.failure) {
            lua.failure = BriefMessage(*lua.failure, input, listed);
        }
        return lua;
    };

    if (input == kStandardInput) {
        listed = input;
        if (inputs.listings) {
            return brief(ListingToLua({inputs.standardInput, std::nullopt}));
        }
        if (Failure failure = steps::CheckLister(inputs.toolFolder)) {
            return brief({{}, failure});
        }
        if (inputs.standardInput.empty()) {
            return {{}, kEmptyChunk};
        }
        // A chunk read from standard input goes into a file of this conversion's own for
        // the lister.
        steps::ListingFile chunkFile = steps::ListingFile::Create();
        if (chunkFile.failure()) {
            return brief({{}, chunkFile.failure()});
        }
        listed = chunkFile.path();
        if (Failure failure = steps::WriteOutput(chunkFile.path(), inputs.standardInput)) {
            return brief({{}, failure});
        }
        return brief(ChunkToLua(chunkFile.path(), inputs.toolFolder));
    }

    // A folder still to be made is checked once there is something to write into it.
    Failure failure = conversion.makesOutputFolder
                          ? steps::CheckInput(input)
                          : steps::CheckPaths(input, conversion.outputFolder);
    if (!failure && !inputs.listings) {
        failure = steps::CheckLister(inputs.toolFolder);
    }
    if (failure) {
        return brief({{}, failure});
    }
    if (inputs.listings) {
        return brief(ListingToLua(steps::ReadListing(input)));
    }
    return brief(ChunkToLua(listed, inputs.toolFolder));
}

Converted ConvertToFile(const Conversion& conversion, const BatchInputs& inputs) {
    const LuaText lua = MakeLua(conversion, inputs);
    if (lua.failure) {
        return {lua.failure, {}};
    }
    if (Stopped(inputs)) {
        return {"stopped", {}};
    }
    if (conversion.makesOutputFolder) {
        // Made only now, so that a batch in which nothing converts leaves no new folder behind.
        // Conversions that run at once may all make it: making an existing folder succeeds.
        if (Failure failure = MakeOutputFolder(conversion.outputFolder)) {
            return {failure, {}};
        }
    }
    Converted converted;
    if (Failure failure = steps::WriteOutput(conversion.outputPath, lua.text, inputs.keepBackups,
                                             &converted.backup)) {
        converted.failure = BriefMessage(*failure, conversion.input, conversion.input);
    }
    return converted;
}

} // namespace wendle
