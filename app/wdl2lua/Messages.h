#pragma once

// How wdl2lua tells a failed conversion: one line "PATH: MESSAGE", where MESSAGE is the
// window's message for the same failure made brief for a line that already names the file.

#include <string>

namespace wendle {

// The window's `message` for a conversion of `input` whose chunk the lister was handed as
// `listed`, as the line after "INPUT: " tells it (see steps::BriefMessage).
[[nodiscard]] std::string BriefMessage(std::string message, const std::string& input,
                                       const std::string& listed);

// The whole line for `input` and its brief `message`, control characters escaped (see
// ShownPath), without its line end.
[[nodiscard]] std::string FailureLine(const std::string& input, const std::string& message);

} // namespace wendle
