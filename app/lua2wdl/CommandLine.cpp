#include "app/lua2wdl/CommandLine.h"

#include <QCommandLineParser>

namespace wendle {

namespace {

Lua2wdlCommandLine UsageError(const QString& problem) {
    return {Lua2wdlCommandLine::Action::UsageError, {}, problem};
}

const char* const kHelpTail = R"(
Examples:
  lua2wdl level1.wdl.lua             writes level1.wdl (the loop: wdl2lua level1.wdl,
                                     edit level1.wdl.lua, lua2wdl level1.wdl.lua)
  lua2wdl -d -o all.wdl a.lua b.lua  two chunks with debug information in all.wdl

Exit status: 0 every source compiled and the output written, 1 a source did not compile
or a file could not be read or written (nothing is written then), 2 the command line was
not usable.
)";

} // namespace

QString DefaultOutputFor(const QString& input) {
    if (input.endsWith(QStringLiteral(".wdl.lua"))) {
        return input.chopped(4);
    }
    if (input.endsWith(QStringLiteral(".lua"))) {
        return input.chopped(4) + QStringLiteral(".wdl");
    }
    return input + QStringLiteral(".wdl");
}

Lua2wdlCommandLine ParseLua2wdlCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Compiles Lua 3.2 sources into one chunk file (.wdl), one chunk per "
                       "source in order, byte for byte as the Lua 3.2 compiler does."));
    // Not addHelpOption(): that also offers --help-all, for Qt's own options, which this
    // program does not take.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption output(
        QStringLiteral("o"),
        QStringLiteral("Write the chunks to <FILE> (\"-\": standard output). Default for one "
                       "source: its name with .lua replaced by .wdl (NAME.wdl.lua gives "
                       "NAME.wdl)."),
        QStringLiteral("FILE"));
    const QCommandLineOption debug(
        QStringLiteral("d"),
        QStringLiteral("Add debug information: line numbers and the names of locals."));
    const QCommandLineOption native(
        QStringLiteral("n"),
        QStringLiteral("Store numbers as 8-byte doubles in this machine's byte order instead "
                       "of as text."));
    const QCommandLineOption define(QStringLiteral("D"),
                                    QStringLiteral("Make $if NAME true (may be repeated)."),
                                    QStringLiteral("NAME"));
    const QCommandLineOption undefine(QStringLiteral("U"),
                                      QStringLiteral("Make $if NAME false again, after every -D."),
                                      QStringLiteral("NAME"));
    const QCommandLineOption parseOnly(QStringLiteral("p"),
                                       QStringLiteral("Only check the sources; write nothing."));
    parser.addOptions({output, debug, native, define, undefine, parseOnly});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("A Lua 3.2 source; \"-\" is standard input."),
                                 QStringLiteral("FILE..."));

    if (!parser.parse(arguments)) {
        return UsageError(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        QString help = parser.helpText();
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: lua2wdl [options] FILE..."));
        return {Lua2wdlCommandLine::Action::ShowHelp, {}, help + QString::fromUtf8(kHelpTail)};
    }
    if (parser.isSet(versionOption)) {
        return {Lua2wdlCommandLine::Action::ShowVersion, {}, QString()};
    }

    Lua2wdlOptions options;
    options.inputs = parser.positionalArguments();
    options.output = parser.value(output);
    options.parseOnly = parser.isSet(parseOnly);
    options.compile.debug = parser.isSet(debug);
    options.compile.nativeNumbers = parser.isSet(native);
    for (const QString& name : parser.values(define)) {
        options.compile.defined.push_back(name.toStdString());
    }
    for (const QString& name : parser.values(undefine)) {
        options.compile.undefined.push_back(name.toStdString());
    }

    if (options.inputs.isEmpty()) {
        return UsageError(QStringLiteral("no FILE given"));
    }
    if (options.inputs.contains(QString())) {
        return UsageError(QStringLiteral("an empty FILE names no file"));
    }
    if (options.inputs.count(QStringLiteral("-")) > 1) {
        return UsageError(QStringLiteral("standard input can be read only once"));
    }
    if (parser.isSet(output) && options.output.isEmpty()) {
        return UsageError(QStringLiteral("-o needs a file"));
    }
    if (!options.parseOnly && options.output.isEmpty()) {
        if (options.inputs.size() > 1) {
            return UsageError(QStringLiteral("several sources go into one file: name it with -o"));
        }
        if (options.inputs.front() == QStringLiteral("-")) {
            return UsageError(QStringLiteral("standard input has no name to derive the "
                                             "output from: name it with -o"));
        }
        options.output = DefaultOutputFor(options.inputs.front());
    }
    return {Lua2wdlCommandLine::Action::Compile, options, QString()};
}

} // namespace wendle
