#include "frontend/RunConversion.h"

#include "frontend/ChunkConstants.h"
#include "frontend/NativePath.h"
#include "frontend/PathsInFolder.h"
#include "frontend/frmGORSKWendle.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace wendle {

namespace {

std::atomic<int> threadsRunning{0};

// Why the lister did not start, as the system says it: QProcess names the call that failed in
// the child before the reason ("execvp: Permission denied", "chdir: No such file or
// directory"), which a lister started without QProcess does not.
QString StartReason(const QString& errorString) {
    for (const QLatin1StringView call :
         {QLatin1StringView("execvp: "), QLatin1StringView("chdir: ")}) {
        if (errorString.startsWith(call)) {
            return errorString.mid(call.size());
        }
    }
    return errorString;
}

// The Lua text of a listing that has been read, or why there is none, with the names of
// locals that the chunk `chunkPath` holds (a chunk that cannot be read gives inferred names,
// as a listing alone does), telling `progress` how far it has come. The listing's bytes are
// freed before it returns.
LuaText LuaOf(ListingText listing, const QString& chunkPath, ProgressMeter& progress) {
    if (listing.failure) {
        return {{}, listing.failure};
    }
    if (Failure notListing = CheckListing(listing.bytes)) {
        return {{}, QStringLiteral("Error: ") + *notListing};
    }
    const ChunkConstants constants = ChunkConstants::FromFile(FsPath(chunkPath));
    return ConvertListing(listing.bytes, &constants.tables(), &progress, constants.bytes());
}

// The size of a listing being written, as the status shows it while the lister runs; nothing
// below a megabyte, which lists in a moment.
QString ListedSoFar(qint64 bytes) {
    constexpr qint64 kMB = 1000 * 1000;
    if (bytes < kMB) {
        return {};
    }
    return QStringLiteral(" %1 MB listed").arg(bytes / kMB);
}

} // namespace

// What a conversion thread shares with its run: the run to report to, cleared under the
// mutex when the run stops, so that a thread that goes on after that reports to no one.
struct ConversionRun::Converter {
    std::mutex mutex;
    ConversionRun* run = nullptr;
    LuaText result;

    // Has the run take `step` on its own thread, unless it has stopped.
    void tell(void (ConversionRun::*step)()) {
        const std::lock_guard lock(mutex);
        if (run) {
            QMetaObject::invokeMethod(run, step, Qt::QueuedConnection);
        }
    }

    // Has the run show how far the conversion has come, unless it has stopped.
    void tellPercent(int percent) {
        const std::lock_guard lock(mutex);
        if (run) {
            ConversionRun* to = run;
            QMetaObject::invokeMethod(
                to, [to, percent] { to->converting(percent); }, Qt::QueuedConnection);
        }
    }
};

ConversionRun::ConversionRun(frmGORSKWendle& window) : QObject(&window), window_(window) {}

ConversionRun::~ConversionRun() {
    if (converter_) {
        const std::lock_guard lock(converter_->mutex);
        converter_->run = nullptr;
    }
    if (lister_) {
        // Killed and reaped here, before the listing file it writes into is removed.
        lister_->disconnect(this);
        lister_->kill();
        lister_->waitForFinished(5000);
    }
}

