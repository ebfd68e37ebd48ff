#pragma once

// The steps of one conversion of a compiled chunk on the C++ standard library and the system's
// own calls: the checks on the chosen paths, running the bundled lister into a listing file,
// reading that listing, converting it, and writing the Lua text safely. wdl2lua calls them
// directly; the window calls them through frontend/ConversionSteps.h, which only turns its
// QString paths into these bytes and the messages back, so that both check the same things,
// show the same messages and write the same bytes.
//
// A run calls them in this order, stopping at the first failure and showing its message:
//
//     CheckPaths(input, outputFolder)         "No input file", ..., PATH + " not found"
//     CheckLister(toolFolder)                 "lua/luac32.exe not found"
//     ListingFile::Create()                   "Error: Temp file not created: REASON"
//     RunLister(toolFolder, input, listing)   "Error: Temp file not created", "Error: ..."
//     ReadListing(listing)                    "Error: cannot read PATH: REASON"
//     ConvertListing(listing bytes)           "Error: " + the conversion's complaint
//     WriteOutput(OutputPath(outputFolder, input), lua)
//                                             "Error: cannot write PATH: REASON"
//
// Paths are strings of bytes, exactly as the file system holds them: any name the system can
// hold can be read and written, and a message names it by the same bytes. Every function is
// safe to call from several threads at once, each thread on files of its own: none keeps
// state between calls, none changes the process's current folder. Paths are used exactly as
// given (no trimming, no normalisation); a relative path resolves against the process's
// current folder, except the input path handed to the lister, which the lister resolves
// against its working folder.

#include "conversion/ConstantTables.h"
#include "conversion/Progress.h"

#include <optional>
#include <string>
#include <string_view>

namespace wendle::steps {

// The one message that a failed step leaves for the user, ready to show as it is; a step
// that succeeded gives none.
using Failure = std::optional<std::string>;

// `relative`, written with "/", inside `folder`. No separator is doubled when `folder`
// already ends with one (a tool folder that is the root).
std::string ToolFile(std::string_view folder, std::string_view relative);

// Where the bundled lister lies in the tool folder, as the "not found" message shows it.
std::string ListerLocation();

// The bundled lister of `toolFolder`: ListerLocation() inside it, joined as ToolFile does.
std::string ListerPath(std::string_view toolFolder);

// The text after the last "/" of `path`, or the whole path when it holds none.
std::string NamePart(std::string_view path);

// The folder part of `path`, as a file's folder is named: "a.wdl" gives ".", "maps/a.wdl"
// gives "maps", "/a.wdl" gives "/".
std::string FolderPart(std::string_view path);

// `name` inside `folder`: an absolute name as it is, else joined with one "/" (none added
// when `folder` ends with one). An empty folder gives the name.
std::string JoinPath(std::string_view folder, std::string_view name);

// `path` as it is looked up from `folder`: a relative path joined to it, anything else (an
// absolute or empty path, or an empty folder) as it is. Nothing is cleaned.
std::string InFolder(std::string_view folder, std::string_view path);

// Whether `path` names an existing ordinary file; links are followed. A path ending in "/"
// is no file.
bool FileExists(const std::string& path);

// Whether a lookup of `path` finds a folder or an ordinary file (so an existing file passes
// too). Any failure of the lookup gives false.
bool FolderExists(const std::string& path);

// The process's current folder; empty when the system cannot tell it.
std::string CurrentFolder();

// What the system says for the error number `error` (strerror), in the user's language.
std::string SystemReason(int error);

// The checks on the input path alone, as CheckPaths makes them: "No input file", the input
// path + " not found".
[[nodiscard]] Failure CheckInput(const std::string& inputPath);

// The checks on the two paths that the user gave, in this order: "No input file", "No output
// destination", the input path + " not found" (FileExists), the output folder + " not found"
// (FolderExists). Each path is looked up as InFolder(baseFolder, path) and named as given.
[[nodiscard]] Failure CheckPaths(const std::string& inputPath, const std::string& outputFolder,
                                 const std::string& baseFolder = {});

// Whether the bundled lister is present in `toolFolder`: ListerLocation() + " not found".
[[nodiscard]] Failure CheckLister(const std::string& toolFolder);

// Runs the program `lister` directly (no shell, no command line to parse) with the two
// arguments "-u" and `inputPath`, the latter prefixed by "./" when it begins with "-" so that
// it cannot pass for an option. The working folder is `wDir` (unchanged when empty),
// standard input is empty, standard output goes into the file `listingPath` (created or
// truncated), and the call returns when the lister has ended; it waits without limit.
// Failures: the lister cannot start, crashes, or exits with a status other than 0; the
// message is ListerFailure's or ListerStartFailure's. The lister starts with no signal
// blocked or ignored. After StopListers it starts nothing and fails at once.
[[nodiscard]] Failure ShellAndWait(const std::string& lister, const std::string& inputPath,
                                   const std::string& wDir, const std::string& listingPath);

// The message of a lister that could not be started, `reason` being what the system said:
// "Error: cannot start lua/luac32.exe: REASON".
[[nodiscard]] std::string ListerStartFailure(std::string_view reason);

// What a lister that has ended leaves for the user, from how it ended and everything it wrote
// to standard error: nothing when it exited normally with code 0; otherwise "Error: " and the
// first line with any text on standard error (trimmed), or, when it wrote none, "Error:
// lua/luac32.exe crashed" or "Error: lua/luac32.exe ended with status N". ShellAndWait
// reports through it, so a caller that runs the lister itself gives the same messages.
// `listed` is the chunk path the lister was handed: where the lister's words name it, control
// characters in it are escaped as ShownPath does, so that a name holding a line break does
// not cut the message in two (the line then holds the reason, not half a path).
[[nodiscard]] Failure ListerFailure(bool crashed, int exitCode, std::string_view standardError,
                                    std::string_view listed = {});

// Ends every lister that ShellAndWait is waiting for (each such call then fails), and makes
// every later ShellAndWait fail without starting one: what a program does when it is told to
// stop. Safe to call from any thread, but not from a signal handler.
void StopListers();

// A file of one run's own, which no other run or user can name beforehand: created anew
// (never opened if it already exists, never through a link), empty, readable and writable by
// its owner alone, in the system's temporary folder (TMPDIR, else /tmp), under a random name.
// It is removed when the object is destroyed, however the run ends, or earlier by remove().
// Movable, so that a run can keep it while the lister works; not copyable, so that one file
// is removed once.
class ListingFile {
public:
    // Creates the file. On failure the object holds no path and failure() gives "Error: Temp
    // file not created: REASON", REASON being what the system said.
    [[nodiscard]] static ListingFile Create();

