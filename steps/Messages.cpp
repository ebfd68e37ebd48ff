#include "steps/ConversionSteps.h"

namespace wendle::steps {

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
    if (message.ends_with(": " + name)) { // a cause told first: "not a Lua 3.2 chunk: a.wdl"
        message.resize(message.size() - name.size() - 2);
        return true;
    }
    return false;
}

// BriefMessage, and whether the message named the file at all.
std::string Brief(std::string message, const std::string& input, const std::string& listed,
                  bool& named) {
    RemovePrefix(message, "Error: ");
    RemovePrefix(message, "luac32: ");
    // The lister names a chunk "@" + the path it was given; the steps name the path itself. A
    // name holding control characters shows escaped in the lister's words.
    named = false;
    for (const std::string& name : {'@' + listed, listed, input, '@' + ShownPath(listed),
                                    ShownPath(listed), ShownPath(input)}) {
        if (RemoveName(message, name)) {
            named = true;
            break;
        }
    }
    // The lister's words for a file that holds no chunk, in the words of this tool.
    if (message == "not a Lua binary file") {
        message = "not a Lua 3.2 chunk";
    }
    return message;
}

} // namespace

std::string BriefMessage(std::string message, const std::string& input, const std::string& listed) {
    bool named = false;
    return Brief(std::move(message), input, listed, named);
}

std::string CauseFirst(const std::string& message, const std::string& listed) {
    bool named = false;
    std::string cause = Brief(message, listed, listed, named);
    if (!named) {
        return message; // the words of a lister that names no chunk, as they are
    }
    return "Error: " + cause + ": " + ShownPath(NamePart(listed));
}

} // namespace wendle::steps
