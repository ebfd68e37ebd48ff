#include "conversion/Indent.h"

namespace wendle {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

} // namespace

std::string Indent(std::string_view Txt) {
    Indenter indenter;
    indenter.append(Txt);
    return indenter.finish();
}

void Indenter::writeLine(std::string_view line) {
    if (!line.empty() && line.front() == '}') {
        --depth_;
    }
    if (depth_ > 0) {
        out_.append(static_cast<std::size_t>(depth_), '\t');
    }
    out_.append(line);
    if (!line.empty() && line.back() == '{') {
        ++depth_;
    }
}

void Indenter::append(std::string_view text) {
    if (!pending_.empty()) {
        // A CR at the end of the last piece may pair with an LF at the start of
        // this one, so the unfinished line is completed before it is split.
        pending_.append(text);
        const std::string joined = std::move(pending_);
        pending_.clear();
        append(std::string_view(joined));
        return;
    }
    std::size_t start = 0;
    for (std::size_t end = text.find(kLineEnd); end != std::string_view::npos;
         end = text.find(kLineEnd, start)) {
        writeLine(text.substr(start, end - start));
        out_.append(kLineEnd);
        start = end + kLineEnd.size();
    }
    pending_.assign(text.substr(start));
}

std::string Indenter::finish() {
    writeLine(pending_);
    pending_.clear();
    return std::move(out_);
}

} // namespace wendle
