#include "frontend/ConversionSteps.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <QDir>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace wendle {

namespace {

// The system's temporary folder as the file system names it: TMPDIR, else /tmp (on Windows,
// what Qt finds there).
QByteArray TempFolder() {
#ifdef Q_OS_WIN
    return QFile::encodeName(QDir::tempPath());
#else
    QByteArray folder = qgetenv("TMPDIR");
    if (folder.isEmpty()) {
        folder = "/tmp";
    }
    if (!folder.endsWith('/')) {
        folder += '/';
    }
    return folder;
#endif
}

QByteArray RandomName() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name("wendle-");
    for (int i = 0; i < 12; ++i) {
        name += kLetters[QRandomGenerator::global()->bounded(int{sizeof kLetters - 1})];
    }
    return name + ".lbc";
}

// Creates `path` if and only if nothing of that name exists, link or otherwise, readable and
// writable by its owner alone. The reason it could not be created, or an empty text.
QString CreateExclusively(const QByteArray& path, bool& nameTaken) {
    nameTaken = false;
#ifdef Q_OS_WIN
    QFile file(QFile::decodeName(path));
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return {};
    }
    nameTaken = file.error() == QFileDevice::OpenError && QFile::exists(file.fileName());
    return file.errorString();
#else
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
#ifdef O_NOFOLLOW
    flags |= O_NOFOLLOW;
#endif
    int fd = -1;
    do {
        fd = ::open(path.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        nameTaken = errno == EEXIST;
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return {};
#endif
}

} // namespace

ListingFile ListingFile::Create() {
    const QByteArray folder = TempFolder();
    ListingFile listing;
    // A name that someone else holds is only ever a clash of random names (or a planted
    // file): another name is tried, a bounded number of times.
    QString reason;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = folder + RandomName();
        bool nameTaken = false;
        reason = CreateExclusively(path, nameTaken);
        if (reason.isEmpty()) {
            listing.nativePath_ = path;
            listing.path_ = QFile::decodeName(path);
            return listing;
        }
        if (!nameTaken) {
            break;
        }
    }
    listing.failure_ = QStringLiteral("Error: Temp file not created: ") + reason;
    return listing;
}

ListingFile::ListingFile(ListingFile&& other) noexcept
    : nativePath_(std::exchange(other.nativePath_, QByteArray())),
      path_(std::exchange(other.path_, QString())), failure_(std::move(other.failure_)) {}

ListingFile& ListingFile::operator=(ListingFile&& other) noexcept {
    if (this != &other) {
        remove();
        nativePath_ = std::exchange(other.nativePath_, QByteArray());
        path_ = std::exchange(other.path_, QString());
        failure_ = std::move(other.failure_);
    }
    return *this;
}

ListingFile::~ListingFile() {
    remove();
}

void ListingFile::remove() {
    if (nativePath_.isEmpty()) {
        return;
    }
#ifdef Q_OS_WIN
    QFile::remove(path_);
#else
    // By the bytes it was created with: a temporary folder whose name is not valid text in
    // the locale does not survive the trip through QString.
    ::unlink(nativePath_.constData());
#endif
    nativePath_.clear();
    path_.clear();
}

} // namespace wendle
