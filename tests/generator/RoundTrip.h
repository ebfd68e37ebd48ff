#pragma once

// One Lua 3.2 source through the decompiler's loop: compiled (plain or with -d), listed,
// decompiled, compiled again and listed again; the two listings must match. And the shrinking
// of a source that fails, to a small one that fails the same way.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wendle::gen {

enum class Trip {
    Passed,
    SourceRefused, // our compiler does not take the source itself: no test at all
    Refused,       // the decompiler refuses the listing the compiler made
    NoCompile,     // its output does not compile
    Differs,       // its output compiles to another listing
};

struct TripResult {
    Trip trip = Trip::Passed;
    // What kind of failure, without the names, numbers and strings of this program: two
    // failures with the same signature are taken for the same fault.
    std::string signature;
    std::string detail;  // the message, or the first difference
    std::string lua;     // the decompiled source
    std::string listing; // the listing of the source's chunk
    bool failed() const { return trip != Trip::Passed && trip != Trip::SourceRefused; }
};

TripResult RoundTrip(std::string_view source, bool debug);

// The smallest source found, by removing lines and then tokens (delta debugging), that still
// fails with `signature`. `tries` bounds the number of round trips.
std::string Shrink(std::string_view source, bool debug, const std::string& signature,
                   std::size_t tries = 4000);
// The same for any way of failing: the smallest source found for which `fails` still holds.
std::string ShrinkWhile(std::string_view source,
                        const std::function<bool(const std::string&)>& fails,
                        std::size_t tries = 4000);

} // namespace wendle::gen
