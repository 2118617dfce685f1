/*
 * cut_head splits a head into lines, the line ends between them and a terminator, and join
 * concatenates them back in that order. cut_head always yields at least one line and one break
 * fewer than lines. append and erase keep that count, which join relies on when it reads breaks[i
 * - 1].
 */
#include "http_proxy/head_lines.hpp"

namespace quarrix::http_proxy {

namespace {

// Where the terminator starts (text.size() when there is none).
std::size_t terminator_start(std::string_view head) {
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", rfind returns 23, so the lines are the request line
    // and "Host: a", and the terminator is the final four bytes.
    if (const auto crlf = head.rfind("\r\n\r\n"); crlf != std::string_view::npos) return crlf;
    // A head with bare line feeds: the last line feed that is followed by an empty line.
    for (std::size_t i = head.size(); i-- > 0;) {
        if (head[i] != '\n') continue;
        const std::string_view rest = head.substr(i + 1);
        // A line feed followed by another line feed or by CR LF ends the last header line; a CR
        // just before it goes into the terminator.
        if (rest.starts_with('\n') || rest.starts_with("\r\n"))
            return (i > 0 && head[i - 1] == '\r') ? i - 1 : i;
    }
    return head.size();
}

}  // namespace

void HeadLines::append(std::string line) {
    if (!lines.empty()) breaks.emplace_back("\r\n");
    lines.push_back(std::move(line));
}

// Removing a line also removes one neighbouring break: the one after it, or the one before it for
// the last line.
void HeadLines::erase(std::size_t index) {
    if (index < breaks.size()) {
        breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(index));
    } else if (index > 0) {
        breaks.erase(breaks.begin() + static_cast<std::ptrdiff_t>(index - 1));
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string HeadLines::join() const {
    // Two bytes are reserved per line, which is more than needed when a break is a bare LF or at
    // the last line.
    std::size_t size = terminator.size();
    for (const auto& line : lines) size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += breaks[i - 1];
        out += lines[i];
    }
    out += terminator;
    return out;
}

HeadLines cut_head(std::string_view head) {
    HeadLines cut;
    const std::size_t split = terminator_start(head);
    cut.terminator = std::string(head.substr(split));
    std::string_view text = head.substr(0, split);
    for (;;) {
        const auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            // The text after the last line feed is kept as a line even when it is empty.
            cut.lines.emplace_back(text);
            break;
        }
        const bool crlf = lf > 0 && text[lf - 1] == '\r';
        cut.lines.emplace_back(text.substr(0, crlf ? lf - 1 : lf));
        cut.breaks.emplace_back(crlf ? "\r\n" : "\n");
        text.remove_prefix(lf + 1);
    }
    return cut;
}

bool line_has_name(std::string_view line, std::string_view lower_name) {
    // Requiring the colon right after the name rejects longer names that share the prefix, and
    // white space before the colon.
    if (line.size() <= lower_name.size() || line[lower_name.size()] != ':') return false;
    for (std::size_t i = 0; i < lower_name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_name[i]) return false;
    }
    return true;
}

}  // namespace quarrix::http_proxy
