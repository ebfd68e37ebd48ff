#include "app/wdl2lua/Messages.h"

#include "frontend/NativePath.h"

#include <QStringList>

namespace wendle {

namespace {

void RemovePrefix(QString& message, QStringView prefix) {
    if (message.startsWith(prefix)) {
        message.remove(0, prefix.size());
    }
}

// Removes the one place where `message` names the file as `name`; false when it does not.
bool RemoveName(QString& message, const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    if (message.endsWith(QStringLiteral(" in ") + name)) {
        message.chop(name.size() + 4);
        return true;
    }
    if (message.startsWith(name + u' ')) {
        message.remove(0, name.size() + 1);
        RemovePrefix(message, u"is "); // "@a.wdl is not a Lua binary file"
        return true;
    }
    const QString inside = u' ' + name + u':';
    if (const qsizetype at = message.indexOf(inside); at >= 0) {
        message.replace(at, inside.size(), QStringLiteral(":"));
        return true;
    }
    return false;
}

} // namespace

QString BriefMessage(QString message, const QString& input, const QString& listed) {
    RemovePrefix(message, u"Error: ");
    RemovePrefix(message, u"luac32: ");
    // The lister names a chunk "@" + the path it was given; the steps name the path itself.
    for (const QString& name : {u'@' + listed, listed, input}) {
        if (RemoveName(message, name)) {
            break;
        }
    }
    return message;
}

QString FailureLine(const QString& input, const QString& message) {
    return ShownPath(input + QStringLiteral(": ") + message);
}

} // namespace wendle