    ListingFile(ListingFile&& other) noexcept;
    ListingFile& operator=(ListingFile&& other) noexcept;
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;
    ~ListingFile();

    // The file's path; empty when it was not created or has been removed.
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const Failure& failure() const { return failure_; }

    // Removes the file now; the destructor then has nothing to do.
    void remove();

private:
    ListingFile() = default;
    std::string path_;
    Failure failure_;
};

// Lists the chunk `inputPath` with the lister of `toolFolder` (run there, so a relative
// input path resolves against the tool folder) into `listingPath`. The listing file is
// emptied before the lister starts, so a listing left by an earlier run is never taken for
// this one's; when it cannot be created, or is gone afterwards, the message is "Error: Temp
// file not created". Otherwise the failures of ShellAndWait.
[[nodiscard]] Failure RunLister(const std::string& toolFolder, const std::string& inputPath,
                                const std::string& listingPath);

// The listing file's bytes exactly as the lister wrote them, read to its end even when that
// lies beyond the size the file had when opened.
struct ListingText {
    std::string bytes;
    Failure failure; // "Error: cannot read PATH: REASON", "not enough memory" among them
};
[[nodiscard]] ListingText ReadListing(const std::string& listingPath);

// Whether `bytes` can be a listing as the lister prints it: empty (a file that holds no chunk
// lists as nothing), or its first line with any text being a main function's header,
// "main <@level.lua:0> (198 bytes at 0x55bc1e7768f0)", whether lines end in CR LF or LF.
// Anything else is "not a listing", so that a chunk or a text file given as a listing never
// converts into an empty output.
[[nodiscard]] Failure CheckListing(std::string_view bytes);

// The Lua source that the conversion makes of a listing's bytes (lines end in CR LF or LF).
// With the constant tables of the listed chunk (frontend/ChunkConstants.h), locals and
// parameters get the names the chunk holds for them.
struct LuaText {
    std::string text;
    // "Error: " + what the conversion refused (it names the line), or that memory ran out
    Failure failure;
    // "Warning: the output does not compile back to the same code: WHERE.": the text was made,
    // but its check failed (it starts with a comment that says so)
    Failure warning = std::nullopt;
    // The text compiles back with the compiler's -d (see CheckedLua::debug)
    bool debug = false;
};
// With a meter, it is told how far the conversion has come (see ConvertChecked). With the listed
// chunk's bytes, the check compares the recompiled source with them first.
[[nodiscard]] LuaText ConvertListing(std::string_view listingBytes,
                                     const ConstantTables* tables = nullptr,
                                     ProgressMeter* progress = nullptr,
                                     std::string_view chunk = {});

// The output file for `inputPath`: the output folder, "/", the input path's name part and
// ".lua" ("level1.wdl" gives "level1.wdl.lua").
std::string OutputPath(std::string_view outputFolder, std::string_view inputPath);

// What replacing a file did: 0 or the system's error number (errno) of what failed; whether
// that was keeping the earlier file; and where the earlier file is kept, if it was.
struct Replaced {
    int error = 0;
    bool backupFailed = false;
    std::string backup;
};

// Writes `bytes` as the file `path`, safely:
// - the new file is written beside the file it replaces and renamed over it only once
//   complete, so a failure at any point keeps the earlier file and leaves no partial or
//   temporary file behind;
// - a file that its user may not write (read-only) is refused with the system's reason
//   (EACCES), as the Lua 3.2 compiler refuses it;
// - a symbolic link keeps leading where it did: the file it leads to is replaced (a link to
//   a missing file gets that file);
// - a replaced file keeps its permissions;
// - with `keepBackup`, an earlier file whose bytes differ from `bytes` is kept beside it as
//   NAME~ (one level: an earlier NAME~ is replaced), and if it cannot be kept nothing is
//   written;
// - a device or a pipe (/dev/null, a FIFO), directly or through links, is written into and
//   never replaced: a full device gives the system's reason (ENOSPC);
// - an earlier file that holds `bytes` already is left as it is, only its modification time
//   set to now.
[[nodiscard]] Replaced ReplaceFile(const std::string& path, std::string_view bytes,
                                   bool keepBackup = false);

// ReplaceFile with a message: "Error: cannot write PATH: REASON", or "Error: cannot keep the
// earlier PATH as PATH~ (nothing was written): REASON". `backup`, when given, receives the
// path of the earlier file kept (empty when none was).
[[nodiscard]] Failure WriteOutput(const std::string& outputPath, std::string_view text,
                                  bool keepBackup = false, std::string* backup = nullptr);

// The cause that a step's `message` tells about a conversion of `input`, whose chunk the
// lister was handed as `listed`, for a line or message that names the file already: without
// "Error: " and the lister's own "luac32: ", and without naming the file, whether as the
// lister's chunk name ("bad signature in @/work/a.wdl", "@a.wdl is not a Lua binary file")
// or as a path ("a.wdl not found", "cannot read a.lbc: REASON"); the lister's "not a Lua
// binary file" is "not a Lua 3.2 chunk".
//     "Error: luac32: unexpected end of file in @/w/a.wdl"  ->  "unexpected end of file"
//     "a.wdl not found"                                     ->  "not found"
[[nodiscard]] std::string BriefMessage(std::string message, const std::string& input,
                                       const std::string& listed);

// A lister's failure `message` about the chunk it was handed as `listed`, cause first, as the
// window shows it: "Error: luac32: @/w/bad.wdl is not a Lua binary file" becomes "Error: not a
// Lua 3.2 chunk: bad.wdl" (the file by its name alone, escaped as ShownPath does). A message
// that does not name the chunk stays as it is.
[[nodiscard]] std::string CauseFirst(const std::string& message, const std::string& listed);

// `path` as a message shows it: as given, except that each control character is written as
// "\n", "\t", "\r" or "\xHH", so that a name holding a line break never breaks a message into
// two lines or moves the cursor. Other bytes stay the bytes they are.
[[nodiscard]] std::string ShownPath(std::string_view path);

} // namespace wendle::steps
