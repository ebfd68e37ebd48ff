// The MIME type that the package installs, read as a desktop reads it (the shared MIME
// database, here through Qt's reader of it): chunks are known by their name and by their
// first bytes, and other files are not taken for chunks.

#include <QByteArray>
#include <QFile>
#include <QMimeDatabase>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr const char* kChunkType = "application/x-lua32-chunk";

struct Case {
    const char* name;
    QByteArray bytes;
    bool chunk;
};

QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(WENDLE_FIXTURES_DIR "/chunks/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(MimeType, ChunksByNameAndBySignature) {
    const QByteArray level = Fixture("level.wdl");
    ASSERT_FALSE(level.isEmpty());
    const Case cases[] = {
        {"level.wdl", level, true},
        {"level-native.wdl", Fixture("level-native.wdl"), true},
        {"renamed.bin", level, true},                            // the signature alone
        {"no-extension", Fixture("functions.wdl"), true},        // the signature alone
        {"text.wdl", "a chunk in name only\n", true},            // the name alone
        {"older.bin", QByteArray("\x1bLua\x31\x00", 6), false},  // another Lua version
        {"notes.txt", "\x1bLua2 written as text\n", false},      // a name of another type
        {"almost.bin", QByteArray("\x1bLuB\x32\x00", 6), false}, // a wrong signature
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QMimeDatabase database;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath(QLatin1String(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(c.bytes), c.bytes.size());
        file.close();
        const QString found = database.mimeTypeForFile(file.fileName()).name();
        EXPECT_EQ(found == QLatin1String(kChunkType), c.chunk) << found.toStdString();
    }
}

TEST(MimeType, DescribedForFileManagers) {
    const QMimeType type = QMimeDatabase().mimeTypeForName(QLatin1String(kChunkType));
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type.comment(), QStringLiteral("Lua 3.2 chunk"));
    EXPECT_EQ(type.globPatterns(), QStringList{QStringLiteral("*.wdl")});
    EXPECT_EQ(type.iconName(), QStringLiteral("wendle-decompiler"));
}

} // namespace
