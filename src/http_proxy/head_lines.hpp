// A request head as text in two parts: the head lines (request line first) and the head
// terminator (the empty line that ends the head, with the line end before it). The header
// rules and the Content-Length helpers edit the lines and put the head back together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarrix::http_proxy {

struct HeadLines {
    std::vector<std::string> lines;
    // breaks[i] is the line end between lines[i] and lines[i + 1]: "\r\n" or a bare "\n",
    // as the head had it; lines added later are separated by "\r\n".
    std::vector<std::string_view> breaks;
    std::string terminator;

    void append(std::string line);
    void erase(std::size_t index);
    // The head back as text: unchanged lines give back the exact bytes they came from.
    std::string join() const;
};

// Cuts a head (valid UTF-8 or not; it is only split at line feeds). The terminator starts
// at the last CR LF CR LF; a head without one (bare line feeds) ends at its last empty line
// instead, and a head without any empty line has an empty terminator. The text before the
// terminator is split at every line feed, a CR right before it belonging to the line end.
HeadLines cut_head(std::string_view head);

// True when the line, ASCII lower-cased, starts with `lower_name` followed by a colon.
bool line_has_name(std::string_view line, std::string_view lower_name);

// Calls `visit(line)` for each line of `text` (split as `cut_head` splits its lines) until
// it returns true.
template <class Visit>
void find_line(std::string_view text, Visit&& visit) {
    for (;;) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (visit(line) || lf == std::string_view::npos) return;
        text.remove_prefix(lf + 1);
    }
}

}  // namespace quarrix::http_proxy
