#include "lister/ChunkReader.h"

#include "lister/Instruction.h"
#include "lister/ListingFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wendle {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::string_view kSignature = "Lua";
constexpr std::uint8_t kVersion = 0x32;
// Stored natively after the header; reading it back tells the byte order and the width.
constexpr double kTestNumber = 314159265.358979323846;

// Constant type bytes.
constexpr std::uint8_t kNumberConstant = 1;
constexpr std::uint8_t kStringConstant = 2;
constexpr std::uint8_t kFunctionConstant = 4;
constexpr std::uint8_t kNilConstant = 6;

// The smallest a local entry can be: its line and an absent name.
constexpr std::size_t kSmallestLocal = 8;

// Upper bounds for the listing a function prints, to refuse chunks whose listing would be out
// of all proportion to their size: a nested function listed once per reference, in a function
// that is itself referred to twice, doubles the listing at every level of nesting; a long
// string named by many instructions is printed whole every time.
constexpr std::uint64_t kLineBound = 64;
constexpr std::uint64_t kSmallestListingLimit = 256ull << 20;
constexpr std::uint64_t kListingPerChunkByte = 256;

std::uint64_t addCapped(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t noteBound(const Constant& c, const Chunk& chunk) {
    switch (c.kind()) {
    case Constant::Kind::String:
        return 2 + 4 * std::uint64_t{c.text().size()}; // quotes, every byte escaped as \ddd
    case Constant::Kind::Function:
        return 32 + chunk.functions[c.function()].listingSize;
    case Constant::Kind::Number:
    case Constant::Kind::Nil:
        break;
    }
    return 32;
}

std::string hexByte(std::uint8_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    return {'0', 'x', kDigits[value >> 4], kDigits[value & 15]};
}

// Where an instruction is, as the listing names it: "main+10", "0x9a+6".
std::string located(const std::string& function, std::uint32_t offset) {
    return " at " + function + "+" + std::to_string(offset);
}

bool looksDecimal(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' ||
               ch == '-';
    });
}

} // namespace

bool TextNumberValue(std::string_view text, double& value) {
    if (!looksDecimal(text)) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size() ||
        (error != std::errc() && error != std::errc::result_out_of_range)) {
        return false;
    }
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod gives the infinity or zero it stands for.
        value = std::strtod(std::string(text).c_str(), nullptr);
    }
    return true;
}

ChunkReader::ChunkReader(std::string_view bytes, std::string name)
    : ChunkReader(bytes, std::move(name), bytes.size()) {}

ChunkReader::ChunkReader(std::string_view bytes, std::string name, std::uint64_t fileSize)
    : bytes_(bytes), fileSize_(std::max<std::uint64_t>(fileSize, bytes.size())),
      name_(std::move(name)) {}

void ChunkReader::fail(const std::string& message) const {
    throw ChunkError(message);
}

Chunk ChunkReader::readChunk() {
    const std::size_t start = pos_;
    Chunk chunk;
    chunk.fallbackSource = name_;
    readHeader();
    readFunction(chunk, 0);
    const std::uint64_t limit =
        std::max(kSmallestListingLimit, kListingPerChunkByte * (pos_ - start));
    if (chunk.functions.front().listingSize > limit) {
        failIn("listing too large (functions or strings referred to too often)");
    }
    return chunk;
}

ChunkReader::MainStart ChunkReader::readMainStart() {
    readHeader();
    MainStart start;
    start.lineDefined = readLong();
    std::string_view source;
    start.source = readString(source) ? std::string(source) : name_;
    readBytes(readLong()); // the code
    start.hasLocals = readLong() != 0;
    return start;
}

// The header: ESC "Lua", the version, the number size and, for native numbers, the test number.
void ChunkReader::readHeader() {
    const std::uint64_t start = pos_;
    if (readByte() != kEsc) {
        if (start > 0) {
            // The file began as a chunk: what follows it is no chunk, and where it starts
            // tells the user what to cut.
            const std::uint64_t rest = fileSize_ - start;
            fail(std::to_string(rest) + (rest == 1 ? " byte" : " bytes") +
                 " after the last chunk, at offset " + std::to_string(start) +
                 (rest == 1 ? ", is" : ", are") + " not a chunk in " + name_);
        }
        fail(name_ + " is not a Lua binary file");
    }
    if (readBytes(kSignature.size()) != kSignature) {
        // In a later chunk, the offset tells the user where the damage is.
        failIn(start > 0 ? "bad signature of the chunk at offset " + std::to_string(start)
                         : std::string("bad signature"));
    }
    const std::uint8_t version = readByte();
    if (version < kVersion) {
        fail(name_ + " too old: version=" + hexByte(version) + "; expected at least " +
             hexByte(kVersion));
    }
    if (version > kVersion) {
        fail(name_ + " too new: version=" + hexByte(version) + "; expected at most " +
             hexByte(kVersion));
    }
    readNumberForm();
}

