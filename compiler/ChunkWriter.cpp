/*
 * Writes compiled functions as chunk bytes: 4-byte big-endian longs, NUL-ended strings whose
 * length counts the NUL, and numbers either as native doubles or as short decimal text. RecordSize
 * adds up a record's exact size with the same formatting that AppendFunctionRecord then uses to
 * write it, so the output string is reserved once. AppendFunctionRecord takes the function's code
 * and constant texts as it writes them, and a nested function goes in as its already-written
 * record bytes.
 */
#include "compiler/ChunkWriter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace wendle::compiler {

namespace {

constexpr double kTestNumber = 314159265.358979323846;

// Only the low 32 bits are written, most significant first: 258 gives 00 00 01 02.
void PutLong(std::string& out, std::size_t value) {
    const char bytes[4] = {static_cast<char>((value >> 24) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF),
                           static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
    out.append(bytes, sizeof bytes);
}

constexpr std::size_t kNumberTextMax = 32;

// Most numbers of a data script are integers or short binary fractions (1.5, 0.25, 100.75): the
// decimal digits of such a value are exact and few, and "%.16g" prints them as they are, with
// no rounding and no exponent when the value lies from 1e-4 to below 1e16. Writes those
// digits into `text` and returns their count, or 0 for any other value.
std::size_t FormatExactNumber(double value, char (&text)[kNumberTextMax]) {
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-4 && magnitude < 1e16)) {
        return 0; // also 0, which keeps its sign, infinities and NaN
    }
    // magnitude = mantissa * 2^exponent exactly, the mantissa an integer (a normal double:
    // its 52 stored bits and the leading 1).
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    // 1075 is the exponent bias 1023 plus the 52 stored bits. The range check above keeps the
    // value normal, so the implicit leading 1 is right.
    int exponent = static_cast<int>(bits >> 52) - 1075;
    std::uint64_t digits = 0;
    int decimals = 0; // digits after the point
    if (exponent >= 0) {
        // Below 1e16 (under 2^54) with a 53-bit mantissa, the exponent here is at most 1, so the
        // shift cannot overflow.
        digits = mantissa << exponent;
    } else {
        // Dropping trailing zero bits keeps the decimals few. For 100.75, the mantissa is 403 *
        // 2^44 with exponent -46, and the shift of 44 leaves 403 and 2 decimals.
        const int shift = std::min(std::countr_zero(mantissa), -exponent);
        mantissa >>= shift;
        decimals = -(exponent + shift);
        // mantissa / 2^decimals = mantissa * 5^decimals / 10^decimals: at most 16 digits.
        constexpr std::uint64_t kLimit = 10'000'000'000'000'000; // 10^16
        std::uint64_t power = 1;
        for (int i = 0; i < decimals; ++i) {
            power *= 5;
            // 5^decimals at or above 10^16 means more digits than "%.16g" keeps, so the caller
            // falls back to to_chars.
            if (power >= kLimit) {
                return 0;
            }
        }
        // digits must stay below 10^16. For 100.75 it is 403 * 25 = 10075.
        if (mantissa > (kLimit - 1) / power) {
            return 0;
        }
        digits = mantissa * power;
    }
    char plain[24];
    const auto count =
        static_cast<int>(std::to_chars(plain, plain + sizeof plain, digits).ptr - plain);
    std::size_t size = 0;
    if (value < 0) {
        text[size++] = '-';
    }
    // The value is below 1: 0.0625 gives digits 625 and 4 decimals, which is written as "0." then
    // one padding zero, giving "0.0625".
    if (count <= decimals) {
        text[size++] = '0';
        text[size++] = '.';
        for (int i = count; i < decimals; ++i) {
            text[size++] = '0';
        }
        std::memcpy(text + size, plain, static_cast<std::size_t>(count));
        return size + static_cast<std::size_t>(count);
    }
    // 10075 with 2 decimals splits into "100" and "75". An integer has 0 decimals and gets no
    // point.
    const auto whole = static_cast<std::size_t>(count - decimals);
    std::memcpy(text + size, plain, whole);
    size += whole;
    if (decimals > 0) {
        text[size++] = '.';
        std::memcpy(text + size, plain + whole, static_cast<std::size_t>(decimals));
        size += static_cast<std::size_t>(decimals);
    }
    return size;
}

