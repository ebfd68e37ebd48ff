#pragma once

// The steps of one conversion of a compiled chunk: the checks on the chosen paths, running
// the bundled lister into a listing file, reading that listing, converting it, and writing
// the Lua text safely, for the window's QString paths. Each one is the step of
// steps/ConversionSteps.h that the command-line converter calls, with the paths handed over
// as their bytes (see NativePath.h), so that both check the same things, show the same
// messages and write the same bytes.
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
// Every function is safe to call from several threads at once, each thread on files of its
// own: none keeps state between calls, none changes the process's current folder, and none
// touches a user interface. Paths are used exactly as given (no trimming, no normalisation);
// a relative path resolves against the process's current folder, except the input path
// handed to the lister, which the lister resolves against its working folder.

#include "conversion/ConstantTables.h"
#include "conversion/Progress.h"

#include <QByteArray>
#include <QChar>
#include <QProcess>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wendle {

namespace steps {
class ListingFile;
}

// The one message that a failed step leaves for the user, ready to show as it is; a step
// that succeeded gives none.
using Failure = std::optional<QString>;

// The separator of the name part of a path and of the tool's fixed locations: "/".
QChar PathSeparator();

// `relative`, written with "/", inside `folder`, joined with PathSeparator(). No separator
// is doubled when `folder` already ends with one (a tool folder that is the root).
QString ToolFile(const QString& folder, QStringView relative);

// Where the bundled lister lies in the tool folder, written with PathSeparator(), as the
// "not found" message shows it: "lua/luac32.exe".
QString ListerLocation();

// The bundled lister of `toolFolder`: ListerLocation() inside it, joined as ToolFile does.
QString ListerPath(const QString& toolFolder);

// The text after the last separator of `path`, or the whole path when it holds none.
QString NamePart(const QString& path);

// Whether `path` names an existing ordinary file; "*" and "?" are ordinary characters and
// links are followed. A path ending in a separator is no file.
bool FileExists(const QString& path);

// Whether a lookup of `path` finds a folder or an ordinary file (so an existing file passes
// too). Any failure of the lookup gives false.
bool FolderExists(const QString& path);

// The checks on the input path alone, as CheckPaths makes them: "No input file", the input
// path + " not found".
[[nodiscard]] Failure CheckInput(const QString& inputPath);

// The checks on the two paths that the user gave, in this order: "No input file", "No output
// destination", the input path + " not found" (FileExists), the output folder + " not found"
// (FolderExists).
[[nodiscard]] Failure CheckPaths(const QString& inputPath, const QString& outputFolder);

// Whether the bundled lister is present in `toolFolder`: ListerLocation() + " not found".
[[nodiscard]] Failure CheckLister(const QString& toolFolder);

// Runs the program `lister` directly (no shell, no command line to parse, no window) with the
// two arguments "-u" and `inputPath`, the latter prefixed by "./" when it begins with "-" so
// that it cannot pass for an option. The working folder is `wDir` (unchanged when empty),
// standard input is empty, standard output goes into the file `listingPath` (created or
// truncated), and the call returns when the lister has ended; it waits without limit.
// Failures: the lister cannot start, crashes, or exits with a status other than 0. The
// message is "Error: " and the first line that the lister wrote to standard error, or a
// reason naming ListerLocation() when it wrote none (see ListerFailure). The lister starts
// with no signal blocked or ignored; on Linux the paths reach it as their own bytes (see
// NativePath.h). After StopListers it starts nothing and fails at once.
[[nodiscard]] Failure ShellAndWait(const QString& lister, const QString& inputPath,
                                   const QString& wDir, const QString& listingPath);

// The message of a lister that could not be started, `reason` being what the system or
// QProcess::errorString() said: "Error: cannot start lua/luac32.exe: REASON".
[[nodiscard]] QString ListerStartFailure(const QString& reason);

