#pragma once

// Paths typed relative to a folder of the caller's choosing rather than to the process's
// current folder: the window resolves the paths of a run against the folder it was started
// from, however the current folder changes.

#include "frontend/ConversionSteps.h"

#include <QString>

namespace wendle {

// `path` as it is looked up: a relative path joined to `folder` with a separator, anything
// else as it is. Nothing is cleaned ("x.wdl/" and "*.wdl" stay what they are), an empty
// path stays empty, and an empty folder (the current one) leaves the path as it is.
[[nodiscard]] QString InFolder(const QString& folder, const QString& path);

// CheckPaths, with each path looked up as InFolder(baseFolder, path); a message names the
// path as given ("in/gone.wdl not found"). The two-path CheckPaths is this one with the
// current folder (an empty baseFolder).
[[nodiscard]] Failure CheckPaths(const QString& inputPath, const QString& outputFolder,
                                 const QString& baseFolder);

} // namespace wendle
