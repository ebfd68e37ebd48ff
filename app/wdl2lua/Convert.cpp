#include "app/wdl2lua/Convert.h"

#include <QDir>

namespace wendle {

namespace {

ListingText ListChunk(const QString& input, const QString& toolFolder) {
    // A listing file of this conversion's own, so that conversions running at once, in this
    // batch, another batch or the window, never read each other's listing; it is removed
    // when this function returns.
    ListingFile listingFile = ListingFile::Create();
    if (listingFile.failure()) {
        return {{}, listingFile.failure()};
    }
    // The lister runs in the tool folder, so a relative input is handed over joined to the
    // current folder, and otherwise as given: the lister's messages name the path it got.
    if (Failure failure =
            RunLister(toolFolder, QDir::current().filePath(input), listingFile.path())) {
        return {{}, failure};
    }
    return ReadListing(listingFile.path());
}

} // namespace

LuaText MakeLua(const Conversion& conversion, const QString& toolFolder, bool listings) {
    if (conversion.failure) {
        return {{}, conversion.failure};
    }
    // A folder still to be made is checked once there is something to write into it.
    Failure failure = conversion.makesOutputFolder
                          ? CheckInput(conversion.input)
                          : CheckPaths(conversion.input, conversion.outputFolder);
    if (!failure && !listings) {
        failure = CheckLister(toolFolder);
    }
    if (failure) {
        return {{}, failure};
    }
    const ListingText listing =
        listings ? ReadListing(conversion.input) : ListChunk(conversion.input, toolFolder);
    if (listing.failure) {
        return {{}, listing.failure};
    }
    return ConvertListing(listing.bytes);
}

Failure ConvertToFile(const Conversion& conversion, const QString& toolFolder, bool listings) {
    const LuaText lua = MakeLua(conversion, toolFolder, listings);
    if (lua.failure) {
        return lua.failure;
    }
    if (conversion.makesOutputFolder) {
        // Made only now, so that a batch in which nothing converts leaves no new folder behind.
        // Conversions that run at once may all make it: making an existing folder succeeds.
        // When it cannot be made, the check reports it missing, as the window would.
        if (!FolderExists(conversion.outputFolder)) {
            QDir().mkpath(conversion.outputFolder);
        }
        if (Failure failure = CheckPaths(conversion.input, conversion.outputFolder)) {
            return failure;
        }
    }
    return WriteOutput(conversion.outputPath, lua.text);
}

} // namespace wendle
