/*
 * Tests the converter's steps around the lister: building output and lister paths, checking that
 * input, output and lister exist, starting the lister, reading its listing and writing the Lua
 * text. The ToolFolder fixture makes a temporary tool folder whose lua/luac32.exe is a shell
 * script that each test writes with MakeLister before calling ShellAndWait or RunLister. A Failure
 * that holds no message means the step passed, and Show turns one into text so expectations
 * compare messages. Tests that need shell scripts, /proc or resource limits skip elsewhere, and
 * main runs them all under a QCoreApplication.
 */
#include "frontend/ConversionSteps.h"

#include "frontend/PathsInFolder.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include "tests/support/ResourceLimit.h"

#include <fstream>
#include <unistd.h>
#endif

// AddressSanitizer ends the program when an allocation fails, whatever the limits.
#if defined(__SANITIZE_ADDRESS__)
#define WENDLE_TEST_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WENDLE_TEST_ASAN
#endif
#endif

namespace {

using wendle::Failure;

using wendle::testing::EntriesBelow;
using wendle::testing::ReadFile;
using wendle::testing::WriteFile;

// The entries below `folder` on one line, as a failed expectation prints them.
std::string Listed(const QString& folder) {
    // Comparing this string before and after a step shows whether the step created or removed any
    // entry below the folder, as the lister and output tests do.
    return EntriesBelow(folder).join(", ").toStdString();
}

// Failures are compared through this text, so a mismatch prints the message itself and an empty
// Failure reads "<no failure>" instead of an empty string.
std::string Show(const Failure& failure) {
    return failure ? failure->toStdString() : "<no failure>";
}

// A tool folder in a temporary folder whose lua/luac32.exe is a shell script standing in for
// the lister, so that each test decides what the lister does.
class ToolFolder : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef Q_OS_UNIX
        GTEST_SKIP() << "the stand-in listers are shell scripts";
#endif
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("tool/lua")));
        tool = dir.filePath(QStringLiteral("tool"));
        lister = tool + QStringLiteral("/lua/luac32.exe");
        input = dir.filePath(QStringLiteral("level.wdl"));
        ASSERT_TRUE(WriteFile(input, "chunk"));
    }

    void MakeLister(const QByteArray& script) {
        ASSERT_TRUE(WriteFile(lister, "#!/bin/sh\n" + script + "\n"));
        QFile::setPermissions(lister, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Every path below lies inside this temporary folder, which is removed with all it holds when
    // the fixture ends.
    QTemporaryDir dir;
    QString tool;
    QString lister;
    QString input;
};

// OutputPath joins folder and file name with "/" and appends ".lua" without normalizing: "/out/"
// gives "/out//level.wdl.lua", and an input ending in "/" has an empty name, giving "/out/.lua".
TEST(PathsTest, NamesAndJoins) {
    struct Case {
        const char* inputPath;
        const char* outputFolder;
        const char* outputPath;
    };
    const Case cases[] = {
        {"/games/maps/level1.wdl", "/out", "/out/level1.wdl.lua"},
        {"level1.wdl", "/out", "/out/level1.wdl.lua"},
        {"/games/level.wdl", "/out/", "/out//level.wdl.lua"},
        {"maps\\level.wdl", "out", "out/maps\\level.wdl.lua"}, // "\" is part of a Linux name
        {"/games/", "/out", "/out/.lua"},
    };
#ifdef Q_OS_WIN
    // GTEST_SKIP returns from the test body, so on Windows the loop below never runs.
    GTEST_SKIP() << "the table is written with Linux separators";
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputPath);
        EXPECT_EQ(wendle::OutputPath(c.outputFolder, c.inputPath).toStdString(), c.outputPath);
    }
    // ToolFile with the root folder gives "/temp.lbc", not "//temp.lbc".
    EXPECT_EQ(wendle::ListerPath("/opt/wendle"), "/opt/wendle/lua/luac32.exe");
    EXPECT_EQ(wendle::ToolFile("/", u"temp.lbc"), "/temp.lbc");
    EXPECT_EQ(wendle::ListerLocation(), "lua/luac32.exe");
}

