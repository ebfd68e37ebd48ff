#pragma once

// Runs a program as an ordinary user, for tests of what a user may not do (replace a
// read-only file): root may write anything, so a test run as root starts the program as the
// user "nobody" instead, in a forked child that gives up root before it runs the program.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wendle::testing {

class OrdinaryUser {
public:
    OrdinaryUser() {
        if (::geteuid() != 0) {
            uid_ = ::geteuid();
            gid_ = ::getegid();
            return;
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) {
            why_ = "running as root, and there is no user \"nobody\" to run as";
            return;
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        drop_ = true;
    }

    // Empty when programs can be run as an ordinary user; else why not, for the skip.
    const std::string& whyNot() const { return why_; }

    // Makes `path` the user's own (when the test runs as root), so that the user may work in
    // the folder the test prepared.
    bool own(const QString& path) const {
        return !drop_ || ::chown(QFile::encodeName(path).constData(), uid_, gid_) == 0;
    }

    // Has `process` start its program as the user; `alsoInChild` runs in the child first.
    void runAs(QProcess& process, std::function<void()> alsoInChild = {}) const {
        const bool drop = drop_;
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        process.setChildProcessModifier([=] {
            if (alsoInChild) {
                alsoInChild();
            }
            if (drop &&
                (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
                ::_exit(125);
            }
        });
    }

private:
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool drop_ = false;
    std::string why_;
};

} // namespace wendle::testing
