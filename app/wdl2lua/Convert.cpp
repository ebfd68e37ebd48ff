#include "app/wdl2lua/Convert.h"

#include "app/wdl2lua/Messages.h"
#include "frontend/DecompileChunk.h"
#include "frontend/NativePath.h"
#include "lister/Chunk.h"
#include "lister/ChunkFile.h"

#include <QDir>
#include <QFileInfo>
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

ListingText ListWith(const QString& lister, const QString& chunkPath);

// A chunk read from standard input, in a file of this conversion's own for the lister.
ListingText ListStandardInput(const std::string& chunk, const QString& lister, QString& listed) {
    ListingFile chunkFile = ListingFile::Create();
    if (chunkFile.failure()) {
        return {{}, chunkFile.failure()};
    }
    listed = chunkFile.path();
    if (Failure failure = WriteOutput(chunkFile.path(), chunk)) {
        return {{}, failure};
    }
    return ListWith(lister, chunkFile.path());
}

// The chunk at `chunkPath` (or standard input's bytes) read and converted in-process, with
// the messages the lister and the conversion give when they refuse it. `listed` names the
// chunk as the lister would be handed it.
LuaText ConvertInProcess(const QString& chunkPath, const std::string* standardInput,
                         const QString& listed) {
    const std::string name = "@" + NativeFromPath(listed).toStdString();
    try {
        if (standardInput != nullptr) {
            return {DecompileChunks(*standardInput, name), std::nullopt};
        }
        const ChunkFile file = ReadChunkFile(NativeFromPath(chunkPath).toStdString(), name);
        if (!file.problem.empty()) {
            return {{}, "Error: luac32: " + QString::fromLocal8Bit(file.problem)};
        }
        return {DecompileChunks(file.bytes, name, file.size), std::nullopt};
    } catch (const ChunkError& refusal) {
        return {{}, "Error: luac32: " + QString::fromLocal8Bit(refusal.what())};
    } catch (const std::bad_alloc&) {
        return {{}, QStringLiteral("Error: not enough memory to convert the chunk")};
    } catch (const std::exception& refusal) {
        return {{}, "Error: " + QString::fromLocal8Bit(refusal.what())};
    }
}

// The listing of the chunk at `chunkPath` by the lister program `lister`, run as the window
// runs lua/luac32.exe, into a listing file of this conversion's own.
ListingText ListWith(const QString& lister, const QString& chunkPath) {
    ListingFile listingFile = ListingFile::Create();
    if (listingFile.failure()) {
        return {{}, listingFile.failure()};
    }
    const QString program = QFileInfo(lister).absoluteFilePath();
    if (Failure failure =
            ShellAndWait(program, chunkPath, QFileInfo(program).path(), listingFile.path())) {
        return {{}, failure};
    }
    return ReadListing(listingFile.path());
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

    if (!inputs.listings && inputs.lister.isEmpty()) {
        if (input == kStandardInput) {
            listed = input;
            LuaText lua = ConvertInProcess(input, &inputs.standardInput, input);
            if (lua.failure) {
                return brief(lua.failure);
            }
            return lua;
        }
        Failure failure = conversion.makesOutputFolder ? CheckInput(input)
                                                       : CheckPaths(input, conversion.outputFolder);
        if (failure) {
            return brief(failure);
        }
        LuaText lua = ConvertInProcess(listed, nullptr, listed);
        if (lua.failure) {
            return brief(lua.failure);
        }
        return lua;
    }
    ListingText listing;
    if (input == kStandardInput) {
        listed = input;
        listing = inputs.listings ? ListingText{inputs.standardInput, std::nullopt}
                                  : ListStandardInput(inputs.standardInput, inputs.lister, listed);
    } else {
        // A folder still to be made is checked once there is something to write into it.
        Failure failure = conversion.makesOutputFolder ? CheckInput(input)
                                                       : CheckPaths(input, conversion.outputFolder);
        if (failure) {
            return brief(failure);
        }
        listing = inputs.listings ? ReadListing(input) : ListWith(inputs.lister, listed);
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

Failure ConvertToFile(const Conversion& conversion, const BatchInputs& inputs) {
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
    return std::nullopt;
}

} // namespace wendle
