#include "app/wdl2lua/Convert.h"

#include "app/wdl2lua/Messages.h"
#include "frontend/NativePath.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace wendle {

namespace fs = std::filesystem;

namespace {

// The listing of the chunk at `chunkPath`, read from a listing file of this conversion's own,
// so that conversions running at once, in this batch, another batch or the window, never read
// each other's listing. The file is removed as soon as it has been read: a listing runs to
// many times its chunk's size and need not wait on disk for the conversion.
ListingText ListChunk(const QString& chunkPath, const QString& toolFolder) {
    ListingFile listingFile = ListingFile::Create();
    if (listingFile.failure()) {
        return {{}, listingFile.failure()};
    }
    if (Failure failure = RunLister(toolFolder, chunkPath, listingFile.path())) {
        return {{}, failure};
    }
    return ReadListing(listingFile.path());
}

// A chunk read from standard input, in a file of this conversion's own for the lister.
ListingText ListStandardInput(const std::string& chunk, const QString& toolFolder,
                              QString& listed) {
    ListingFile chunkFile = ListingFile::Create();
    if (chunkFile.failure()) {
        return {{}, chunkFile.failure()};
    }
    listed = chunkFile.path();
    if (Failure failure = WriteOutput(chunkFile.path(), chunk)) {
        return {{}, failure};
    }
    return ListChunk(chunkFile.path(), toolFolder);
}

bool Stopped(const BatchInputs& inputs) {
    return inputs.stopped != nullptr && inputs.stopped->load();
}

// What the system said, in the words a line uses for the common cases.
QString Reason(int error) {
    switch (error) {
    case ENOTDIR:
    case EEXIST:
        return QStringLiteral("not a folder");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// The output folder that -o names, made with its missing parents; why it cannot be used.
Failure MakeOutputFolder(const QString& folder) {
    const fs::path path = FsPath(folder);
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
#ifndef Q_OS_WIN
    if (!error && ::access(NativeFromPath(folder).constData(), W_OK | X_OK) != 0) {
        error = std::error_code(errno, std::generic_category());
    }
#endif
    if (error) {
        return QStringLiteral("cannot write into %1: %2").arg(folder, Reason(error.value()));
    }
    return std::nullopt;
}

} // namespace

LuaText MakeLua(const Conversion& conversion, const BatchInputs& inputs) {
    if (conversion.failure) {
        return {{}, conversion.failure};
    }
    const QString& input = conversion.input;
    // The lister runs in the tool folder, so a relative input is handed over joined to the
    // current folder; its messages name the path it got.
    QString listed = QDir(CurrentFolder()).filePath(input);
    auto brief = [&](const Failure& failure) {
        return LuaText{{}, BriefMessage(*failure, input, listed)};
    };

    ListingText listing;
    if (input == kStandardInput) {
        listed = input;
        if (!inputs.listings && CheckLister(inputs.toolFolder)) {
            return brief(CheckLister(inputs.toolFolder));
        }
        listing = inputs.listings
                      ? ListingText{inputs.standardInput, std::nullopt}
                      : ListStandardInput(inputs.standardInput, inputs.toolFolder, listed);
    } else {
        // A folder still to be made is checked once there is something to write into it.
        Failure failure = conversion.makesOutputFolder ? CheckInput(input)
                                                       : CheckPaths(input, conversion.outputFolder);
        if (!failure && !inputs.listings) {
            failure = CheckLister(inputs.toolFolder);
        }
        if (failure) {
            return brief(failure);
        }
        listing = inputs.listings ? ReadListing(input) : ListChunk(listed, inputs.toolFolder);
    }
    if (listing.failure) {
        return brief(listing.failure);
    }
    if (Failure failure = CheckListing(listing.bytes)) {
        return brief(failure);
    }
    LuaText lua = ConvertListing(listing.bytes);
    if (lua.failure) {
        return brief(lua.failure);
    }
    return lua; // moved: the text may run to many megabytes
}

Failure ConvertToFile(const Conversion& conversion, const BatchInputs& inputs, Failure* warning) {
    const LuaText lua = MakeLua(conversion, inputs);
    if (lua.failure) {
        return lua.failure;
    }
    if (Stopped(inputs)) {
        return QStringLiteral("stopped");
    }
    if (conversion.makesOutputFolder) {
        // Made only now, so that a batch in which nothing converts leaves no new folder behind.
        // Conversions that run at once may all make it: making an existing folder succeeds.
        if (Failure failure = MakeOutputFolder(conversion.outputFolder)) {
            return failure;
        }
    }
    if (Failure failure = WriteOutput(conversion.outputPath, lua.text)) {
        return BriefMessage(*failure, conversion.input, conversion.input);
    }
    if (warning != nullptr) {
        *warning = lua.warning;
    }
    return std::nullopt;
}

} // namespace wendle