// What a lister that has ended leaves for the user, from its exit status, exit code and
// everything it wrote to standard error: nothing when it exited normally with code 0;
// otherwise "Error: " and the first line with any text on standard error (trimmed, read as
// local 8-bit text), or, when it wrote none, "Error: lua/luac32.exe crashed" or "Error:
// lua/luac32.exe ended with status N". ShellAndWait reports through it, so a caller that runs
// the lister itself (asynchronously, say) gives the same messages.
// `listed` is the chunk path the lister was handed, escaped where the lister names it (see
// steps::ListerFailure).
[[nodiscard]] Failure ListerFailure(QProcess::ExitStatus exitStatus, int exitCode,
                                    const QByteArray& standardError,
                                    const QString& listed = QString());

// A lister's failure `message` about the chunk handed to it as `listed`, cause first: "Error:
// not a Lua 3.2 chunk: bad.wdl" (see steps::CauseFirst).
[[nodiscard]] QString CauseFirst(const QString& message, const QString& listed);

// A listing file of one run's own, which no other run or user can name beforehand: created
// anew (never opened if it already exists, never through a link), empty, readable and
// writable by its owner alone, in the system's temporary folder (TMPDIR, else /tmp), under a
// random name. It is removed when the object is destroyed, however the run ends, or earlier
// by remove() (a listing runs to many times its chunk's size: it need not stay on disk once
// read). Movable, so that a run can keep it while the lister works; not copyable, so that one
// file is removed once.
class ListingFile {
public:
    // Creates the file. On failure the object holds no path and failure() gives "Error: Temp
    // file not created: REASON", REASON being what the system said (a folder that is not
    // writable gives "Permission denied"); nothing is printed.
    [[nodiscard]] static ListingFile Create();

    ListingFile(ListingFile&& other) noexcept;
    ListingFile& operator=(ListingFile&& other) noexcept;
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;
    ~ListingFile();

    // The file's path, for RunLister, ShellAndWait or QProcess::setStandardOutputFile; empty
    // when it was not created or has been removed.
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] const Failure& failure() const { return failure_; }

    // Removes the file now; the destructor then has nothing to do.
    void remove();

private:
    ListingFile() = default;
    std::unique_ptr<steps::ListingFile> file_; // the file itself, removed by its own bytes
    QString path_;
    Failure failure_;
};

// Ends every lister that ShellAndWait is waiting for (each such call then fails), and makes
// every later ShellAndWait fail without starting one: what a program does when it is told to
// stop. Safe to call from any thread, but not from a signal handler.
void StopListers();

// Lists the chunk `inputPath` with the lister of `toolFolder` (run there, so a relative
// input path resolves against the tool folder) into `listingPath`. The listing file is
// emptied before the lister starts, so a listing left by an earlier run is never taken for
// this one's; when it cannot be created, or is gone afterwards, the message is "Error: Temp
// file not created". Otherwise the failures of ShellAndWait.
[[nodiscard]] Failure RunLister(const QString& toolFolder, const QString& inputPath,
                                const QString& listingPath);

// The listing file's bytes exactly as the lister wrote them (lines end in CR LF), read to its
// end even when that lies beyond the size the file had when opened.
struct ListingText {
    std::string bytes;
    Failure failure; // "Error: cannot read PATH: REASON", "not enough memory" among them
};
[[nodiscard]] ListingText ReadListing(const QString& listingPath);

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
    // The text was made but does not compile back to the chunk's code (it starts with a
    // comment that says so): "Warning: " and where it differs first. Never ends in "Done".
    Failure warning = std::nullopt;
};
// With a meter, it is told how far the conversion has come (see ConvertChecked). With the listed
// chunk's bytes, the check compares the recompiled source with them first.
[[nodiscard]] LuaText ConvertListing(std::string_view listingBytes,
                                     const ConstantTables* tables = nullptr,
                                     ProgressMeter* progress = nullptr,
                                     std::string_view chunk = {});

// The output file for `inputPath`: the output folder, a separator, the input path's name
// part and ".lua", joined as text ("level1.wdl" gives "level1.wdl.lua").
QString OutputPath(const QString& outputFolder, const QString& inputPath);

// Writes `text` as bytes into `outputPath`, replacing an existing file only once the new one
// is complete: a write that fails leaves an earlier file of that name as it was, and leaves
// no partial or temporary file behind. "Error: cannot write PATH: REASON".
[[nodiscard]] Failure WriteOutput(const QString& outputPath, std::string_view text);

} // namespace wendle
