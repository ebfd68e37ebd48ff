// The run's private listing file and the messages of a lister that has ended, which the
// window and wdl2lua share.

#include "frontend/ConversionSteps.h"
#include "tests/support/TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace wendle::testing {
namespace {

// Points TMPDIR somewhere else for the life of a scope.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const QByteArray& folder)
        : had_(qEnvironmentVariableIsSet("TMPDIR")), saved_(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", folder);
    }
    ~ScopedTempFolder() {
        if (had_) {
            qputenv("TMPDIR", saved_);
        } else {
            qunsetenv("TMPDIR");
        }
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

private:
    bool had_;
    QByteArray saved_;
};

// Both listing files exist at once to show that each Create gives a name of its own; the inner
// scope ends both lifetimes, so the check after it sees whether destruction removed them.
TEST(ListingFile, IsANewEmptyFileOfItsOwnerAloneInTheTemporaryFolderUntilDestroyed) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const ScopedTempFolder pointed(QFile::encodeName(temp.path()));
    QString path;
    {
        const ListingFile first = ListingFile::Create();
        const ListingFile second = ListingFile::Create();
        ASSERT_EQ(first.failure(), std::nullopt);
        path = first.path();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
        EXPECT_NE(second.path(), path);
        struct stat status {};
        // lstat does not follow a symbolic link, so S_ISREG below holds only if the name itself is
        // a regular file.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // Masking with 0777 drops the file-type bits from st_mode, leaving the permissions: read
        // and write for the owner alone.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(status.st_size, 0);
        // Exactly two files, one for each live object, and nothing else left in the folder.
        EXPECT_EQ(FilesBelow(temp.path()).size(), 2);
    }
    EXPECT_EQ(FilesBelow(temp.path()), QStringList());
}

// Ownership ends three ways here: by move construction, by an early remove() followed by a move,
// and by move assignment over a live object.
TEST(ListingFile, IsRemovedOnceWhetherMovedOrRemovedEarly) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const ScopedTempFolder pointed(QFile::encodeName(temp.path()));

    ListingFile moved = ListingFile::Create();
    const QString path = moved.path();
    {
        const ListingFile owner = std::move(moved);
        EXPECT_EQ(owner.path(), path);
        // The moved-from object keeps an empty path, which is what stops its destructor from
        // removing the file the new owner holds.
        EXPECT_TRUE(moved.path().isEmpty());
        EXPECT_TRUE(QFile::exists(path)) << "the moved-from object must not remove it";
    }
    EXPECT_FALSE(QFile::exists(path));

    ListingFile early = ListingFile::Create();
    const QString earlyPath = early.path();
    early.remove();
    EXPECT_FALSE(QFile::exists(earlyPath));
    // A file that another run creates later under that name is not this object's to remove.
    ASSERT_TRUE(WriteFile(earlyPath, "someone else's"));
    { ListingFile gone = std::move(early); }
    // After remove(), the object no longer claims the name, so destroying its moved-to owner
    // leaves the file written later at that name in place.
    EXPECT_TRUE(QFile::exists(earlyPath));

    ListingFile target = ListingFile::Create();
    const QString replaced = target.path();
    // Move assignment removes the file the target held before it takes the new one.
    target = ListingFile::Create();
    EXPECT_FALSE(QFile::exists(replaced)) << "assigning over a listing file removes the old one";
    EXPECT_TRUE(QFile::exists(target.path()));
}

// With TMPDIR naming a missing path or a plain file, Create reports the system's reason after a
// fixed prefix and leaves the path empty.
TEST(ListingFile, TellsWhyItCouldNotBeCreated) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString aFile = temp.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFile(aFile, "x"));
    // Root may write anywhere, so the folders that refuse are ones no one can write into.
    const struct {
        QByteArray folder;
        QString reason;
    } cases[] = {
        {QFile::encodeName(temp.filePath(QStringLiteral("missing"))),
         QStringLiteral("No such file or directory")},
        {QFile::encodeName(aFile), QStringLiteral("Not a directory")},
    };
    // Each case's ScopedTempFolder lives for one iteration, so TMPDIR is put back before the next
    // case points it elsewhere.
    for (const auto& c : cases) {
        const ScopedTempFolder pointed(c.folder);
        const ListingFile listing = ListingFile::Create();
        EXPECT_EQ(listing.failure(), QStringLiteral("Error: Temp file not created: ") + c.reason)
            << c.folder.toStdString();
        EXPECT_TRUE(listing.path().isEmpty());
    }
}

// The names in `folder`, read by its bytes: Qt's own listing cannot enter a folder whose
// name is not valid UTF-8.
std::vector<std::string> NamesIn(const QByteArray& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty vector, the same result as an empty folder.
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

TEST(ListingFile, KeepsATemporaryFolderWhoseNameIsNoValidText) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // The lone 0xe9 byte makes the folder name invalid UTF-8, so it is built and read as raw
    // bytes.
    const QByteArray folder = QFile::encodeName(temp.path()) + "/caf\xe9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    const ScopedTempFolder pointed(folder);
    {
        const ListingFile listing = ListingFile::Create();
        ASSERT_EQ(listing.failure(), std::nullopt);
        // One name while the listing file lives; the check after the scope expects none once it is
        // destroyed.
        EXPECT_EQ(NamesIn(folder).size(), 1u);
    }
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>());
    ::rmdir(folder.constData());
}

// A normal exit with status 0 gives no failure, whatever the error output says. Otherwise the
// first line holding non-blank text is used, without its CR, after "Error: ". For example, "\n
// \r\nluac32: bad chunk\r\n" gives "Error: luac32: bad chunk". When there is no such line, the
// message names the lister and its status, or says it crashed.
TEST(ListerFailure, GivesTheMessageOfEachWayTheListerEnds) {
    const struct {
        const char* name;
        QProcess::ExitStatus status;
        int code;
        QByteArray err;
        Failure expected;
    } cases[] = {
        {"success", QProcess::NormalExit, 0, "", std::nullopt},
        {"success with chatter", QProcess::NormalExit, 0, "note\n", std::nullopt},
        {"first line with text", QProcess::NormalExit, 1, "\n  \r\nluac32: bad chunk\r\nmore\n",
         QStringLiteral("Error: luac32: bad chunk")},
        {"no line end", QProcess::NormalExit, 1, "luac32: cut",
         QStringLiteral("Error: luac32: cut")},
        {"silent status", QProcess::NormalExit, 3, "",
         QStringLiteral("Error: ") + ListerLocation() + QStringLiteral(" ended with status 3")},
        {"blank lines only", QProcess::NormalExit, 2, "\n \n",
         QStringLiteral("Error: ") + ListerLocation() + QStringLiteral(" ended with status 2")},
        {"silent crash", QProcess::CrashExit, 0, "",
         QStringLiteral("Error: ") + ListerLocation() + QStringLiteral(" crashed")},
        {"crash that spoke", QProcess::CrashExit, 0, "out of memory\n",
         QStringLiteral("Error: out of memory")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListerFailure(c.status, c.code, c.err), c.expected) << c.name;
    }
    // A lister that never started is reported with the reason passed in, after the lister's
    // location.
    EXPECT_EQ(ListerStartFailure(QStringLiteral("No such file or directory")),
              QStringLiteral("Error: cannot start ") + ListerLocation() +
                  QStringLiteral(": No such file or directory"));
}

} // namespace
} // namespace wendle::testing
