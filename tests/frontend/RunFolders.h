#pragma once

// The folders of one window test that converts: a temporary root that is also the folder the
// window starts from, holding tool/ (tool/lua/luac32.exe is a copy of the bundled lister or a
// shell script standing in for it; tool/temp.lbc is a listing of an earlier version's run
// that no run may touch), in/ with a chunk level.wdl, out/ for the outputs, and tmp/, the
// system's temporary folder while the test runs, where the runs' listing files go.

#include "conversion/DumpToLua.h"
#include "frontend/CheckedConversion.h"
#include "frontend/ChunkConstants.h"
#include "frontend/frmGORSKWendle.h"
#include "lister/Lister.h"
#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace wendle::testing {

// What the conversion makes of a fixture's chunk, checked as a run makes it, with the chunk's
// constant tables (the names of its locals) as the window reads them beside the listing. The
// reference listing's addresses are not our lister's: the tables go by the chunk's own.
inline QByteArray ExpectedLua(const QString& fixture) {
    const QString chunk = QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/") + fixture;
    const QByteArray chunkBytes = ReadFile(chunk + QStringLiteral(".wdl"));
    std::string listing;
    ListingOutput out([&listing](std::string_view text) { listing += text; });
    listChunks(chunkBytes.toStdString(), "@" + fixture.toStdString() + ".wdl", out);
    out.flush();
    const ChunkConstants constants(chunkBytes.toStdString());
    return Masked(QByteArray::fromStdString(ConvertChecked(listing, &constants.tables()).text));
}

// The listing of "x = 3", which the conversion gives back checked.
inline const QByteArray kSmallListing = "\r\nmain <@x.lua:0> (7 bytes at 0x55bc1e7768f0)\r\n"
                                        "     0  01        STACK           1\r\n"
                                        "     1  00        ARGS            0\r\n"
                                        "     2  0703      PUSHNUMBER      3\r\n"
                                        "     4  1900      SETGLOBAL       0\t; \"x\"\r\n"
                                        "     6  00        ENDCODE         \r\n";
inline const QByteArray kSmallLua = "x=3\r\n\r\n";

inline const QByteArray kStaleListing = "stale listing\r\n";

class RunFolders {
public:
    // Makes the folders, makes the root current and points TMPDIR at tmp/; false when any of
    // it failed.
    [[nodiscard]] bool make() {
        if (!dir_.isValid()) {
            return false;
        }
        savedCurrent_ = QDir::currentPath();
        savedTmp_ = qgetenv("TMPDIR");
        hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
        root = QDir(dir_.path()).canonicalPath();
        tool = root + "/tool";
        in = root + "/in";
        out = root + "/out";
        tmp = root + "/tmp";
        for (const QString& folder : {tool + "/lua", in, out, tmp}) {
            if (!QDir().mkpath(folder)) {
                return false;
            }
        }
        qputenv("TMPDIR", QFile::encodeName(tmp));
        return QDir::setCurrent(root) && WriteFile(in + "/level.wdl", "a chunk") &&
               WriteFile(tool + "/temp.lbc", kStaleListing);
    }

    ~RunFolders() {
        QDir::setCurrent(savedCurrent_);
        if (hadTmp_) {
            qputenv("TMPDIR", savedTmp_);
        } else {
            qunsetenv("TMPDIR");
        }
        // Read-only folders of a test are made writable again, so that they can be removed.
        for (const QString& folder : {tool, tool + "/lua"}) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // tool/lua/luac32.exe as a shell script with `script` as its body. The script runs in the
    // tool folder with "-u" and the chunk's path as its arguments.
    [[nodiscard]] bool useStandIn(const QByteArray& script) const {
        const QString lister = tool + "/lua/luac32.exe";
        return WriteFile(lister, "#!/bin/sh\n" + place(script) + "\n") &&
               QFile::setPermissions(lister,
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    [[nodiscard]] bool useBundledLister() const {
        return QFile::copy(QStringLiteral(WENDLE_LISTER), tool + "/lua/luac32.exe");
    }

    // `text` with <root>, <tool>, <in> and <out> replaced by the folders' paths.
    QString place(QString text) const {
        return text.replace("<root>", root)
            .replace("<tool>", tool)
            .replace("<in>", in)
            .replace("<out>", out);
    }
    QByteArray place(const QByteArray& text) const {
        return place(QString::fromUtf8(text)).toUtf8();
    }

    QString root, tool, in, out, tmp;

private:
    QTemporaryDir dir_;
    QString savedCurrent_;
    QByteArray savedTmp_;
    bool hadTmp_ = false;
};

// A stand-in lister body that waits, up to 30 s, until the file <root>/release exists.
inline QByteArray WaitForRelease() {
    return "n=0; while [ ! -e '<root>/release' ] && [ $n -lt 600 ]; do sleep 0.05; "
           "n=$((n+1)); done\n";
}

inline QLineEdit* Field(QWidget& window, const char* name) {
    return window.findChild<QLineEdit*>(QLatin1String(name));
}

inline QPushButton* Button(QWidget& window, const char* name) {
    return window.findChild<QPushButton*>(QLatin1String(name));
}

// Types the two paths into the window's fields.
inline void SetPaths(frmGORSKWendle& window, const QString& input, const QString& output) {
    Field(window, "TextInput")->setText(input);
    Field(window, "TextOutput")->setText(output);
}

// Presses Go and waits up to a minute for the run to end; the status it ends with.
inline QString Go(frmGORSKWendle& window) {
    QSignalSpy ended(&window, &frmGORSKWendle::runEnded);
    Button(window, "CmdGo")->click();
    if (ended.isEmpty() && !ended.wait(60000)) {
        return QStringLiteral("<the run did not end>");
    }
    return window.statusText();
}

} // namespace wendle::testing