void ConversionRun::start() {
    const QString typedInput = window_.inputPath();
    const QString typedOutput = window_.outputFolder();
    input_ = InFolder(window_.startFolder(), typedInput);
    outputFolder_ = InFolder(window_.startFolder(), typedOutput);
    const QString toolFolder = window_.toolFolder();
    Failure failure = CheckPaths(typedInput, typedOutput, window_.startFolder());
    if (!failure) {
        failure = CheckLister(toolFolder);
    }
    if (failure) {
        return finish(*failure);
    }

    window_.setRunning(true);
    phase_ = QStringLiteral("Undumping bytecode...");
    window_.setStatusText(phase_);
    listing_.emplace(ListingFile::Create());
    if (listing_->failure()) {
        return finish(*listing_->failure());
    }

    lister_ = new QProcess(this);
    // Started by its absolute path and given the chunk's: neither depends on the folder the
    // lister runs in, nor on the process's current folder.
    lister_->setProgram(QFileInfo(ListerPath(toolFolder)).absoluteFilePath());
    lister_->setArguments({QStringLiteral("-u"), input_});
    lister_->setWorkingDirectory(toolFolder);
    lister_->setStandardInputFile(QProcess::nullDevice());
    lister_->setStandardOutputFile(listing_->path(), QIODevice::Truncate);
#ifdef Q_OS_WIN
    lister_->setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    connect(lister_, &QProcess::finished, this, &ConversionRun::listerFinished);
    // How far the lister has come shows as the size of what it has listed.
    listingTimer_ = new QTimer(this);
    connect(listingTimer_, &QTimer::timeout, this, [this] {
        if (listing_ && lister_) {
            window_.setStatusText(phase_ + ListedSoFar(QFileInfo(listing_->path()).size()));
        }
    });
    listingTimer_->start(kProgressInterval);
    connect(lister_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A lister that started and then failed also finishes, and is judged there.
        if (error == QProcess::FailedToStart) {
            listerFailedToStart();
        }
    });
    lister_->start(QIODevice::ReadOnly);
}

void ConversionRun::listerFailedToStart() {
    finish(ListerStartFailure(StartReason(lister_->errorString())));
}

void ConversionRun::listerFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    const QByteArray errorOutput = lister_->readAllStandardError();
    lister_->deleteLater();
    lister_ = nullptr;
    listingTimer_->stop();
    if (Failure failure = ListerFailure(exitStatus, exitCode, errorOutput, input_)) {
        return finish(CauseFirst(*failure, input_));
    }

    phase_ = QStringLiteral("Decompiling...");
    window_.setStatusText(phase_);
    converter_ = std::make_shared<Converter>();
    converter_->run = this;
    ++threadsRunning;
    try {
        std::thread([converter = converter_, listingPath = listing_->path(), chunkPath = input_] {
            ListingText listing = ReadListing(listingPath);
            converter->tell(&ConversionRun::listingRead);
            ProgressMeter progress([&converter](int percent) { converter->tellPercent(percent); });
            LuaText lua = LuaOf(std::move(listing), chunkPath, progress);
            {
                const std::lock_guard lock(converter->mutex);
                converter->result = std::move(lua);
            }
            converter->tell(&ConversionRun::converted);
            --threadsRunning;
        }).detach();
    } catch (const std::system_error& error) {
        --threadsRunning;
        converter_.reset();
        finish(QStringLiteral("Error: cannot start the conversion: ") +
               QString::fromLocal8Bit(error.what()));
    }
}

void ConversionRun::listingRead() {
    // A listing runs to many times its chunk's size, and the temporary folder may be held in
    // memory: it goes as soon as it has been read, not after the conversion.
    listing_.reset();
}

void ConversionRun::converting(int percent) {
    if (converter_) {
        window_.setStatusText(phase_ + QStringLiteral(" %1%").arg(percent));
    }
}

void ConversionRun::converted() {
    LuaText lua;
    {
        const std::lock_guard lock(converter_->mutex);
        lua = std::move(converter_->result);
    }
    converter_.reset();
    listing_.reset();
    if (lua.failure) {
        return finish(*lua.failure);
    }
    // The fields were disabled throughout, so these are the paths that the user saw.
    if (Failure failure = WriteOutput(OutputPath(outputFolder_, input_), lua.text)) {
        return finish(*failure);
    }
    // Done only for a text that compiles back to the chunk's code, after the phase's own
    // text: the percent it showed last is no part of the outcome.
    finish(phase_ + (lua.warning ? *lua.warning : QStringLiteral("Done")));
}

void ConversionRun::finish(QString message) {
    listing_.reset();
    window_.setStatusText(message);
    emit ended();
}

int ConversionThreadsRunning() {
    return threadsRunning.load();
}

void RunConversion(frmGORSKWendle& window) {
    QEventLoop loop;
    QObject::connect(&window, &frmGORSKWendle::runEnded, &loop, &QEventLoop::quit);
    const QPointer<frmGORSKWendle> alive(&window);
    window.startRun();
    if (alive && alive->isRunning()) {
        loop.exec();
    }
}

} // namespace wendle
