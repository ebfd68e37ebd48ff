#pragma once

// Lowers one of the process's resource limits for the life of a scope, so that a test can
// make a write fail part way (as a full disk would, root included) or an allocation fail.

#include <csignal>
#include <sys/resource.h>

namespace wendle::testing {

class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t softLimit) : resource_(resource) {
        getrlimit(resource_, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = softLimit;
        if (resource_ == RLIMIT_FSIZE) {
            // A write past the limit raises SIGXFSZ, which would end the test; ignored, the
            // write fails with EFBIG instead, which is what the code under test must report.
            previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        }
        setrlimit(resource_, &lowered);
    }
    ~ScopedLimit() {
        setrlimit(resource_, &saved_);
        if (resource_ == RLIMIT_FSIZE) {
            std::signal(SIGXFSZ, previousHandler_);
        }
    }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    int resource_;
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace wendle::testing
