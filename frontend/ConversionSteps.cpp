// The window's conversion steps: each one is the standard-library step of steps/, with the
// window's QString paths handed over as the file system's bytes (see NativePath.h) and the
// message handed back as text that keeps those bytes.

#include "frontend/ConversionSteps.h"

#include "frontend/NativePath.h"
#include "frontend/PathsInFolder.h"
#include "steps/ConversionSteps.h"

namespace wendle {

namespace {

// Converts a window path to the file system's bytes through NativeFromPath. The copy takes an
// explicit size, so bytes after an embedded NUL are kept.
std::string Bytes(const QString& path) {
    const QByteArray bytes = NativeFromPath(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The reverse of Bytes: the size is passed explicitly, so PathFromNative sees every byte, NULs
// included.
QString Text(std::string_view bytes) {
    return PathFromNative(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Maps the steps layer's optional byte message onto the window's Failure. A success stays empty;
// otherwise the message bytes become text through Text, so bytes of a path named in the message
// survive.
Failure Message(const steps::Failure& failure) {
    if (!failure) {
        return std::nullopt;
    }
    return Text(*failure);
}

} // namespace

// This is '/' on every platform, not the native separator, matching the fixed tool locations.
QChar PathSeparator() {
    return u'/';
}

// The view is turned into a QString first, because Bytes takes a QString.
QString ToolFile(const QString& folder, QStringView relative) {
    return Text(steps::ToolFile(Bytes(folder), Bytes(relative.toString())));
}

QString ListerLocation() {
    return Text(steps::ListerLocation());
}

QString ListerPath(const QString& toolFolder) {
    return Text(steps::ListerPath(Bytes(toolFolder)));
}

QString NamePart(const QString& path) {
    return Text(steps::NamePart(Bytes(path)));
}

bool FileExists(const QString& path) {
    return steps::FileExists(Bytes(path));
}

bool FolderExists(const QString& path) {
    return steps::FolderExists(Bytes(path));
}

Failure CheckInput(const QString& inputPath) {
    return Message(steps::CheckInput(Bytes(inputPath)));
}

Failure CheckPaths(const QString& inputPath, const QString& outputFolder,
                   const QString& baseFolder) {
    return Message(steps::CheckPaths(Bytes(inputPath), Bytes(outputFolder), Bytes(baseFolder)));
}

// The two-path form hands steps::CheckPaths an empty base folder, which arrives as an empty byte
// string.
Failure CheckPaths(const QString& inputPath, const QString& outputFolder) {
    return CheckPaths(inputPath, outputFolder, QString());
}

Failure CheckLister(const QString& toolFolder) {
    return Message(steps::CheckLister(Bytes(toolFolder)));
}

QString InFolder(const QString& folder, const QString& path) {
    return Text(steps::InFolder(Bytes(folder), Bytes(path)));
}

Failure ShellAndWait(const QString& lister, const QString& inputPath, const QString& wDir,
                     const QString& listingPath) {
    return Message(
        steps::ShellAndWait(Bytes(lister), Bytes(inputPath), Bytes(wDir), Bytes(listingPath)));
}

QString ListerStartFailure(const QString& reason) {
    return Text(steps::ListerStartFailure(Bytes(reason)));
}

// Only QProcess::CrashExit counts as a crash. The standard error bytes go over unchanged, not
// through NativeFromPath, and the step reads them as local 8-bit text.
Failure ListerFailure(QProcess::ExitStatus exitStatus, int exitCode,
                      const QByteArray& standardError, const QString& listed) {
    return Message(steps::ListerFailure(
        exitStatus == QProcess::CrashExit, exitCode,
        std::string_view(standardError.constData(), static_cast<std::size_t>(standardError.size())),
        Bytes(listed)));
}

QString CauseFirst(const QString& message, const QString& listed) {
    return Text(steps::CauseFirst(Bytes(message), Bytes(listed)));
}

void StopListers() {
    steps::StopListers();
}

// The path and the failure are converted to QString once here and kept, so path() and failure()
// can return references without converting on each call.
ListingFile ListingFile::Create() {
    ListingFile listing;
    listing.file_ = std::make_unique<steps::ListingFile>(steps::ListingFile::Create());
    listing.path_ = Text(listing.file_->path());
    listing.failure_ = Message(listing.file_->failure());
    return listing;
}

// The move operations and destructor are defaulted here rather than in the header because the
// unique_ptr needs steps::ListingFile complete in order to destroy it.
ListingFile::ListingFile(ListingFile&& other) noexcept = default;
ListingFile& ListingFile::operator=(ListingFile&& other) noexcept = default;
ListingFile::~ListingFile() = default;

// file_ is null in a moved-from object, so it is checked first. path_ is cleared in either case,
// so path() reads empty afterwards.
void ListingFile::remove() {
    if (file_) {
        file_->remove();
    }
    path_.clear();
}

Failure RunLister(const QString& toolFolder, const QString& inputPath, const QString& listingPath) {
    return Message(steps::RunLister(Bytes(toolFolder), Bytes(inputPath), Bytes(listingPath)));
}

// The listing bytes are moved out unchanged; only the failure message is converted.
ListingText ReadListing(const QString& listingPath) {
    steps::ListingText listing = steps::ReadListing(Bytes(listingPath));
    return {std::move(listing.bytes), Message(listing.failure)};
}

Failure CheckListing(std::string_view bytes) {
    return Message(steps::CheckListing(bytes));
}

// The tables, meter and chunk bytes pass through untouched. The failure and the warning are
// converted separately, and either may be empty.
LuaText ConvertListing(std::string_view listingBytes, const ConstantTables* tables,
                       ProgressMeter* progress, std::string_view chunk) {
    steps::LuaText lua = steps::ConvertListing(listingBytes, tables, progress, chunk);
    return {std::move(lua.text), Message(lua.failure), Message(lua.warning)};
}

QString OutputPath(const QString& outputFolder, const QString& inputPath) {
    return Text(steps::OutputPath(Bytes(outputFolder), Bytes(inputPath)));
}

// Only the path is converted; the text is written as the bytes given.
Failure WriteOutput(const QString& outputPath, std::string_view text) {
    return Message(steps::WriteOutput(Bytes(outputPath), text));
}

} // namespace wendle
