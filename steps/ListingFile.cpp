#include "steps/ConversionSteps.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace wendle::steps {

namespace {

// The system's temporary folder: TMPDIR, else /tmp, ending in "/".
std::string TempFolder() {
    const char* set = std::getenv("TMPDIR");
    std::string folder = set != nullptr && *set != '\0' ? set : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string RandomName() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string name = "wendle-";
    for (int i = 0; i < 12; ++i) {
        name += kLetters[pick(random)];
    }
    return name + ".lbc";
}

// Creates `path` if and only if nothing of that name exists, link or otherwise, readable and
// writable by its owner alone. 0, or the system's error number.
int CreateExclusively(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

} // namespace

ListingFile ListingFile::Create() {
    const std::string folder = TempFolder();
    ListingFile listing;
    // A name that someone else holds is only ever a clash of random names (or a planted
    // file): another name is tried, a bounded number of times.
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = folder + RandomName();
        error = CreateExclusively(path);
        if (error == 0) {
            listing.path_ = std::move(path);
            return listing;
        }
        if (error != EEXIST) {
            break;
        }
    }
    listing.failure_ = "Error: Temp file not created: " + SystemReason(error);
    return listing;
}

ListingFile::ListingFile(ListingFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string())), failure_(std::move(other.failure_)) {}

ListingFile& ListingFile::operator=(ListingFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, std::string());
        failure_ = std::move(other.failure_);
    }
    return *this;
}

ListingFile::~ListingFile() {
    remove();
}

void ListingFile::remove() {
    if (path_.empty()) {
        return;
    }
    ::unlink(path_.c_str());
    path_.clear();
}

} // namespace wendle::steps
