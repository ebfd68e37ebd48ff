#pragma once

// Runs the built wdl2lua as a user would, and lays out chunks for it in a test's own folder.

#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wendle::testing {

// The first line wdl2lua writes for a chunk whose source name is `sourceName` read from the
// file `fileName` (none for standard input), for names of plain ASCII.
inline QByteArray SourceLine(const QByteArray& sourceName, const QByteArray& fileName = {},
                             const QByteArray& options = {}) {
    QByteArray line = "--$source \"" + sourceName + '"';
    if (!fileName.isNull()) {
        line += " from \"" + fileName + '"';
    }
    return line + options + "\r\n";
}

// The source name the fixture chunk `name`.wdl stores: each was compiled from NAME.lua, but
// for level-native (level.lua) and two-chunks (constants.lua first).
inline QByteArray FixtureSource(const QString& name) {
    if (name == QStringLiteral("level-native")) {
        return "@level.lua";
    }
    if (name == QStringLiteral("two-chunks")) {
        return "@constants.lua";
    }
    return "@" + name.toUtf8() + ".lua";
}

// The first line wdl2lua writes for the fixture chunk `name`.wdl read from `fileName`: its source
// name and the compiler's options it was made with (level-native: -n).
inline QByteArray FixtureSourceLine(const QString& name, const QByteArray& fileName) {
    return SourceLine(FixtureSource(name), fileName,
                      name == QStringLiteral("level-native") ? " -n" : "");
}

struct Finished {
    int status = -1; // the exit status; -1 when it crashed or never ended
    QByteArray out;
    QByteArray err;
    // The lines on standard error that name a file; the closing summary is summary().
    QStringList errLines() const {
        QStringList lines = QString::fromLocal8Bit(err).split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) { return line.startsWith("wdl2lua: "); });
        return lines;
    }
    // The lines that sum the run up ("wdl2lua: 3 converted, 1 failed").
    QStringList summary() const {
        QStringList lines = QString::fromLocal8Bit(err).split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) { return !line.startsWith("wdl2lua: "); });
        return lines;
    }
};

inline QString Fixture(const QString& relative) {
    return QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/") + relative;
}

// Copies the fixture chunk `fixture` (relative to the fixture chunks folder) to `path`,
// making the folders on the way.
inline bool Place(const QString& fixture, const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    return QFile::copy(Fixture(fixture), path);
}

// Starts wdl2lua (`program`, the built one when empty) in `workDir`, its temporary files
// going to `tempDir` when one is given. Standard input stays open for the caller to write.
inline void Start(QProcess& process, const QStringList& arguments, const QString& workDir,
                  const QString& tempDir = QString(), const QString& program = QString()) {
    // An environment that the caller has set already is kept, with TMPDIR added.
    QProcessEnvironment environment = process.processEnvironment().isEmpty()
                                          ? QProcessEnvironment::systemEnvironment()
                                          : process.processEnvironment();
    if (!tempDir.isEmpty()) {
        environment.insert(QStringLiteral("TMPDIR"), tempDir);
    }
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workDir);
    process.setProgram(program.isEmpty() ? QStringLiteral(WDL2LUA) : program);
    process.setArguments(arguments);
    process.start();
}

inline Finished Wait(QProcess& process) {
    Finished finished;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        finished.status = process.exitCode();
    }
    finished.out = process.readAllStandardOutput();
    finished.err = process.readAllStandardError();
    return finished;
}

// A run whose standard error is a terminal: what it wrote there, as bytes.
struct OnTerminal {
    int status = -1; // the exit status; -1 when it crashed, could not start or never ended
    QByteArray err;
};

// Runs the built wdl2lua in `workDir` with standard error on a pseudo-terminal, standard input
// and output on /dev/null.
inline OnTerminal RunOnTerminal(const QStringList& arguments, const QString& workDir) {
    OnTerminal result;
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    std::vector<std::string> words{WDL2LUA};
    for (const QString& argument : arguments) {
        words.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string folder = workDir.toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(slave, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // Read to the end: once the child has gone, reading the master fails with EIO.
    char block[4096];
    for (;;) {
        const ssize_t count = ::read(master, block, sizeof block);
        if (count > 0) {
            result.err.append(block, count);
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(master);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

inline Finished RunWdl2lua(const QStringList& arguments, const QString& workDir,
                           const QString& tempDir = QString(), const QString& program = QString(),
                           const QByteArray& input = QByteArray()) {
    QProcess process;
    Start(process, arguments, workDir, tempDir, program);
    process.write(input);
    process.closeWriteChannel();
    return Wait(process);
}

} // namespace wendle::testing