void ChunkReader::readNumberForm() {
    numberSize_ = readByte();
    if (numberSize_ == 0) {
        numberForm_ = NumberForm::Text;
        return;
    }
    if (numberSize_ != sizeof(double) && numberSize_ != sizeof(float)) {
        failIn("unknown number format (numbers of " + std::to_string(numberSize_) + " bytes)");
    }
    const std::string_view test = readBytes(numberSize_);
    const double expected = numberSize_ == sizeof(float)
                                ? static_cast<double>(static_cast<float>(kTestNumber))
                                : kTestNumber;
    for (NumberForm form : {NumberForm::LittleEndian, NumberForm::BigEndian}) {
        if (std::trunc(decodeNative(test, form)) == std::trunc(expected)) {
            numberForm_ = form;
            return;
        }
    }
    failIn("unknown number format (test number does not read back)");
}

// A function: line defined, source, code, locals, constants. Returns its index in the chunk.
std::uint32_t ChunkReader::readFunction(Chunk& chunk, int depth) {
    if (depth > kMaxNesting) {
        failIn("functions nested too deeply");
    }
    const auto index = static_cast<std::uint32_t>(chunk.functions.size());
    chunk.functions.emplace_back();
    Function f;
    f.offset = pos_;
    f.lineDefined = readLong();
    f.hasSource = readString(f.source);
    readCode(f);
    readLocals(f);
    readConstants(chunk, f, depth);
    checkCode(chunk, f, depth);
    chunk.functions[index] = std::move(f);
    return index;
}

void ChunkReader::readCode(Function& f) {
    f.code = readBytes(readLong());
}

void ChunkReader::readLocals(Function& f) {
    const std::uint32_t count = readLong();
    if (count > bytesLeftInFile() / kSmallestLocal) {
        failIn("unexpected end of file");
    }
    // Safe to reserve: the count fits the bytes left, and the entries are all read before any
    // nested function is, so a count that lies frees its reserve at once. Only what is held
    // is reserved: the file beyond it may not hold what the count says.
    f.locals.reserve(std::min<std::size_t>(count, (bytes_.size() - pos_) / kSmallestLocal));
    for (std::uint32_t i = 0; i < count; ++i) {
        LocalEntry entry;
        entry.line = readLong();
        entry.opens = readString(entry.name);
        f.locals.push_back(entry);
    }
}

void ChunkReader::readConstants(Chunk& chunk, Function& f, int depth) {
    const std::uint32_t count = readLong();
    if (count > bytesLeftInFile()) { // every constant takes at least its type byte
        failIn("unexpected end of file");
    }
    // No reserve for the count: a nil constant is a single byte, so even a count that fits the
    // bytes left can ask for sixteen times their size, and the table stays allocated while the
    // nested functions among its constants reserve theirs. Grown as constants are read, the
    // table never outgrows twice what the file really holds.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t type = readByte();
        switch (type) {
        case kNumberConstant:
            f.constants.push_back(readNumber());
            break;
        case kStringConstant: {
            std::string_view text;
            if (!readString(text)) {
                failIn("string constant " + std::to_string(i) + " has no text");
            }
            f.constants.push_back(Constant::string(text));
            break;
        }
        case kFunctionConstant:
            f.constants.push_back(Constant::function(readFunction(chunk, depth + 1)));
            break;
        case kNilConstant:
            f.constants.push_back(Constant::nil());
            break;
        default:
            failIn("bad constant type " + std::to_string(type) + " (constant " + std::to_string(i) +
                   ")");
        }
    }
}

// Walks the code once, as the listing will: every opcode known, every operand inside the code,
// an ENDCODE at the end. Also sums up how large the function's listing can get, and gathers
// the names the code looks up as variables.
void ChunkReader::checkCode(const Chunk& chunk, Function& f, int depth) const {
    const std::string_view code = f.code;
    const std::string where = depth == 0 ? "main" : functionAddress(f.offset);
    if (code.size() < 3 || code.back() != kEndCode) {
        failIn("code of " + where + " does not end with ENDCODE");
    }
    std::uint64_t size = 3 * kLineBound; // header, STACK, ARGS
    std::size_t longestLocal = 0;
    for (const LocalEntry& entry : f.locals) {
        size = addCapped(size, 2 + entry.name.size()); // the locals line
        longestLocal = std::max(longestLocal, entry.name.size());
    }
    std::uint32_t at = 2;
    std::uint32_t carry = 0;
    f.instructions = 0;
    VariableNameScan variables;
    std::vector<bool> seen; // by constant: already among f.variables
    for (;;) {
        if (at >= code.size()) {
            failIn("code of " + where + " does not end with ENDCODE");
        }
        const auto opcode = static_cast<std::uint8_t>(code[at]);
        const OpcodeInfo* info = findOpcode(opcode);
        if (info == nullptr) {
            failIn("bad opcode " + std::to_string(opcode) + located(where, at));
        }
        if (code.size() - at < 1 + static_cast<std::size_t>(operandBytes(info->operands))) {
            failIn(std::string(info->name) + " runs past the end of the code" + located(where, at));
        }
        const Instruction in = decodeAt(code, at, carry);
        carry = carryAfter(in);
        const std::uint64_t note =
            in.info->note == Note::Local ? longestLocal : checkNote(chunk, f, in, where);
        size = addCapped(size, addCapped(kLineBound, note));
        ++f.instructions;
        variables.see(f, in, [&](std::uint32_t index) {
            if (seen.empty()) {
                seen.resize(f.constants.size());
            }
            if (!seen[index]) {
                seen[index] = true;
                f.variables.push_back(index);
            }
        });
        if (opcode == kEndCode) {
            f.code = code.substr(0, at + 1);
            f.listingSize = size;
            return;
        }
        at += in.length;
    }
}

