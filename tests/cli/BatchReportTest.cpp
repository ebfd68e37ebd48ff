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
    report.ended(2, std::nullopt);
    EXPECT_EQ(err.screen(), (std::vector<std::string>{"maps/a.wdl: Error: zero", "[3/4] c.wdl"}));
    report.ended(3, std::nullopt);
    report.close(false);
    EXPECT_EQ(err.screen(), (std::vector<std::string>{"maps/a.wdl: Error: zero", ""}));
}

} // namespace
} // namespace wendle::testing
