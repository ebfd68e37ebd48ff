#include "frontend/ConversionSteps.h"

#include <QSaveFile>

namespace wendle {

Failure WriteOutput(const QString& outputPath, std::string_view text) {
    // QSaveFile writes beside the target and renames over it only on commit(), so a failure
    // at any point keeps the earlier file; an uncommitted QSaveFile removes its own temporary.
    QSaveFile file(outputPath);
    const auto size = static_cast<qint64>(text.size());
    if (file.open(QIODevice::WriteOnly) && file.write(text.data(), size) == size && file.commit()) {
        return std::nullopt;
    }
    return QStringLiteral("Error: cannot write %1: %2").arg(outputPath, file.errorString());
}

} // namespace wendle