// FileExists follows links and is false for a link to nothing, and FolderExists is true for an
// existing file as well as a folder, so an existing file is accepted as an output destination.
TEST(PathsTest, ExistenceTests) {
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "links and literal wildcard names are Unix cases";
#endif
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(WriteFile(root + "/a.wdl", "x"));
    ASSERT_TRUE(WriteFile(root + "/star*.wdl", "x"));
    QDir(root).mkdir("folder");
    // On Unix these are symbolic links; the second one points at a file that is never created, so
    // it dangles.
    QFile::link(root + "/a.wdl", root + "/link.wdl");
    QFile::link(root + "/gone.wdl", root + "/dangling.wdl");

    struct Case {
        QString path;
        bool file;
        bool folder;
    };
    const Case cases[] = {
        {root + "/a.wdl", true, true},
        {root + "/link.wdl", true, true},
        {root + "/dangling.wdl", false, false},
        {root + "/folder", false, true},
        {root + "/folder/", false, true},
        {root + "/a.wdl/", false, false},
        {root + "/*.wdl", false, false},   // no wildcard expansion, though a.wdl exists
        {root + "/star*.wdl", true, true}, // "*" is an ordinary character of this name
        {root + "/A.WDL", false, false},   // names are case-sensitive here
        {root + "/missing.wdl", false, false},
        {root + "/missing/a.wdl", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(wendle::FileExists(c.path), c.file);
        EXPECT_EQ(wendle::FolderExists(c.path), c.folder);
    }
}

// The order of the checks shows in the cases: both emptiness checks come before any existence
// check ({missing, ""} reports the output), then the input is looked up before the output
// ({missing, noFolder} reports the input). A folder given as input is "not found".
TEST(ChecksTest, FirstFailedCheckIsReported) {
    QTemporaryDir dir;
    const QString input = dir.filePath("level.wdl");
    const QString missing = dir.filePath("missing.wdl");
    const QString out = dir.path();
    const QString noFolder = dir.filePath("nowhere");
    ASSERT_TRUE(WriteFile(input, "chunk"));

    struct Case {
        QString input;
        QString output;
        Failure expected;
    };
    const Case cases[] = {
        {"", "", "No input file"},
        {"", out, "No input file"},
        {missing, "", "No output destination"},
        {missing, noFolder, missing + " not found"},
        {dir.path(), out, dir.path() + " not found"},
        {input, noFolder, noFolder + " not found"},
        {input, input, std::nullopt}, // an existing file passes the folder check
        {input, out, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString() + " -> " + c.output.toStdString());
        EXPECT_EQ(Show(wendle::CheckPaths(c.input, c.output)), Show(c.expected));
    }

    // A folder at the lister's path counts as missing; an empty regular file there passes.
    EXPECT_EQ(Show(wendle::CheckLister(dir.path())), "lua/luac32.exe not found");
    QDir(dir.path()).mkpath("lua/luac32.exe");
    EXPECT_EQ(Show(wendle::CheckLister(dir.path())), "lua/luac32.exe not found");
    // rmdir removes only the last component, leaving lua/ in place, so the file can be written at
    // the same path.
    QDir(dir.path()).rmdir("lua/luac32.exe");
    ASSERT_TRUE(WriteFile(dir.filePath("lua/luac32.exe"), ""));
    EXPECT_EQ(Show(wendle::CheckLister(dir.path())), Show(std::nullopt));
}

// Relative paths looked up in a folder other than the current one: found there, and named in
// a message as they were given, whichever path failed and however the two paths overlap.
TEST(ChecksTest, RelativePathsAreCheckedInTheGivenFolder) {
    QTemporaryDir dir;
    const QString base = dir.path();
    ASSERT_TRUE(QDir(base).mkpath("in"));
    ASSERT_TRUE(WriteFile(base + "/in/level.wdl", "chunk"));
    ASSERT_TRUE(WriteFile(base + "/level.wdl", "chunk"));
    // Were the current folder the base, relative paths would be found without InFolder, and the
    // test would pass for the wrong reason.
    ASSERT_NE(QDir::currentPath(), base);

    struct Case {
        QString input;
        QString output;
        Failure expected;
    };
    const Case cases[] = {
        {"", ".", "No input file"},
        {"in/level.wdl", "", "No output destination"},
        {"in/level.wdl", ".", std::nullopt},
        {"level.wdl", "in", std::nullopt},
        {base + "/level.wdl", "in/", std::nullopt},
        {"in/gone.wdl", ".", "in/gone.wdl not found"},
        {"in", ".", "in not found"},
        {"in/level.wdl/", ".", "in/level.wdl/ not found"},
        {"in/*.wdl", ".", "in/*.wdl not found"},
        {"in/level.wdl", "out", "out not found"},
        {"in/level.wdl", "in/level.wdl.out", "in/level.wdl.out not found"},
        // The output's looked-up path begins with the input's: it is still the output's.
        {"in/level.wdl", base + "/in/level.wdl.out", base + "/in/level.wdl.out not found"},
        {base + "/in/gone.wdl", ".", base + "/in/gone.wdl not found"},
    };
    // Each message names the path as the caller gave it, relative or absolute, never the path
    // joined with the base.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString() + " -> " + c.output.toStdString());
        EXPECT_EQ(Show(wendle::CheckPaths(c.input, c.output, base)), Show(c.expected));
    }

    // InFolder joins a relative path onto the folder with one "/", keeps "." as it is, leaves an
    // absolute path unchanged, and keeps an empty path empty so the emptiness checks still see it.
    EXPECT_EQ(wendle::InFolder(base, "in/level.wdl"), base + "/in/level.wdl");
    EXPECT_EQ(wendle::InFolder(base, "."), base + "/.");
    EXPECT_EQ(wendle::InFolder(base, "/abs/x.wdl"), "/abs/x.wdl");
    EXPECT_EQ(wendle::InFolder(base, ""), "");
    EXPECT_EQ(wendle::InFolder("/", "x.wdl"), "/x.wdl");
}

