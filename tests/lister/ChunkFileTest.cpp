// Reading a chunk file: what its start shows is refused before the rest is read, with the same
// message and the same listing before it as the whole file gives; a good chunk is read whole.

#include "lister/ChunkFile.h"

#include "tests/lister/ChunkWriter.h"
#include "tests/lister/ListerSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace wendle::testing {
namespace {

namespace fs = std::filesystem;

// Each test works in one directory under the system temp directory, which SetUp creates and
// TearDown removes with all its contents, so a file written by one test does not outlive it.
class ChunkFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run at the same time from writing
        // into each other's directory.
        dir_ = fs::temp_directory_path() / ("chunkfile-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `start`, then zeros up to `size` bytes (a sparse file: no room on disk).
    fs::path write(const std::string& start, std::uintmax_t size) {
        const fs::path path = dir_ / "test.wdl";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << start;
        // Taking the larger of the two sizes keeps a start longer than `size` whole. Growing the
        // file fills the rest with zeros, so write("\x1bLuz", 1 << 20) gives 4 signature bytes and
        // then 1048572 zeros.
        fs::resize_file(path, std::max<std::uintmax_t>(size, start.size()));
        return path;
    }

    fs::path dir_;
};

// Listing what ReadChunkFile gave.
Listed listFile(const ChunkFile& file) {
    Listed result;
    ListingOutput out([&](std::string_view text) { result.listing += text; });
    try {
        // Passing the full file size lets the lister count and place bytes it was never given. In
        // the "a good chunk, then zeros" case it reports (1 << 20) minus the chunk's size as
        // trailing bytes, though `file.bytes` holds only the start.
        listChunks(file.bytes, "@test.wdl", out, file.size);
    } catch (const ChunkError& e) {
        result.error = e.what();
    }
    // Flushing after the catch also hands over text buffered before a refusal. That lets the
    // listing be compared with the whole file's, including whatever precedes the error.
    out.flush();
    return result;
}

std::string header() {
    // A header with text numbers is six bytes and has no function, so the zeros that follow it are
    // read as the main function's fields.
    return ChunkWriter().header().take();
}

// A header, then a function whose fields the caller goes on with.
ChunkWriter function() {
    ChunkWriter w;
    w.header().start(0, "@x.lua");
    return w;
}

TEST_F(ChunkFileTest, StartsThatShowTheErrorAreRefusedWithoutTheRest) {
    const std::string constants = readBytes(chunksDir() / "constants.wdl");
    // STACK 8, ARGS 0 and ENDCODE make the least code that ends as it must, so the cases after it
    // fail on the following field.
    const std::string code = CodeWriter().finish();
    struct Case {
        const char* what;
        std::string start;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"zeros", "", "@test.wdl is not a Lua binary file"},
        {"a bad signature", "\x1bLuz", "bad signature in @test.wdl"},
        {"an old version", "\x1bLua\x31",
         "@test.wdl too old: version=0x31; expected at least 0x32"},
        {"numbers of 3 bytes", "\x1bLua\x32\x03",
         "unknown number format (numbers of 3 bytes) in @test.wdl"},
        {"a source longer than the file",
         ChunkWriter().header().longValue(0).longValue(0xFFFFFFF0u).take(),
         "unexpected end of file in @test.wdl"},
        {"code longer than the file", function().longValue(0xFFFFFFF0u).take(),
         "unexpected end of file in @test.wdl"},
        {"more locals than the file holds", function().code(code).locals(0x40000000u).take(),
         "unexpected end of file in @test.wdl"},
        {"more constants than the file holds",
         function().code(code).locals(0).constants(0xF0000000u).take(),
         "unexpected end of file in @test.wdl"},
        {"a header and zeros", header(), "code of main does not end with ENDCODE in @test.wdl"},
        {"a good chunk, then zeros", constants,
         std::to_string((std::size_t{1} << 20) - constants.size()) +
             " bytes after the last chunk, at offset " + std::to_string(constants.size()) +
             ", are not a chunk in @test.wdl"},
        {"a good chunk, then a damaged one", constants + "\x1bLuz",
         "bad signature of the chunk at offset " + std::to_string(constants.size()) +
             " in @test.wdl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = write(c.start, std::uintmax_t{1} << 20);
        const ChunkFile file = ReadChunkFile(path.string(), "@test.wdl");
        // Reading succeeds in every case, because the refusal comes from listing, not from
        // ReadChunkFile.
        ASSERT_EQ(file.problem, "");
        EXPECT_EQ(file.bytes.size(), kChunkFileStart); // the start only
        // The size still reports the whole file, and that is what the lister judges lengths and
        // trailing bytes against.
        EXPECT_EQ(file.size, std::uintmax_t{1} << 20);
        const Listed fromStart = listFile(file);
        // Listing the whole file gives the reference that the start alone must match, both in
        // message and in text.
        const Listed whole = listBytes(readBytes(path), "@test.wdl");
        EXPECT_EQ(fromStart.error, c.error);
        EXPECT_EQ(fromStart.error, whole.error);
        EXPECT_TRUE(fromStart.listing == whole.listing);
    }
}

// A chunk larger than the start is read whole, and so is one that the start cannot judge.
TEST_F(ChunkFileTest, ChunksBeyondTheStartAreReadWhole) {
    // The string is three times the start's size, so this one constant alone puts the chunk beyond
    // what the start holds.
    const std::string big(3 * kChunkFileStart, 'x');
    ChunkWriter w;
    w.header().simpleFunction(0, "@big.lua",
                              CodeWriter().op("PUSHCONSTANT", 0).op("SETGLOBAL", 1).finish(), 2,
                              [&](ChunkWriter& c) { c.str(big).str("g"); });
    const std::string bytes = w.take();
    // The chunk is tried alone and then with 10 zero bytes after it, which the start cannot judge
    // either; both times the whole file must be read.
    for (const std::uintmax_t size : {bytes.size(), bytes.size() + 10}) {
        const fs::path path = write(bytes, size);
        const ChunkFile file = ReadChunkFile(path.string(), "@test.wdl");
        ASSERT_EQ(file.problem, "");
        EXPECT_EQ(file.bytes.size(), size);
        EXPECT_EQ(file.size, size);
        const Listed listed = listFile(file);
        EXPECT_EQ(listed.error, size == bytes.size() ? ""
                                                     : "10 bytes after the last chunk, at offset " +
                                                           std::to_string(bytes.size()) +
                                                           ", are not a chunk in @test.wdl");
        EXPECT_NE(listed.listing.find("SETGLOBAL"), std::string::npos);
    }
}

TEST_F(ChunkFileTest, TellsWhatCannotBeRead) {
    // A missing file and a directory are both reported through `problem`, with the path and the
    // system's reason after "cannot open" or "cannot read".
    EXPECT_EQ(ReadChunkFile((dir_ / "missing.wdl").string(), "@m").problem,
              "cannot open " + (dir_ / "missing.wdl").string() + ": No such file or directory");
    EXPECT_EQ(ReadChunkFile(dir_.string(), "@d").problem,
              "cannot read " + dir_.string() + ": Is a directory");
}

} // namespace
} // namespace wendle::testing
