#pragma once

// C-locale character classes: the compiler's letters are ASCII only, whatever the locale.

namespace wendle::compiler {

inline bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
inline bool IsAlpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsNameChar(int c) {
    return IsAlpha(c) || IsDigit(c) || c == '_';
}
inline bool IsControl(int c) {
    return (c >= 0 && c < 32) || c == 127;
}

} // namespace wendle::compiler
