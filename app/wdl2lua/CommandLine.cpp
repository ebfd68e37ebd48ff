#include "app/wdl2lua/CommandLine.h"

#include <QCommandLineParser>

namespace wendle {

namespace {

CommandLine UsageError(const QString& problem) {
    return {CommandLine::Action::UsageError, {}, problem};
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments, int defaultJobs) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Converts compiled Lua 3.2 chunks (.wdl files) into Lua source, byte for "
                       "byte as the Gorsk - Wendle Decompiler window does: each chunk NAME "
                       "becomes NAME.lua."));
    // Not addHelpOption(): that also offers --help-all, for Qt's own options, which this
    // program does not take.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write each NAME.lua into <DIR> (made when missing) instead of beside "
                       "its chunk; a file found below a folder keeps its subfolder there."),
        QStringLiteral("DIR"));
    const QCommandLineOption recursive(
        {QStringLiteral("r"), QStringLiteral("recursive")},
        QStringLiteral("Also convert the files in the subfolders of each folder."));
    const QCommandLineOption listing(
        QStringLiteral("listing"),
        QStringLiteral("The inputs are listings as lua/luac32.exe -u prints them (a folder gives "
                       "its *.lbc files); the lister is not run."));
    const QCommandLineOption toStdout(
        QStringLiteral("stdout"),
        QStringLiteral("Write the Lua text to standard output instead of a file (one input "
                       "file only)."));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")},
                                  QStringLiteral("Convert <N> files at once (default: the number "
                                                 "of cores, %1 here).")
                                      .arg(defaultJobs),
                                  QStringLiteral("N"));
    parser.addOptions({output, recursive, listing, toStdout, jobs});
    parser.addPositionalArgument(
        QStringLiteral("PATH"),
        QStringLiteral("A chunk file, a folder whose *.wdl files are converted, or - for a chunk "
                       "on standard input (written to stdin.lua with -o, or with --stdout)."),
        QStringLiteral("PATH..."));

    if (!parser.parse(arguments)) {
        return UsageError(parser.errorText());
    }
    if (parser.isSet(helpOption)) {
        // The parser names the program by the path it was started with; the usage line
        // reads better with its plain name.
        QString help = parser.helpText();
        help.replace(0, help.indexOf(u'\n'), QStringLiteral("Usage: wdl2lua [options] PATH..."));
        help += QStringLiteral(
            "\nExamples:\n"
            "  wdl2lua level1.wdl              writes level1.wdl.lua beside the chunk\n"
            "  wdl2lua -r -o out maps/         every *.wdl below maps/, into the same\n"
            "                                  subfolders of out/\n"
            "\nExit status:\n"
            "  0    every file converted\n"
            "  1    some file failed (one line PATH: MESSAGE each on standard error)\n"
            "  2    the command line was not usable\n"
            "  3    every file converted, but some output does not compile back to its\n"
            "       chunk's code (it starts with a comment saying where it differs, and a\n"
            "       line PATH: Warning: ... tells it on standard error)\n"
            "  130  stopped by SIGINT (Ctrl-C), 143 by SIGTERM: nothing partial is left\n");
        return {CommandLine::Action::ShowHelp, {}, help};
    }
    if (parser.isSet(versionOption)) {
        return {CommandLine::Action::ShowVersion, {}, QString()};
    }

    BatchOptions options;
    options.paths = parser.positionalArguments();
    options.outputFolder = parser.value(output);
    options.recursive = parser.isSet(recursive);
    options.listings = parser.isSet(listing);
    options.toStdout = parser.isSet(toStdout);
    options.jobs = defaultJobs;

    if (options.paths.isEmpty()) {
        return UsageError(QStringLiteral("no PATH given"));
    }
    if (options.paths.contains(QString())) {
        return UsageError(QStringLiteral("an empty PATH names no file"));
    }
    if (parser.isSet(output) && options.outputFolder.isEmpty()) {
        return UsageError(QStringLiteral("-o needs a folder"));
    }
    if (parser.isSet(jobs)) {
        bool isNumber = false;
        options.jobs = parser.value(jobs).toInt(&isNumber);
        if (!isNumber || options.jobs < 1) {
            return UsageError(QStringLiteral("-j needs a whole number of at least 1, not \"%1\"")
                                  .arg(parser.value(jobs)));
        }
    }
    const qsizetype standardInputs = options.paths.count(QStringLiteral("-"));
    if (standardInputs > 1) {
        return UsageError(QStringLiteral("- (standard input) can be given once"));
    }
    if (standardInputs == 1 && !options.toStdout && !parser.isSet(output)) {
        return UsageError(QStringLiteral("- (standard input) needs --stdout or -o"));
    }
    if (options.toStdout && options.paths.size() != 1) {
        return UsageError(QStringLiteral("--stdout takes one input file"));
    }
    if (options.toStdout && parser.isSet(output)) {
        return UsageError(QStringLiteral("--stdout and -o cannot be used together"));
    }
    return {CommandLine::Action::Convert, options, QString()};
}

} // namespace wendle
