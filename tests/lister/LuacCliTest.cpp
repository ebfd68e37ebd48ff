// luac32.exe as the tool runs it: a separate process, its standard output, standard error and
// exit status. What it lists is tested in-process; these cases are about the program around it.

#include "tests/lister/ChunkWriter.h"
#include "tests/lister/ListerSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wendle::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class LuacCli : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("luac32-cli-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program in `cwd` with `arguments` (already quoted for the shell) and `redirects`.
    Outcome run(const std::string& arguments, const fs::path& cwd,
                const std::string& redirects = "") const {
        const fs::path out = dir_ / "stdout";
        const fs::path err = dir_ / "stderr";
        const std::string command = "cd '" + cwd.string() + "' && '" + LUAC32_PATH + "' " +
                                    arguments + " " + redirects + " >'" + out.string() + "' 2>'" +
                                    err.string() + "'" + (redirects.empty() ? " </dev/null" : "");
        const int raw = std::system(command.c_str());
        Outcome result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readBytes(out);
        result.err = readBytes(err);
        return result;
    }

    fs::path dir_;
};

std::string reference(const std::string& name) {
    return maskAddresses(readBytes(chunksDir() / (name + ".lbc")));
}

TEST_F(LuacCli, ListsAFixtureAsTheReference) {
    const Outcome r = run("-u level-native.wdl", chunksDir());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(maskAddresses(r.out) == reference("level-native"))
        << describeDifference(reference("level-native"), maskAddresses(r.out));
}

TEST_F(LuacCli, ListsSeveralFilesInTurnAndStandardInput) {
    const Outcome files = run("-u constants.wdl tables.wdl", chunksDir());
    EXPECT_EQ(files.status, 0);
    EXPECT_EQ(maskAddresses(files.out), reference("two-chunks"));

    const Outcome input = run("-u -", chunksDir(), "<two-chunks.wdl");
    EXPECT_EQ(input.status, 0);
    EXPECT_EQ(maskAddresses(input.out), reference("two-chunks"));
}

// The stock lister's words behind "luac32: ", exit status 1, and nothing on standard output;
// an empty file holds no chunk and lists nothing, successfully.
TEST_F(LuacCli, RefusesTheBadFixturesWithTheirMessages) {
    for (const char* name :
         {"bad-signature", "empty", "text", "too-new", "too-old", "truncated-code", "truncated"}) {
        SCOPED_TRACE(name);
        const Outcome r = run(std::string("-u ") + name + ".wdl", chunksDir() / "bad");
        std::string expected = readBytes(chunksDir() / "bad" / (std::string(name) + ".err"));
        if (!expected.empty()) {
            expected.replace(0, 5, "luac32:");
        }
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.status, expected.empty() ? 0 : 1);
        EXPECT_EQ(r.out, "");
    }
}

// A file whose second chunk is damaged keeps its first chunk's listing; the files after it are
// not listed.
TEST_F(LuacCli, StopsAtTheFirstChunkThatFails) {
    const std::string first = readBytes(chunksDir() / "constants.wdl");
    {
        std::ofstream damaged(dir_ / "damaged.wdl", std::ios::binary);
        damaged << first << first.substr(0, 40);
    }
    fs::copy_file(chunksDir() / "tables.wdl", dir_ / "tables.wdl");
    const Outcome r = run("-u damaged.wdl tables.wdl", dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "luac32: unexpected end of file in @damaged.wdl\n");
    EXPECT_EQ(maskAddresses(r.out), reference("constants"));
}

