#include "frontend/RunConversion.h"

#include "frontend/ConversionSteps.h"
#include "frontend/frmGORSKWendle.h"

#include <QDir>
#include <QPointer>

namespace wendle {

void RunConversion(frmGORSKWendle& window) {
    const QString toolFolder = window.toolFolder();
    Failure failure = CheckPaths(window.inputPath(), window.outputFolder());
    if (!failure) {
        failure = CheckLister(toolFolder);
    }
    if (failure) {
        window.setStatusText(*failure);
        return;
    }

    window.setGoEnabled(false);
    window.setStatusText(QStringLiteral("Undumping bytecode..."));
    auto stopWith = [&window](const QString& message) {
        window.setStatusText(message);
        window.setGoEnabled(true);
    };

    // The tool folder stays current after the run, so that relative paths typed later are
    // checked where the lister, which runs there, resolves them.
    QDir::setCurrent(toolFolder);
    const QString listingPath = ToolFile(toolFolder, u"temp.lbc");
    if (Failure listerFailure = RunLister(toolFolder, window.inputPath(), listingPath)) {
        return stopWith(*listerFailure);
    }
    const ListingText listing = ReadListing(listingPath);
    if (listing.failure) {
        return stopWith(*listing.failure);
    }

    window.setStatusText(QStringLiteral("Decompiling..."));
    const QPointer<frmGORSKWendle> alive(&window);
    window.processPendingEvents();
    if (!alive) {
        return;
    }
    const LuaText lua = ConvertListing(listing.bytes);
    if (lua.failure) {
        return stopWith(*lua.failure);
    }
    // Read again: the paths may have been edited while events were processed.
    const QString outputPath = OutputPath(window.outputFolder(), window.inputPath());
    if (Failure writeFailure = WriteOutput(outputPath, lua.text)) {
        return stopWith(*writeFailure);
    }
    stopWith(window.statusText() + QStringLiteral("Done"));
}

} // namespace wendle
