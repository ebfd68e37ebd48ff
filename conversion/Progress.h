#pragma once

// How far a long conversion has come, in whole percent, for someone who waits on it: the
// window's status, wdl2lua's progress line on a terminal. The work counts in units of its own
// (listing lines read, instructions decompiled); the run that watches it splits the whole into
// stages, each a share of the hundred, and the meter tells each percent reached once, rising
// only. Work that nobody watches holds no meter and pays one null test every few thousand
// instructions.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace wendle {

class ProgressMeter {
public:
    // `report` is called on the working thread with 0 to 100, each time the percent grows.
    explicit ProgressMeter(std::function<void(int)> report) : report_(std::move(report)) {}

    // The next stage: it takes the whole from `from` to `to` percent, over `units` units of
    // work (0: the stage tells only its start). The counts of the stage before are dropped.
    void stage(int from, int to, std::uint64_t units) {
        from_ = from;
        to_ = std::max(from, to);
        units_ = units;
        read_ = base_ = part_ = done_ = 0;
        tell(from);
    }

    // How many listing lines have been read in this stage.
    void read(std::uint64_t lines) {
        read_ = lines;
        update();
    }
    // A function of `instructions` instructions is about to be decompiled: the one before it
    // is done. A function may be decompiled more than once; it counts once.
    void function(std::uint64_t instructions) {
        base_ += part_;
        part_ = instructions;
        done_ = 0;
        update();
    }
    // The function being decompiled has reached instruction `index`.
    void within(std::uint64_t index) {
        done_ = std::min(index, part_);
        update();
    }

    // How often the decompiler's walk looks at its meter: every kTick steps.
    static constexpr std::uint32_t kTick = 4096;

private:
    void update() {
        if (units_ == 0) {
            return;
        }
        const std::uint64_t done = std::min(units_, read_ + base_ + done_);
        const auto span = static_cast<std::uint64_t>(to_ - from_);
        tell(from_ + static_cast<int>(span * done / units_));
    }
    void tell(int percent) {
        percent = std::clamp(percent, 0, 100);
        if (percent > told_) {
            told_ = percent;
            report_(percent);
        }
    }

    std::function<void(int)> report_;
    int from_ = 0;
    int to_ = 0;
    std::uint64_t units_ = 0;
    std::uint64_t read_ = 0; // listing lines read
    std::uint64_t base_ = 0; // instructions of the functions decompiled before this one
    std::uint64_t part_ = 0; // instructions of the function being decompiled
    std::uint64_t done_ = 0; // of those, how far the walk has come
    int told_ = -1;
};

} // namespace wendle