using ListerTest = ToolFolder;

// The stand-in lister prints its working folder, its argument count and each argument on a
// line, so the listing shows exactly how it was started.
TEST_F(ListerTest, StartsTheListerDirectlyWithTwoArguments) {
    // printf repeats its format for each argument, so the listing holds the working folder, the
    // argument count and each argument on a line of its own.
    MakeLister(R"(printf '%s\n' "$PWD" "$#" "$@")");
    const QString odd =
        dir.filePath(R"(we"ird $(touch pwned1) `touch pwned2`; touch pwned3 & | x.wdl)");
    const QString listing = tool + "/temp.lbc";

    struct Case {
        QString given;
        QString passed;
    };
    // A relative name that begins with "-" is passed with "./" in front so the lister cannot read
    // it as an option; other relative names are passed unchanged.
    const Case cases[] = {
        {input, input},
        {odd, odd},
        {"-dash.wdl", "./-dash.wdl"},
        {"maps/level 2.wdl", "maps/level 2.wdl"},
    };
    ASSERT_TRUE(WriteFile(listing, ""));
    const std::string before = Listed(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        ASSERT_EQ(Show(wendle::ShellAndWait(lister, c.given, tool, listing)), Show(std::nullopt));
        // The expected text is the canonical tool folder as the working folder, a count of 2, then
        // "-u" and the input path.
        const QString expected = QDir(tool).canonicalPath() + "\n2\n-u\n" + c.passed + "\n";
        EXPECT_EQ(ReadFile(listing).toStdString(), expected.toStdString());
    }
    EXPECT_EQ(Listed(dir.path()), before) << "a metacharacter ran something";
}

// The message is "Error: " plus the first stderr line that has text, with surrounding blanks and
// CR removed: the second case skips the empty first line and gives "luac: bad signature". With no
// stderr text, the exit status or the crash is named, and stderr text after a successful exit is
// not a failure.
TEST_F(ListerTest, ListerFailuresAreReported) {
    struct Case {
        const char* name;
        QByteArray script;
        Failure expected;
    };
    const Case cases[] = {
        {"error line", "echo 'luac: cannot open x.wdl' >&2; exit 1",
         "Error: luac: cannot open x.wdl"},
        {"first line with text", R"(printf '\n  luac: bad signature\r\nmore\n' >&2; exit 1)",
         "Error: luac: bad signature"},
        {"silent status", "exit 3", "Error: lua/luac32.exe ended with status 3"},
        {"crash", "kill -SEGV $$", "Error: lua/luac32.exe crashed"},
        {"crash with a message", "echo 'out of memory' >&2; kill -ABRT $$", "Error: out of memory"},
        {"warning only", "echo 'luac: warning' >&2; echo listing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeLister(c.script);
        EXPECT_EQ(Show(wendle::ShellAndWait(lister, input, tool, tool + "/temp.lbc")),
                  Show(c.expected));
    }

    MakeLister("exit 0");
    // The lister then exists but cannot be started; only the message's prefix is compared, since
    // the reason after it comes from the system.
    QFile::setPermissions(lister, QFile::ReadOwner | QFile::WriteOwner); // not executable
    const Failure failure = wendle::ShellAndWait(lister, input, tool, tool + "/temp.lbc");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith("Error: cannot start lua/luac32.exe: ")) << Show(failure);
}

// The listing is left empty whether the lister succeeds silently or fails, so text from an earlier
// run is never read as this run's output.
TEST_F(ListerTest, StaleListingIsNeverKept) {
    const QString listing = tool + "/temp.lbc";
    struct Case {
        const char* name;
        QByteArray script;
        bool fails;
    };
    const Case cases[] = {
        {"lister prints nothing", "exit 0", false},
        {"lister fails", "exit 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeLister(c.script);
        ASSERT_TRUE(WriteFile(listing, "stale listing of an earlier run\r\n"));
        EXPECT_EQ(wendle::RunLister(tool, input, listing).has_value(), c.fails);
        EXPECT_EQ(ReadFile(listing), QByteArray());
    }
}

// Both a listing whose folder does not exist and a listing path that is a folder give the same
// message, though the lister itself would succeed.
TEST_F(ListerTest, UncreatableListingIsReported) {
    MakeLister("echo listing");
    QDir(tool).mkdir("folder.lbc");
    for (const QString& listing : {tool + "/no/such/folder/temp.lbc", tool + "/folder.lbc"}) {
        SCOPED_TRACE(listing.toStdString());
        EXPECT_EQ(Show(wendle::RunLister(tool, input, listing)), "Error: Temp file not created");
    }
}

// The script sleeps so the four runs overlap, then prints its second argument, the chunk path,
// with no newline, so each listing must hold exactly its own run's chunk path. Each thread writes
// only its own element of failures, and every thread is waited for before failures is read.
TEST_F(ListerTest, ConcurrentRunsKeepTheirOwnListings) {
    MakeLister(R"(sleep 0.2; printf '%s' "$2")");
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<Failure> failures(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(QThread::create([this, i, &failures] {
            const QString n = QString::number(i);
            failures[i] = wendle::RunLister(tool, dir.filePath("chunk" + n + ".wdl"),
                                            dir.filePath("listing" + n + ".lbc"));
        }));
        threads.back()->start();
    }
    for (auto& thread : threads) {
        thread->wait();
    }
    for (int i = 0; i < 4; ++i) {
        const QString n = QString::number(i);
        EXPECT_EQ(Show(failures[i]), Show(std::nullopt));
        EXPECT_EQ(ReadFile(dir.filePath("listing" + n + ".lbc")),
                  dir.filePath("chunk" + n + ".wdl").toUtf8());
    }
}

TEST(ListingTest, ReadsTheBytesExactly) {
    // sizeof raw - 1 drops the array's final NUL but keeps the embedded one before "end".
    const char raw[] = "main <0:@level.lua>\r\n 1 [1] PUSHSTRING\t; \"\xe9t\xe9\"\nx\r\n\0end";
    QByteArray manyLines;
    // More than 200000 bytes, so the file cannot be read in a single read.
    for (int line = 0; manyLines.size() < 200000; ++line) {
        manyLines += "     " + QByteArray::number(line) + "  0703      PUSHNUMBER      3\r\n";
    }
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"NUL, 8-bit letters and both line ends", QByteArray(raw, sizeof raw - 1)},
        {"empty", ""},
        {"longer than one read", manyLines},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(dir.filePath("temp.lbc"), c.bytes));
        // The bytes come back exactly: no line-end conversion, and NUL and 8-bit bytes are kept.
        const wendle::ListingText listing = wendle::ReadListing(dir.filePath("temp.lbc"));
        EXPECT_EQ(Show(listing.failure), Show(std::nullopt));
        EXPECT_EQ(listing.bytes, c.bytes.toStdString());
    }

    const wendle::ListingText missing = wendle::ReadListing(dir.filePath("gone.lbc"));
    ASSERT_TRUE(missing.failure);
    EXPECT_TRUE(
        missing.failure->startsWith("Error: cannot read " + dir.filePath("gone.lbc") + ": "))
        << Show(missing.failure);
}

