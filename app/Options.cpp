#include "app/Options.h"

#include <algorithm>

namespace wendle {

namespace {

// The unknown options among the arguments CLI11 left over: a long one by its name, a cluster
// of short ones letter by letter, as "Unknown option 'x'." or "Unknown options: x, y.".
std::string UnknownOptions(const std::vector<std::string>& remaining) {
    std::vector<std::string> names;
    for (const std::string& argument : remaining) {
        if (argument == "--" || argument.size() < 2 || argument.front() != '-') {
            continue;
        }
        if (argument.starts_with("--")) {
            names.push_back(argument.substr(2, argument.find('=') - 2));
        } else {
            for (const char letter : argument.substr(1)) {
                names.emplace_back(1, letter);
            }
        }
    }
    if (names.empty()) {
        return {};
    }
    if (names.size() == 1) {
        return "Unknown option '" + names.front() + "'.";
    }
    std::string text = "Unknown options: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return text + ".";
}

} // namespace

bool GivesEmptyValue(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& spellings) {
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        if (std::find(spellings.begin(), spellings.end(), arguments[i]) != spellings.end()) {
            return true;
        }
    }
    return false;
}

std::string ParseOptions(CLI::App& app, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& flags) {
    // A value given to an option that takes none ("--recursive=x") is refused, where CLI11
    // would read it as the flag's own setting.
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string& argument = arguments[i];
        const std::size_t equals = argument.find('=');
        if (argument.starts_with("--") && equals != std::string::npos &&
            std::find(flags.begin(), flags.end(), argument.substr(2, equals - 2)) != flags.end()) {
            return "Unexpected value after '" + argument.substr(0, equals) + "'.";
        }
    }
    // CLI11 reads the arguments from the last to the first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch&) {
        // Only an option that ends the command line lacks its value: the next argument,
        // whatever it is, would be its value.
        return "Missing value after '" + arguments.back() + "'.";
    } catch (const CLI::ParseError& error) {
        return error.what();
    }
    return UnknownOptions(app.remaining());
}

} // namespace wendle