// A folder opens like a file on Linux and then reads as an error; it must end in that error,
// not in an attempt to hold as many bytes as the system claims the folder has. The files listed
// before a failing one stay listed.
TEST_F(LuacCli, ReportsFilesItCannotRead) {
    fs::create_directory(dir_ / "folder.wdl");
    fs::copy_file(chunksDir() / "constants.wdl", dir_ / "constants.wdl");
    const std::string isFolder = std::strerror(EISDIR);
    const struct {
        const char* arguments;
        const char* redirects;
        std::string error;
        const char* listed; // the reference listing printed before the error, or ""
    } cases[] = {
        {"-u missing.wdl", "", "cannot open missing.wdl: " + std::string(std::strerror(ENOENT)),
         ""},
        {"-u folder.wdl", "", "cannot read folder.wdl: " + isFolder, ""},
        {"-u \"$PWD\"", "", "cannot read " + dir_.string() + ": " + isFolder, ""},
        {"-u -", "<folder.wdl", "cannot read -: " + isFolder, ""},
        {"-u constants.wdl folder.wdl constants.wdl", "", "cannot read folder.wdl: " + isFolder,
         "constants"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = run(c.arguments, dir_, c.redirects);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "luac32: " + c.error + "\n");
        EXPECT_EQ(maskAddresses(r.out), *c.listed == '\0' ? "" : reference(c.listed));
    }
}

// A chunk larger than the memory the program may use ends in a message, not in an abort: its
// start is a chunk whose code runs on through the file, so the whole file must be read.
// AddressSanitizer reserves terabytes of address space and reports a failed allocation itself,
// so this runs only in builds without it.
TEST_F(LuacCli, ReportsAFileTooLargeForItsMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
#else
    const fs::path huge = dir_ / "huge.wdl";
    {
        ChunkWriter start;
        start.header().start(0, std::nullopt).longValue(0xF0000000u);
        std::ofstream(huge, std::ios::binary) << start.bytes();
    }
    fs::resize_file(huge, std::uintmax_t{4} << 30); // sparse: takes no room on disk
    const fs::path err = dir_ / "stderr";
    const std::string command = "cd '" + dir_.string() + "' && ulimit -v 1000000 && '" +
                                LUAC32_PATH + "' -u huge.wdl >/dev/null 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_EQ(readBytes(err), "luac32: not enough memory to list huge.wdl\n");
#endif
}

// Gigabytes of zeros are no chunk, and the lister says so at once, with little memory: the
// file's start is read, not the file.
TEST_F(LuacCli, RefusesGarbageWithoutReadingIt) {
    const fs::path zeros = dir_ / "zeros.wdl";
    std::ofstream(zeros).close();
    fs::resize_file(zeros, std::uintmax_t{1} << 30);
    const fs::path err = dir_ / "stderr";
    const std::string command = "cd '" + dir_.string() + "' && ulimit -v 200000 && '" +
                                LUAC32_PATH + "' -u zeros.wdl >/dev/null 2>'" + err.string() + "'";
#if defined(__SANITIZE_ADDRESS__)
    const std::string run =
        command.substr(0, command.find("ulimit")) + command.substr(command.find("&& '") + 3);
#else
    const std::string& run = command;
#endif
    const int raw = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
    EXPECT_EQ(readBytes(err), "luac32: @zeros.wdl is not a Lua binary file\n");
}

TEST_F(LuacCli, ReportsAListingItCannotWrite) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const fs::path err = dir_ / "stderr";
    const std::string command = "cd '" + chunksDir().string() + "' && '" + LUAC32_PATH +
                                "' -u wide.wdl >/dev/full 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
    EXPECT_TRUE(readBytes(err).starts_with("luac32: cannot write the listing")) << readBytes(err);
}

TEST_F(LuacCli, PrintsUsageForAnythingElse) {
    for (const char* arguments :
         {"", "-x level.wdl", "-u", "level.wdl", "-u -v", "-uv level.wdl"}) {
        SCOPED_TRACE(arguments);
        const Outcome r = run(arguments, chunksDir());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("usage: luac32.exe -u FILE...")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(LuacCli, PrintsItsVersion) {
    const Outcome r = run("-v", chunksDir());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("luac32 ")) << r.out;
    EXPECT_EQ(r.err, "");
}

} // namespace
} // namespace wendle::testing