// "%.16g" into `text`, which holds the longest such number; returns its length.
std::size_t FormatNumber(double value, char (&text)[kNumberTextMax]) {
    if (const std::size_t size = FormatExactNumber(value, text); size > 0) {
        return size;
    }
    // A value that is not exact falls back to to_chars, which ignores the locale, with 16
    // significant digits.
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16);
    return static_cast<std::size_t>(result.ptr - text);
}

void PutString(std::string& out, std::string_view text) {
    // The length includes the terminating NUL, so "ab" is written as 3, a, b, 0 and an empty text
    // as 1, 0.
    PutLong(out, text.size() + 1);
    out.append(text);
    out.push_back('\0');
}

// Unlike the longs, this keeps the machine's byte order.
void PutNativeNumber(std::string& out, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

} // namespace

std::string NumberText(double value) {
    char text[kNumberTextMax];
    return std::string(text, FormatNumber(value, text));
}

std::string ChunkHeader(bool nativeNumbers) {
    std::string out("\x1bLua\x32", 5);
    if (nativeNumbers) {
        out.push_back(static_cast<char>(sizeof(double)));
        PutNativeNumber(out, kTestNumber);
    } else {
        // A size byte of 0 marks text numbers, and no test number follows it.
        out.push_back('\0');
    }
    return out;
}

namespace {

std::size_t RecordSize(const FunctionState& function, std::string_view source, bool nativeNumbers) {
    char text[kNumberTextMax];
    // The terms are line defined, source length with bytes and NUL, code length with code, local
    // count, and constant count. Every term must match what AppendFunctionRecord writes, or the
    // reservation is wrong.
    std::size_t size = 4 + (4 + source.size() + 1) + 4 + function.code().size() + 4 + 4;
    for (const LocalEntry& entry : function.localEntries()) {
        size += 4 + 4 + (entry.name ? entry.name->size() + 1 : 0);
    }
    for (const Constant& constant : function.constants()) {
        switch (constant.kind) {
        case Constant::Kind::Number:
            // Each number costs a tag byte, then either 8 bytes or a length byte and the digits.
            size += 1 + (nativeNumbers ? sizeof(double) : 1 + FormatNumber(constant.number, text));
            break;
        case Constant::Kind::String:
            size += 1 + 4 + function.textOf(constant).size() + 1;
            break;
        case Constant::Kind::Function:
            size += 1 + function.textOf(constant).size();
            break;
        }
    }
    return size;
}

} // namespace

void AppendFunctionRecord(std::string& out, FunctionState& function, std::string_view source,
                          bool nativeNumbers) {
    // The size is computed before any take call, while code() and textOf() still return the bytes.
    out.reserve(out.size() + RecordSize(function, source, nativeNumbers));
    PutLong(out, static_cast<std::size_t>(function.lineDefined()));
    PutString(out, source);
    {
        // The block frees the taken code as soon as it has been appended.
        const std::string code = function.takeCode();
        PutLong(out, code.size());
        out.append(code);
    }

    PutLong(out, function.localEntries().size());
    for (const LocalEntry& entry : function.localEntries()) {
        PutLong(out, static_cast<std::size_t>(entry.line));
        if (entry.name) {
            PutString(out, *entry.name);
        } else {
            // An unnamed local writes a length of 0 and no bytes, whereas PutString of an empty
            // name would write 1 and a NUL.
            PutLong(out, 0);
        }
    }

    PutLong(out, function.constants().size());
    char text[kNumberTextMax];
    for (const Constant& constant : function.constants()) {
        switch (constant.kind) {
        case Constant::Kind::Number:
            out.push_back(1);
            if (nativeNumbers) {
                PutNativeNumber(out, constant.number);
            } else {
                const std::size_t size = FormatNumber(constant.number, text);
                // The text is under kNumberTextMax bytes, so its length fits in one byte.
                out.push_back(static_cast<char>(size));
                out.append(text, size);
            }
            break;
        case Constant::Kind::String:
            out.push_back(2);
            PutString(out, function.takeText(constant));
            break;
        case Constant::Kind::Function:
            out.push_back(4);
            // A nested function's bytes are already a complete record, so nothing is prefixed to
            // them.
            out.append(function.takeText(constant));
            break;
        }
    }
}

} // namespace wendle::compiler
