#include "frontend/ChoiceSearch.h"

#include "compiler/Compiler.h"
#include "conversion/Decompiler.h"
#include "frontend/ChunkSlots.h"
#include "frontend/DecompileChunk.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace wendle {

namespace {

using chunkslots::FunctionSlots;
using chunkslots::Slot;

// Where two chunks first part: the function (by its place in the chunk, the order the reader
// gives) and the constant slot in it. Code that parts with every slot alike parts after the
// last; chunks that do not part at all give the end.
struct Parting {
    std::size_t function = SIZE_MAX;
    std::size_t slot = SIZE_MAX;

    auto operator<=>(const Parting&) const = default;
};

bool SameSlot(const Slot& a, const Slot& b) {
    return a.kind == b.kind && (a.kind != Slot::Kind::String || a.text == b.text);
}

Parting FirstParting(const std::vector<FunctionSlots>& want, std::string_view got) {
    const std::vector<FunctionSlots> have = chunkslots::ReadSlots(got);
    for (std::size_t f = 0; f < want.size(); ++f) {
        if (f >= have.size()) {
            return {f, 0};
        }
        const auto& a = want[f].slots;
        const auto& b = have[f].slots;
        const auto [one, two] = std::ranges::mismatch(a, b, SameSlot);
        const auto slot = static_cast<std::size_t>(one - a.begin());
        if (one != a.end() || two != b.end() || want[f].code != have[f].code) {
            return {f, slot};
        }
    }
    return {};
}

// How many decompilations a chunk of `size` bytes may cost, of the `tries` a small one may: a
// large one only a few, so that the search never costs much more than the conversion itself.
int TriesFor(std::size_t size, int tries) {
    constexpr std::size_t kSmall = std::size_t{64} << 10;
    if (size <= kSmall || tries <= 2) {
        return tries;
    }
    const auto most = static_cast<std::size_t>(tries);
    return static_cast<int>(std::clamp<std::size_t>(most * kSmall / size, 2, most));
}

} // namespace

std::optional<std::string> SearchChoices(std::string_view chunk, const std::string& name,
                                         std::string_view text, const std::string& sourceName,
                                         bool debug, std::string_view compiled, int tries,
                                         const DecompileChoices* made) {
    const std::vector<FunctionSlots> want = chunkslots::ReadSlots(chunk);
    if (want.empty()) {
        return std::nullopt;
    }
    CompileOptions options;
    options.debug = debug;
    // Decompiles and compiles with `choices`; the source when it gives the chunk's bytes,
    // else where it parts (none: no source, or none that compiles).
    struct Trial {
        std::optional<std::string> text;
        std::optional<Parting> parting;
        std::size_t hash = 0; // of the bytes it compiles to
    };
    auto attempt = [&](DecompileChoices& choices) {
        Trial trial;
        try {
            std::string other = DecompileChunks(chunk, name, chunk.size(), nullptr, &choices);
            const std::string again =
                CompileChunk(other, sourceName.empty() ? "=?" : sourceName, options);
            if (again == chunk) {
                trial.text = std::move(other);
            } else {
                trial.parting = FirstParting(want, again);
                trial.hash = std::hash<std::string>{}(again);
            }
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
        }
        return trial;
    };

    // The decompiler's own decisions, recorded: the output is the one that parts at `parting`.
    struct State {
        DecompileChoices choices;
        Parting parting;
        std::set<std::pair<std::uint32_t, std::uint32_t>> tried; // ordinal, alternative
    };
    std::vector<State> states(1);
    try {
        if (made != nullptr && made->overrides.empty()) {
            states[0].choices.made = made->made;
        } else if (DecompileChunks(chunk, name, chunk.size(), nullptr, &states[0].choices) !=
                   text) {
            return std::nullopt; // another decompilation's: its decisions are not these
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    states[0].parting = FirstParting(want, compiled);
    // The bytes of every output tried: a decision whose other way compiles to bytes seen
    // before changed nothing that counts, and is no base for another.
    std::unordered_set<std::size_t> seen{std::hash<std::string_view>{}(compiled)};
    if (states[0].parting.function >= want.size()) {
        return std::nullopt;
    }
    // The latest decision of `state`'s function where the bytes part, at or before the slot
    // where they do, that it has not taken another way yet, and a way not tried from it.
    auto candidate =
        [&](const State& state) -> std::optional<std::pair<std::size_t, std::uint32_t>> {
        // Bytes that part where the slots and code do not (the locals' entries or lines of a
        // -d chunk) name no function to search.
        if (state.parting.function >= want.size()) {
            return std::nullopt;
        }
        const std::string& function = want[state.parting.function].address;
        const std::vector<DecompileChoice>& points = state.choices.made;
        for (std::size_t i = points.size(); i-- > 0;) {
            const DecompileChoice& point = points[i];
            if (point.function != function ||
                point.slot > static_cast<std::int64_t>(state.parting.slot) ||
                state.choices.overrides.contains({point.function, point.ordinal})) {
                continue;
            }
            for (std::uint32_t way = 1; way < point.alternatives; ++way) {
                const std::uint32_t other = (point.taken + way) % point.alternatives;
                if (!state.tried.contains({point.ordinal, other})) {
                    return std::pair(i, other);
                }
            }
        }
        return std::nullopt;
    };
    // Best first: from the output that parts latest, the oldest of those that part alike, so
    // that one decision after another is tried before two together.
    for (tries = TriesFor(chunk.size(), tries); tries > 0; --tries) {
        std::size_t from = states.size();
        std::optional<std::pair<std::size_t, std::uint32_t>> pick;
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (from < states.size() && states[i].parting <= states[from].parting) {
                continue;
            }
            if (auto found = candidate(states[i])) {
                from = i;
                pick = found;
            }
        }
        if (!pick) {
            return std::nullopt;
        }
        const DecompileChoice point = states[from].choices.made[pick->first];
        states[from].tried.insert({point.ordinal, pick->second});
        State next;
        next.choices.overrides = states[from].choices.overrides;
        next.choices.overrides[{point.function, point.ordinal}] = pick->second;
        Trial trial = attempt(next.choices);
        if (trial.text) {
            return std::move(trial.text);
        }
        // An output that parts no sooner may need another decision with it.
        if (trial.parting && *trial.parting >= states[from].parting &&
            seen.insert(trial.hash).second) {
            next.parting = *trial.parting;
            states.push_back(std::move(next));
        }
    }
    return std::nullopt;
}

} // namespace wendle