// Checks that the constant an instruction names is there and of the kind it needs. Returns an
// upper bound for what the listing prints after the instruction's operands.
std::uint64_t ChunkReader::checkNote(const Chunk& chunk, const Function& f, const Instruction& in,
                                     const std::string& where) const {
    switch (in.info->note) {
    case Note::Constant:
    case Note::Global:
    case Note::Closure:
        break;
    case Note::Line:
        return chunk.sourceOf(f).size();
    case Note::None:
    case Note::Local: // bounded by the caller, who knows the longest local name
    case Note::JumpAhead:
    case Note::JumpBack:
    case Note::LongArg:
        return 0;
    }
    if (in.first >= f.constants.size()) {
        failIn("constant " + std::to_string(in.first) + " out of range" + located(where, in.at));
    }
    const Constant& c = f.constants[in.first];
    if (in.info->note == Note::Global && c.kind() != Constant::Kind::String) {
        failIn("global name " + std::to_string(in.first) + " is not a string" +
               located(where, in.at));
    }
    if (in.info->note == Note::Closure && c.kind() != Constant::Kind::Function) {
        failIn("closure " + std::to_string(in.first) + " is not a function" +
               located(where, in.at));
    }
    return noteBound(c, chunk);
}

std::uint8_t ChunkReader::readByte() {
    return static_cast<std::uint8_t>(readBytes(1)[0]);
}

// Every integer in the file is big-endian, whatever the machine.
std::uint32_t ChunkReader::readLong() {
    const std::string_view b = readBytes(4);
    std::uint32_t value = 0;
    for (char ch : b) {
        value = (value << 8) | static_cast<std::uint8_t>(ch);
    }
    return value;
}

std::string_view ChunkReader::readBytes(std::size_t count) {
    if (count > bytesLeftInFile()) {
        failIn("unexpected end of file");
    }
    if (count > bytes_.size() - pos_) {
        throw NeedMoreBytes{};
    }
    const std::string_view b = bytes_.substr(pos_, count);
    pos_ += count;
    return b;
}

// A string: a long length L, then L bytes of which the last is a terminating NUL. L = 0 means
// that there is no string at all.
bool ChunkReader::readString(std::string_view& text) {
    const std::uint32_t length = readLong();
    if (length == 0) {
        text = {};
        return false;
    }
    text = readBytes(length).substr(0, length - 1);
    return true;
}

Constant ChunkReader::readNumber() {
    if (numberForm_ == NumberForm::Text) {
        return readTextNumber();
    }
    return Constant::number(decodeNative(readBytes(numberSize_), numberForm_));
}

// A number as text: one length byte, then a decimal number such as "-3.25" or "1e+20".
Constant ChunkReader::readTextNumber() {
    const std::string_view text = readBytes(readByte());
    std::uint32_t hash = 2166136261u;
    for (const char ch : text) {
        hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
    }
    if (goodNumbers_.empty()) {
        goodNumbers_.resize(kGoodNumbers);
    }
    std::string_view& good = goodNumbers_[(hash ^ (hash >> 15)) % kGoodNumbers];
    if (good.data() == nullptr || good != text) {
        double value = 0;
        if (!TextNumberValue(text, value)) {
            failIn("bad number");
        }
        good = text;
    }
    return Constant::numberText(text);
}

double ChunkReader::decodeNative(std::string_view raw, NumberForm form) const {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::size_t from = form == NumberForm::BigEndian ? i : raw.size() - 1 - i;
        bits = (bits << 8) | static_cast<std::uint8_t>(raw[from]);
    }
    if (raw.size() == sizeof(float)) {
        return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    }
    return std::bit_cast<double>(bits);
}

} // namespace wendle
