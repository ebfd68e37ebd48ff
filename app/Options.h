#pragma once

// What the command-line tools share in reading their options with CLI11: the complaints, in
// the words the tools have always used, about an option that is unknown, lacks its value or
// is given one it does not take.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace wendle {

// Parses `arguments` (the program's name first) with `app`, which must allow extras; the
// complaint about the command line, or an empty text when it can be used. `flags` are the
// long names of the options that take no value ("recursive"), for "--recursive=x".
std::string ParseOptions(CLI::App& app, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& flags);

// Whether an argument before any "--" is one of `spellings` ("--output="): an option given
// an empty value, which CLI11 would take the next argument for.
bool GivesEmptyValue(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& spellings);

} // namespace wendle