// The listing is read into a string sized from the file; what lies beyond that size is read
// too. A file of /proc tells the size 0 and holds text, as a listing that grew while it was
// read holds more than its size said.
TEST(ListingTest, ReadsBeyondTheSizeTheFileTold) {
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "uses /proc";
#endif
    const QString path = QStringLiteral("/proc/self/mountinfo");
    // This checks the premise, a file that reports size 0 but has content.
    ASSERT_EQ(QFileInfo(path).size(), 0);
    const wendle::ListingText listing = wendle::ReadListing(path);
    EXPECT_EQ(Show(listing.failure), Show(std::nullopt));
    EXPECT_GT(listing.bytes.size(), 0u);
    EXPECT_NE(listing.bytes.find(" / "), std::string::npos) << listing.bytes; // the root mount
}

// A listing larger than the memory left is refused with a message: the window's run and
// wdl2lua's worker threads go on.
TEST(ListingTest, NotEnoughMemoryIsReported) {
#if !defined(Q_OS_LINUX) || defined(WENDLE_TEST_ASAN)
    GTEST_SKIP() << "limits the address space, which AddressSanitizer's allocator ignores";
#else
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.lbc");
    QFile huge(path);
    // 16 GiB that take no room on disk: the file holds a hole.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64{16} << 30));
    huge.close();

    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    ASSERT_TRUE(statm >> pages);
    // RLIMIT_AS is set to the process's current virtual size plus 1 GiB: for example, 50000 pages
    // of 4096 bytes is about 205 MB, giving a limit near 1.27 GB, well below the 16 GiB a full
    // read would allocate. The limit is held only inside the lambda, so the expectations run after
    // its scope ends.
    const wendle::ListingText listing = [&] {
        const wendle::testing::ScopedLimit limit(
            RLIMIT_AS, pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30));
        return wendle::ReadListing(path);
    }();

    EXPECT_EQ(Show(listing.failure),
              "Error: cannot read " + path.toStdString() + ": not enough memory");
    EXPECT_EQ(listing.bytes, "");
