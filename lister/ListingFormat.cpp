/*
 * Writes the pieces of a listing line as text: function addresses in hexadecimal, numbers with as
 * few digits as still give back the same double, stored number texts where they agree with their
 * value, and strings as escaped Lua literals. Each function appends to the caller's string through
 * a fixed stack buffer, using std::to_chars and std::from_chars.
 */
#include "lister/ListingFormat.h"

#include <array>
#include <charconv>
#include <cmath>

namespace wendle {

std::string functionAddress(std::uint64_t offset) {
    char digits[16];
    // Sixteen hex digits hold any 64-bit offset, so the buffer is large enough; to_chars writes
    // lowercase, so offset 255 becomes "0xff".
    const auto end = std::to_chars(std::begin(digits), std::end(digits), offset, 16).ptr;
    return "0x" + std::string(digits, end);
}

void appendNumber(std::string& out, double value) {
    char digits[32];
    auto end =
        std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::general, 16)
            .ptr;
    // Sixteen digits do not tell every double apart (0.1 + 0.2, 1 + 2^-52): a number whose
    // sixteen digits read back as another double gets the seventeen that always suffice.
    double readBack = 0;
    std::from_chars(std::begin(digits), end, readBack);
    // value == value is false only for NaN, which never reads back equal to itself and so keeps
    // its sixteen-digit form.
    if (readBack != value && value == value) {
        end = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::general,
                            17)
                  .ptr;
    }
    out.append(digits, end);
}

void appendStoredNumber(std::string& out, std::string_view stored, double value) {
    // Only a text that one of these three doubles prints as is kept, so a spelling such as "1.0"
    // or "+5" falls back to appendNumber's form ("1", "5").
    const double below = std::nextafter(value, -INFINITY);
    const double above = std::nextafter(value, INFINITY);
    for (const double candidate : {value, below, above}) {
        char digits[32];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), candidate,
                                       std::chars_format::general, 16)
                             .ptr;
        if (std::string_view(digits, static_cast<std::size_t>(end - digits)) == stored) {
            out += stored;
            return;
        }
    }
    appendNumber(out, value);
}

namespace {

// For each byte, how a Lua string literal writes it; empty where the byte stands for itself.
struct EscapeTable {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> size{};

    constexpr EscapeTable() {
        for (int b = 0; b < 256; ++b) {
            if (b < 32 || b == 127) {
                // A control byte becomes a backslash and three decimal digits: byte 1 is \001 and
                // byte 27 is \027. The named escapes below then overwrite some of these entries.
                text[b] = {'\\', char('0' + b / 100), char('0' + b / 10 % 10), char('0' + b % 10)};
                size[b] = 4;
            }
        }
        const auto named = [this](char byte, char letter) {
            text[static_cast<std::uint8_t>(byte)] = {'\\', letter};
            size[static_cast<std::uint8_t>(byte)] = 2;
        };
        named('\\', '\\');
        named('"', '"');
        named('\n', 'n');
        named('\r', 'r');
        named('\t', 't');
        named('\a', 'a');
        named('\b', 'b');
        named('\f', 'f');
        named('\v', 'v');
    }
};

constexpr EscapeTable kEscapes;

} // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t plain = 0; // start of the run of bytes that stand for themselves
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (kEscapes.size[b] != 0) {
            // The pending plain run is written before the escape so that bytes keep their order; a
            // quote in the text becomes \" here.
            out.append(text.data() + plain, i - plain);
            out.append(kEscapes.text[b].data(), kEscapes.size[b]);
            plain = i + 1;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

} // namespace wendle
