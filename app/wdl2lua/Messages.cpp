#include "app/wdl2lua/Messages.h"

#include "steps/ConversionSteps.h"

namespace wendle {

namespace {

void RemovePrefix(std::string& message, std::string_view prefix) {
    if (message.starts_with(prefix)) {
        message.erase(0, prefix.size());
    }
}

// Removes the one place where `message` names the file as `name`; false when it does not.
bool RemoveName(std::string& message, const std::string& name) {
    if (name.empty()) {
        return false;
    }
    if (message.ends_with(" in " + name)) {
        message.resize(message.size() - name.size() - 4);
        return true;
    }
    if (message.starts_with(name + ' ')) {
        message.erase(0, name.size() + 1);
        RemovePrefix(message, "is "); // "@a.wdl is not a Lua binary file"
        return true;
    }
    const std::string inside = ' ' + name + ':';
    if (const std::size_t at = message.find(inside); at != std::string::npos) {
        message.replace(at, inside.size(), ":");
        return true;
    }
    return false;
}

} // namespace

std::string BriefMessage(std::string message, const std::string& input, const std::string& listed) {
    RemovePrefix(message, "Error: ");
    RemovePrefix(message, "luac32: ");
    // The lister names a chunk "@" + the path it was given; the steps name the path itself.
    // A name holding control characters shows escaped in the lister's words.
    for (const std::string& name : {'@' + listed, listed, input, '@' + steps::ShownPath(listed),
                                    steps::ShownPath(listed), steps::ShownPath(input)}) {
        if (RemoveName(message, name)) {
            break;
        }
    }
    return message;
}

std::string FailureLine(const std::string& input, const std::string& message) {
    return steps::ShownPath(input + ": " + message);
}

} // namespace wendle
