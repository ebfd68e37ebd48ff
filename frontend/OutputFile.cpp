#include "frontend/ConversionSteps.h"

#include <QSaveFile>

namespace wendle {

Failure WriteOutput(const QString& outputPath, std::string_view text) {
    // QSaveFile writes beside the target and renames over it only on commit(), so a failure
    // at any point keeps the earlier file; an uncommitted QSaveFile removes its own temporary.
    // Unbuffered, because commit() does not report a failure of its final flush of buffered
    // bytes, and would rename a cut-off file into place.
    QSaveFile file(outputPath);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const char* next = text.data();
    auto left = static_cast<qint64>(text.size());
    while (written && left > 0) {
        const qint64 count = file.write(next, left);
        written = count > 0;
        next += written ? count : 0;
        left -= written ? count : 0;
    }
    if (written && file.commit()) {
        return std::nullopt;
    }
    return QStringLiteral("Error: cannot write %1: %2").arg(outputPath, file.errorString());
}

} // namespace wendle