#endif
}

// A shorter text leaves no tail of the longer earlier file, empty text gives an empty file, and
// the listing at the end shows that no other file is left in the folder.
TEST(OutputTest, WritesAndReplacesWholeFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("level.wdl.lua");
    const char raw[] = "x=1\r\n\r\nname=\"\xe9\"\r\n\r\n\0";
    const std::string text(raw, sizeof raw - 1);
    ASSERT_TRUE(WriteFile(path, "an earlier, longer output that must not survive in part"));
    EXPECT_EQ(Show(wendle::WriteOutput(path, text)), Show(std::nullopt));
    EXPECT_EQ(ReadFile(path).toStdString(), text);
    EXPECT_EQ(Show(wendle::WriteOutput(path, "")), Show(std::nullopt));
    EXPECT_EQ(ReadFile(path), QByteArray());
    EXPECT_EQ(Listed(dir.path()), "level.wdl.lua");
}

TEST(OutputTest, FailedWriteKeepsTheEarlierFile) {
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "uses a file size limit";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(WriteFile(dir.filePath("file.txt"), "not a folder"));
    const QString intoFile = dir.filePath("file.txt/level.wdl.lua");
    // A path below a regular file cannot be written; the message is "Error: cannot write" plus the
    // path and the system's reason.
    Failure failure = wendle::WriteOutput(intoFile, "x=1\r\n");
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->startsWith("Error: cannot write " + intoFile + ": ")) << Show(failure);

    // A file size limit makes the write fail part way, as a full disk would (root included).
    // Both a text that stays in the file's buffer until the end and one beyond the buffer.
    const QString path = dir.filePath("level.wdl.lua");
    for (std::size_t size : {2000, 100000}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(WriteFile(path, "earlier output\r\n"));
        {
            // Both sizes exceed the 1024-byte limit, so each write fails part way through, yet the
            // earlier file keeps its contents.
            const wendle::testing::ScopedLimit limit(RLIMIT_FSIZE, 1024);
            failure = wendle::WriteOutput(path, std::string(size, 'x'));
        }

        EXPECT_EQ(Show(failure), "Error: cannot write " + path.toStdString() + ": File too large");
        EXPECT_EQ(ReadFile(path), "earlier output\r\n");
    }
    // Only the two files remain: the failed writes leave no extra file in the folder.
    EXPECT_EQ(Listed(dir.path()), "file.txt, level.wdl.lua");
}

} // namespace

// The QCoreApplication is constructed before Google Test reads and removes its own flags, so both
// see the same arguments.
int main(int argc, char** argv) {
    // The command-line converter runs these steps under a QCoreApplication; so do the tests.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
