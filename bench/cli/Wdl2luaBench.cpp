// Converts generated chunks with wdl2lua, run as a user runs it, and prints how fast:
//  - a folder of 1,000 small level chunks (files per second matters here);
//  - one large level chunk of more than 20 MB (MB of chunk per second matters here);
// each with -j 1 and with -j at its default (the number of cores).
//
//     wdl2lua_bench [FOLDER]   (FOLDER: where to write the chunks; the system's temporary folder)

#include "tests/lister/ChunkWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <string>

namespace {

using namespace wendle::testing;

constexpr int kSmallChunks = 1000;
constexpr std::uint32_t kLargeEntities = 230'000;
constexpr double kMB = 1e6;

// The constructor `{x = X, y = -Y, name = NAME}` from constants 0 ("x"), 1 ("y"), 2 ("name")
// and `name`, the way the compiler writes a record: keys and values pushed, one SETMAP.
void Entity(CodeWriter& code, std::uint32_t x, std::uint32_t y, std::uint32_t name) {
    code.op("CREATEARRAY", 0);
    code.op("PUSHCONSTANT", 0).op(x < 256 ? "PUSHNUMBER" : "PUSHNUMBERW", x);
    code.op("PUSHCONSTANT", 1).op(y < 256 ? "PUSHNUMBERNEG" : "PUSHNUMBERNEGW", y);
    code.op("PUSHCONSTANT", 2).sized(opcode("PUSHCONSTANT"), opcode("PUSHCONSTANTW"), name);
    code.op("SETMAP", 2); // three pairs
}

// A small level: a name, a number, a float, an arithmetic expression, a spawn record and a
// list of items.
std::string SmallChunk(int level) {
    CodeWriter code(16, 0);
    code.op("PUSHCONSTANT", 3).op("SETGLOBAL", 4);         // Name = "..."
    code.op("PUSHNUMBER", level % 256).op("SETGLOBAL", 5); // Number = level
    code.op("PUSHCONSTANT", 6).op("SETGLOBAL", 7);         // Gravity = 9.81
    code.op("PUSHNUMBER", 100).op("PUSHNUMBER", level % 256).op("MULTOP");
    code.op("PUSHNUMBER", 5).op("ADDOP").op("SETGLOBAL", 8); // Score = 100 * n + 5
    Entity(code, 120, 45, 9);
    code.op("SETGLOBAL", 10); // Spawn = {...}
    code.op("CREATEARRAY", 4);
    code.op("PUSHCONSTANT", 11).op("PUSHCONSTANT", 12).op("PUSHNUMBER", 3).op("PUSHNUMBER", 4);
    code.op("SETLIST", 0, 4).op("SETGLOBAL", 13); // Items = {"sword", "shield", 3, 4}

    ChunkWriter w;
    w.header().start(0, "@level" + std::to_string(level) + ".lua").code(code.finish()).locals(0);
    w.constants(14).str("x").str("y").str("name");
    w.str("Level " + std::to_string(level) + ": the Sunken Keep").str("Name").str("Number");
    w.number(9.81).str("Gravity").str("Score").str("the gate").str("Spawn");
    w.str("sword").str("shield").str("Items");
    return w.take();
}

// A large level: one global record per entity, each with a name of its own.
std::string LargeChunk() {
    CodeWriter code(16, 0);
    for (std::uint32_t e = 0; e < kLargeEntities; ++e) {
        const std::uint32_t name = 3 + 2 * e;
        Entity(code, e % 4000, e % 300, name + 1);
        code.sized(opcode("SETGLOBAL"), opcode("SETGLOBALW"), name);
    }
    ChunkWriter w;
    w.header().start(0, "@big-level.lua").code(code.finish()).locals(0);
    w.constants(3 + 2 * kLargeEntities).str("x").str("y").str("name");
    for (std::uint32_t e = 0; e < kLargeEntities; ++e) {
        const std::string n = std::to_string(e);
        w.str("Entity" + n).str("entity " + n + " of the Sunken Keep, third floor, north wing");
    }
    return w.take();
}

bool WriteFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
}

// Runs wdl2lua on `input` into a fresh output folder; seconds taken, or a negative number
// when it failed.
double Convert(const QString& input, const QString& outputFolder, const QStringList& jobs) {
    QDir(outputFolder).removeRecursively();
    QProcess process;
    // WDL2LUA in the environment names another build to time, an earlier one for comparison.
    process.setProgram(qEnvironmentVariable("WDL2LUA", QStringLiteral(WDL2LUA)));
    process.setArguments(jobs + QStringList{"-o", outputFolder, input});
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start();
    const bool ended = process.waitForFinished(-1);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "wdl2lua failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch((argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath()) +
                          QStringLiteral("/wdl2lua-bench-XXXXXX"));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "cannot make a folder for the chunks\n");
        return 1;
    }
    const QString small = scratch.filePath(QStringLiteral("small"));
    const QString large = scratch.filePath(QStringLiteral("large.wdl"));
    QDir().mkpath(small);
    double smallBytes = 0;
    for (int level = 0; level < kSmallChunks; ++level) {
        const std::string chunk = SmallChunk(level);
        smallBytes += static_cast<double>(chunk.size());
        if (!WriteFile(QStringLiteral("%1/level%2.wdl").arg(small).arg(level, 4, 10, QChar(u'0')),
                       chunk)) {
            std::fprintf(stderr, "cannot write the small chunks\n");
            return 1;
        }
    }
    const std::string largeChunk = LargeChunk();
    const auto largeBytes = static_cast<double>(largeChunk.size());
    if (!WriteFile(large, largeChunk)) {
        std::fprintf(stderr, "cannot write the large chunk\n");
        return 1;
    }
    std::printf("small: %d chunks, %.2f MB in all; large: 1 chunk of %.1f MB (%u records)\n",
                kSmallChunks, smallBytes / kMB, largeBytes / kMB, kLargeEntities);

    const QString out = scratch.filePath(QStringLiteral("out"));
    const int cores = QThread::idealThreadCount();
    struct Case {
        const char* what;
        QString input;
        int files;
        double bytes;
    };
    for (const Case& c : {Case{"1000 small", small, kSmallChunks, smallBytes},
                          Case{"1 large", large, 1, largeBytes}}) {
        for (const QStringList& jobs : {QStringList{"-j", "1"}, QStringList()}) {
            const double seconds = Convert(c.input, out, jobs);
            if (seconds < 0) {
                return 1;
            }
            std::printf("%-10s -j %-2d  %7.3f s  %8.1f files/s  %7.2f MB/s\n", c.what,
                        jobs.isEmpty() ? cores : 1, seconds, c.files / seconds,
                        c.bytes / kMB / seconds);
        }
    }
    return 0;
}
