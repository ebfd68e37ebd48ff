#include "compiler/ChunkWriter.h"

#include <charconv>
#include <cstring>

namespace wendle::compiler {

namespace {

constexpr double kTestNumber = 314159265.358979323846;

void PutLong(std::string& out, std::size_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void PutString(std::string& out, std::string_view text) {
    PutLong(out, text.size() + 1);
    out.append(text);
    out.push_back('\0');
}

void PutNativeNumber(std::string& out, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

} // namespace

std::string NumberText(double value) {
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 16);
    return std::string(text, result.ptr);
}

std::string ChunkHeader(bool nativeNumbers) {
    std::string out("\x1bLua\x32", 5);
    if (nativeNumbers) {
        out.push_back(static_cast<char>(sizeof(double)));
        PutNativeNumber(out, kTestNumber);
    } else {
        out.push_back('\0');
    }
    return out;
}

namespace {

std::size_t RecordSize(const FunctionState& function, std::string_view source, bool nativeNumbers) {
    std::size_t size = 4 + (4 + source.size() + 1) + 4 + function.code().size() + 4 + 4;
    for (const LocalEntry& entry : function.localEntries()) {
        size += 4 + 4 + (entry.name ? entry.name->size() + 1 : 0);
    }
    for (const Constant& constant : function.constants()) {
        switch (constant.kind) {
        case Constant::Kind::Number:
            size += 1 + (nativeNumbers ? sizeof(double) : 1 + NumberText(constant.number).size());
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
    out.reserve(out.size() + RecordSize(function, source, nativeNumbers));
    PutLong(out, static_cast<std::size_t>(function.lineDefined()));
    PutString(out, source);
    {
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
            PutLong(out, 0);
        }
    }

    PutLong(out, function.constants().size());
    for (const Constant& constant : function.constants()) {
        switch (constant.kind) {
        case Constant::Kind::Number:
            out.push_back(1);
            if (nativeNumbers) {
                PutNativeNumber(out, constant.number);
            } else {
                const std::string text = NumberText(constant.number);
                out.push_back(static_cast<char>(text.size()));
                out.append(text);
            }
            break;
        case Constant::Kind::String:
            out.push_back(2);
            PutString(out, function.takeText(constant));
            break;
        case Constant::Kind::Function:
            out.push_back(4);
            out.append(function.takeText(constant));
            break;
        }
    }
}

} // namespace wendle::compiler
