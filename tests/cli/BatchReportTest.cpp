// What a batch shows on standard error: failure lines in batch order, and on a terminal one
// progress line rewritten in place.

#include "app/wdl2lua/BatchReport.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

namespace wendle::testing {
namespace {

// The report's stream, kept in a temporary file.
class Captured {
public:
    Captured() : file_(std::tmpfile(), &std::fclose) {}
    std::FILE* stream() const { return file_.get(); }
    std::string bytes() const {
        std::rewind(file_.get());
        std::string text;
        for (int c; (c = std::fgetc(file_.get())) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

    // The rows a terminal shows for the bytes: a carriage return goes back to the start of the
    // row and later characters overwrite earlier ones; trailing spaces are not seen.
    std::vector<std::string> screen() const {
        std::vector<std::string> rows(1);
        std::size_t column = 0;
        for (char c : bytes()) {
            if (c == '\n') {
                rows.emplace_back();
                column = 0;
            } else if (c == '\r') {
                column = 0;
            } else {
                std::string& row = rows.back();
                row.resize(std::max(row.size(), column + 1), ' ');
                row[column++] = c;
            }
        }
        for (std::string& row : rows) {
            row.erase(row.find_last_not_of(' ') + 1);
        }
        return rows;
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

const std::vector<std::string> kInputs = {"maps/a.wdl", "maps/level3-with-a-longer-name.wdl",
                                          "c.wdl", "d.wdl"};

TEST(BatchReport, TellsFailuresInBatchOrderWhateverOrderTheyEndIn) {
    Captured err;
    BatchReport report(err.stream(), kInputs, false);
    report.ended(3, std::string("Error: three"));
    report.ended(1, std::string("Error: one"));
    EXPECT_EQ(err.bytes(), "") << "a failure waits for the conversions before it";
    report.ended(0, std::nullopt);
    EXPECT_EQ(err.bytes(), "maps/level3-with-a-longer-name.wdl: Error: one\n");
    report.ended(2, std::nullopt);
    report.close(false);
    EXPECT_EQ(err.bytes(), "maps/level3-with-a-longer-name.wdl: Error: one\nd.wdl: Error: three\n");
    EXPECT_EQ(report.failures(), 2u);
}

TEST(BatchReport, RewritesOneProgressLineAndLeavesOnlyTheFailures) {
    Captured err;
    BatchReport report(err.stream(), kInputs, true);
    report.ended(1, std::nullopt);
    EXPECT_EQ(err.screen(), std::vector<std::string>{"[1/4] maps/level3-with-a-longer-name.wdl"});
    report.ended(0, std::string("Error: zero"));
    EXPECT_EQ(err.screen(),
              (std::vector<std::string>{"maps/a.wdl: Error: zero", "[2/4] maps/a.wdl"}));
    report.started(2); // a long conversion shows while it runs
    EXPECT_EQ(err.screen(), (std::vector<std::string>{"maps/a.wdl: Error: zero", "[2/4] c.wdl"}));
    report.ended(2, std::nullopt);
    EXPECT_EQ(err.screen(), (std::vector<std::string>{"maps/a.wdl: Error: zero", "[3/4] c.wdl"}));
    report.ended(3, std::nullopt);
    report.close(true);
    EXPECT_EQ(err.screen(), (std::vector<std::string>{"maps/a.wdl: Error: zero",
                                                      "wdl2lua: 3 converted, 1 failed", ""}));
}

// A long conversion's share ends the progress line while the line names it; the share of
// one that no longer shows, or has ended, changes nothing; a path too long for the row is cut
// before the share, which stays in sight.
TEST(BatchReport, ShowsTheShareOfTheConversionItNames) {
    Captured err;
    const std::string longPath = "maps/" + std::string(100, 'x') + ".wdl";
    BatchReport report(err.stream(), {"a.wdl", "b.wdl", longPath}, true);
    report.started(0);
    report.advanced(0, 40);
    EXPECT_EQ(err.screen(), std::vector<std::string>{"[0/3] a.wdl 40%"});
    report.started(1);
    report.advanced(0, 41);
    EXPECT_EQ(err.screen(), std::vector<std::string>{"[0/3] b.wdl"});
    report.advanced(1, 7);
    EXPECT_EQ(err.screen(), std::vector<std::string>{"[0/3] b.wdl 7%"});
    report.ended(1, std::nullopt);
    report.advanced(1, 8);
    EXPECT_EQ(err.screen(), std::vector<std::string>{"[1/3] b.wdl"});
    report.started(2);
    report.advanced(2, 95);
    const std::vector<std::string> screen = err.screen();
    ASSERT_EQ(screen.size(), 1u);
    EXPECT_EQ(screen.front().size(), 79u); // the default width of 80 columns, less one
    EXPECT_TRUE(screen.front().starts_with("[1/3] maps/xxx")) << screen.front();
    EXPECT_TRUE(screen.front().ends_with("x 95%")) << screen.front();
    report.close(false);
    EXPECT_EQ(err.screen(), std::vector<std::string>{""});
}

// The closing line of each kind of batch.
TEST(BatchReport, SumsTheBatchUpInOneLine) {
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        int failed;  // the first ones fail
        int backups; // the last ones kept a backup
        int ended;   // the rest were cut short by a stop
        bool stopped;
        std::string line;
    } cases[] = {
        {"all converted", kInputs, 0, 0, 4, false, "wdl2lua: 4 converted, 0 failed"},
        {"some failed, backups", kInputs, 1, 2, 4, false,
         "wdl2lua: 3 converted, 1 failed, 2 earlier outputs kept as NAME.lua~"},
        {"one backup", kInputs, 0, 1, 4, false,
         "wdl2lua: 4 converted, 0 failed, 1 earlier output kept as NAME.lua~"},
        {"stopped", kInputs, 1, 0, 3, true,
         "wdl2lua: stopped: 2 of 4 converted, 1 failed, 1 not converted"},
        {"one file", {"a.wdl"}, 0, 0, 1, false, ""},
        {"one file that kept a backup",
         {"a.wdl"},
         0,
         1,
         1,
         false,
         "wdl2lua: the earlier ./a.wdl.lua is kept as ./a.wdl.lua~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Captured err;
        BatchReport report(err.stream(), c.inputs, false);
        const int count = static_cast<int>(c.inputs.size());
        for (int i = 0; i < count; ++i) {
            const auto index = static_cast<std::size_t>(i);
            if (i >= c.ended) {
                report.cancelled(index);
            } else {
                report.ended(index, i < c.failed ? Failure("bad") : std::nullopt,
                             i >= count - c.backups ? "./a.wdl.lua~" : "");
            }
        }
        EXPECT_EQ(report.Summary(c.stopped), c.line);
    }
}

} // namespace
} // namespace wendle::testing
