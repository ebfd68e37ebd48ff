#include "conversion/Indent.h"

#include <algorithm>

namespace wendle {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

} // namespace

std::string Indent(std::string_view Txt) {
    Indenter indenter;
    indenter.append(Txt);
    return indenter.finish();
}

void Indenter::startLine(char first) {
    if (first == '}') {
        --depth_;
    }
    if (depth_ > 0) {
        out_.append(static_cast<std::size_t>(std::min(depth_, kMaxTabs)), '\t');
    }
    lineStarted_ = true;
    last_ = '\0';
}

void Indenter::write(std::string_view text) {
    if (text.empty()) {
        return;
    }
    if (!lineStarted_) {
        startLine(text.front());
    }
    out_.append(text);
    last_ = text.back();
}

void Indenter::endLine() {
    if (!lineStarted_) {
        startLine('\0'); // an empty line gets its TABs too
    }
    if (last_ == '{') {
        ++depth_;
    }
    out_.append(kLineEnd);
    lineStarted_ = false;
}

void Indenter::append(std::string_view text) {
    if (heldCr_ && !text.empty()) {
        heldCr_ = false;
        if (text.front() == '\n') {
            endLine();
            text.remove_prefix(1);
        } else {
            write("\r");
        }
    }
    for (std::size_t end = text.find(kLineEnd); end != std::string_view::npos;
         end = text.find(kLineEnd)) {
        write(text.substr(0, end));
        endLine();
        text.remove_prefix(end + kLineEnd.size());
    }
    if (!text.empty() && text.back() == '\r') {
        heldCr_ = true;
        text.remove_suffix(1);
    }
    write(text);
}

std::string Indenter::finish() {
    if (heldCr_) {
        write("\r");
        heldCr_ = false;
    }
    if (!lineStarted_) {
        startLine('\0');
    }
    return std::move(out_);
}

} // namespace wendle
