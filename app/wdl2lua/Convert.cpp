#include "app/wdl2lua/Convert.h"

#include "app/wdl2lua/Messages.h"
#include "compiler/SourceHeader.h"
#include "conversion/DumpToLua.h"
#include "frontend/CheckedConversion.h"
#include "frontend/ChunkConstants.h"
#include "frontend/ChunkSlots.h"
#include "frontend/DecompileChunk.h"
#include "frontend/ListingCompare.h"
#include "lister/Chunk.h"
#include "lister/ChunkFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace wendle {

namespace fs = std::filesystem;

namespace {

const std::string kEmptyChunk = "empty, not a chunk";

bool IsEmptyFile(const std::string& path);

// The Lua text of a listing's bytes, or why there is none. A listing has at least its main
// function's header: an empty file is none.
LuaText ListingToLua(const steps::ListingText& listing, ProgressMeter* progress) {
    if (listing.failure) {
        return {{}, listing.failure};
    }
    if (listing.bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        return {{}, "empty, not a listing"};
    }
    if (Failure failure = steps::CheckListing(listing.bytes)) {
        return {{}, failure};
    }
    return steps::ConvertListing(listing.bytes, nullptr, progress);
}

// Whether `path` is an ordinary file of no bytes: the lister lists it as nothing, which would
// convert to an empty output.
bool IsEmptyFile(const std::string& path) {
    struct stat entry {};
    return ::stat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_size == 0;
}

// `text`, decompiled in-process from `chunk`, checked against the chunk's listing as the
// listing path checks its output (CheckDecompiled): a warning when it does not compile back.
LuaText Checked(std::string_view chunk, const std::string& name, std::string text,
                ProgressMeter* progress, const DecompileChoices& made) {
    if (progress != nullptr) {
        progress->stage(70, 70, 0);
    }
    CheckedLua lua = CheckDecompiledChunk(chunk, name, std::move(text), progress, &made);
    LuaText result{std::move(lua.text), std::nullopt, std::nullopt, lua.debug};
    if (lua.outcome == CheckOutcome::Unchecked) {
        result.warning =
            "Warning: the output does not compile back to the same code: " + lua.difference + '.';
    }
    return result;
}

// The chunk at `chunkPath` (or standard input's bytes) read and converted in-process, with
// the messages the lister and the conversion give when they refuse it, and its output
// checked. `listed` names the chunk as the lister would be handed it.
LuaText ConvertInProcess(const std::string& chunkPath, const std::string* standardInput,
                         const std::string& listed, ProgressMeter* progress) {
    const std::string name = "@" + listed;
    ChunkFile file;
    std::string_view chunk;
    // The decisions the decompilation makes, for the check's search to start from.
    DecompileChoices made;
    try {
        if (standardInput != nullptr) {
            chunk = *standardInput;
            std::string text = DecompileChunks(chunk, name, chunk.size(), progress, &made);
            return Checked(chunk, name, std::move(text), progress, made);
        }
        file = ReadChunkFile(chunkPath, name);
        if (!file.problem.empty()) {
            return {{}, "Error: luac32: " + file.problem};
        }
        chunk = file.bytes;
        std::string text = DecompileChunks(chunk, name, file.size, progress, &made);
        return Checked(chunk, name, std::move(text), progress, made);
    } catch (const ChunkError& refusal) {
        return {{}, std::string("Error: luac32: ") + refusal.what()};
    } catch (const std::bad_alloc&) {
        return {{}, "Error: not enough memory to convert the chunk"};
    } catch (const ListingError& refusal) {
        // Told as the listing path tells it: the function and the instruction, in words.
        return {{}, "Error: " + RefusalInWords(ListChunkText(chunk, name), refusal.what())};
    } catch (const std::exception& refusal) {
        return {{}, std::string("Error: ") + refusal.what()};
    }
}

// The Lua text of the chunk at `chunkPath` listed by the lister program `lister`, run as the
// window runs lua/luac32.exe (in the lister's own folder), into a listing file of this
// conversion's own.
LuaText ListWith(const std::string& lister, const std::string& chunkPath, ProgressMeter* progress) {
    if (IsEmptyFile(chunkPath)) {
        return {{}, kEmptyChunk};
    }
    steps::ListingText listing;
    {
        steps::ListingFile listingFile = steps::ListingFile::Create();
        if (listingFile.failure()) {
            return {{}, listingFile.failure()};
        }
        const std::string program = steps::JoinPath(steps::CurrentFolder(), lister);
        if (Failure failure = steps::ShellAndWait(program, chunkPath, steps::FolderPart(program),
                                                  listingFile.path())) {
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
    // A chunk's listing is converted with the chunk's constant tables: the names of its locals.
    const ChunkConstants constants = ChunkConstants::FromFile(fs::path(chunkPath));
    return steps::ConvertListing(listing.bytes, &constants.tables(), progress, constants.bytes());
}

// `lua`, decompiled from the chunk file `input` (standard input for "-") whose bytes start
// with `chunkStart`, with the first line that lets lua2wdl give back the same bytes: the
// chunk's source name, the file's name and the options it was compiled with (see
// SourceHeader.h). A chunk that stores no source name gets none.
LuaText WithSourceHeader(LuaText lua, const std::string& input, std::string_view chunkStart) {
    if (lua.failure) {
        return lua;
    }
    const std::optional<std::string> sourceName = chunkslots::FirstSourceName(chunkStart);
    if (!sourceName) {
        return lua;
    }
    const std::string fileName = fs::path(input).filename().string();
    const bool noFile =
        input == kStandardInput || fileName.empty() || fileName == "." || fileName == "..";
    // The header's sixth byte is the size of a native number, 0 for numbers stored as text.
    const bool nativeNumbers = chunkStart.size() > 5 && chunkStart[5] != 0;
    std::string text = SourceHeaderLine(
        *sourceName, noFile ? std::nullopt : std::optional<std::string_view>(fileName), lua.debug,
        nativeNumbers);
    text += "\r\n";
    text += lua.text;
    lua.text = std::move(text);
    return lua;
}

// The first bytes of the chunk file at `path`, enough for its source name; empty when it
// cannot be read.
std::string ChunkStart(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(4096, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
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

LuaText MakeLua(const Conversion& conversion, const BatchInputs& inputs, ProgressMeter* progress) {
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
            return brief(ListingToLua({inputs.standardInput, std::nullopt}, progress));
        }
        if (inputs.standardInput.empty()) {
            return {{}, kEmptyChunk};
        }
        if (inputs.lister.empty()) {
            return WithSourceHeader(
                brief(ConvertInProcess(input, &inputs.standardInput, input, progress)), input,
                inputs.standardInput);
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
        return WithSourceHeader(brief(ListWith(inputs.lister, chunkFile.path(), progress)), input,
                                inputs.standardInput);
    }

    // A folder still to be made is checked once there is something to write into it.
    Failure failure = conversion.makesOutputFolder
                          ? steps::CheckInput(input)
                          : steps::CheckPaths(input, conversion.outputFolder);
    if (failure) {
        return brief({{}, failure});
    }
    if (inputs.listings) {
        return brief(ListingToLua(steps::ReadListing(input), progress));
    }
    if (!inputs.lister.empty()) {
        return WithSourceHeader(brief(ListWith(inputs.lister, listed, progress)), input,
                                ChunkStart(listed));
    }
    if (IsEmptyFile(listed)) {
        return {{}, kEmptyChunk};
    }
    return WithSourceHeader(brief(ConvertInProcess(listed, nullptr, listed, progress)), input,
                            ChunkStart(listed));
}

Converted ConvertToFile(const Conversion& conversion, const BatchInputs& inputs,
                        ProgressMeter* progress) {
    const LuaText lua = MakeLua(conversion, inputs, progress);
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
    converted.warning = lua.warning;
    if (Failure failure = steps::WriteOutput(conversion.outputPath, lua.text, inputs.keepBackups,
                                             &converted.backup)) {
        converted.failure = BriefMessage(*failure, conversion.input, conversion.input);
    }
    return converted;
}

} // namespace wendle
