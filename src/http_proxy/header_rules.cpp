/*
 * Every header rule edits the same HeadLines cut, so each rule sees the lines that earlier rules
 * added, removed or rewrote, and the head is joined only once at the end. The lower-cased name a
 * rule targets drives both the upgrade protection check and the line matching.
 */
#include "http_proxy/header_rules.hpp"

#include "core/unicode.hpp"
#include "http_proxy/head_lines.hpp"
#include "platform/console.hpp"

#include <algorithm>
#include <array>

namespace quarrix::http_proxy {

namespace {

// Headers that a rule may not touch on a WebSocket upgrade request.
constexpr std::array<std::string_view, 8> kProtectedOnUpgrade = {
    "host",
    "upgrade",
    "connection",
    "sec-websocket-key",
    "sec-websocket-accept",
    "sec-websocket-version",
    "sec-websocket-protocol",
    "sec-websocket-extensions",
};

// trim_white_space requires valid UTF-8, so any other text is returned untrimmed.
std::string_view trim(std::string_view text) {
    return unicode::is_valid_utf8(text) ? unicode::trim_white_space(text) : text;
}

// The lower-case header name that the rule works on.
std::string rule_header_name(const rule::Rule& rule) {
    if (rule.action != rule::RuleAction::CREATE) return unicode::ascii_lower(rule.from);
    const std::string_view to = rule.to;
    // For a CREATE rule whose to is "X-Trace : 1", the name is x-trace. When to has no colon, all
    // of to becomes the name.
    return unicode::ascii_lower(trim(to.substr(0, to.find(':'))));
}

}  // namespace

std::string apply_header_rules(std::string_view head, const rule::RuleList& rules, bool websocket_upgrade) {
    return apply_header_rules(head, rules, websocket_upgrade,
                              [](std::string_view line) { console::err(line); });
}

std::string apply_header_rules(std::string_view head, const rule::RuleList& rules, bool websocket_upgrade,
                               const WarningSink& warn) {
    if (!unicode::is_valid_utf8(head)) return std::string(head);
    const bool any = std::any_of(rules.begin(), rules.end(),
                                 [](const rule::Rule& rule) { return rule.type == rule::RuleType::HEADER; });
    // Returning early skips cutting and joining the head when no rule is a header rule.
    if (!any) return std::string(head);

    auto cut = cut_head(head);
    for (const auto& rule : rules) {
        if (rule.type != rule::RuleType::HEADER) continue;
        if (websocket_upgrade && !rule.applyToWebsocketUpgrade) continue;
        const std::string name = rule_header_name(rule);
        if (websocket_upgrade && std::find(kProtectedOnUpgrade.begin(), kProtectedOnUpgrade.end(), name) !=
                                     kProtectedOnUpgrade.end()) {
            warn("rule skipped for websocket upgrade: '" + name + "' is a protected header\n");
            continue;
        }
        switch (rule.action) {
            // to is appended verbatim after the last line, even when a header of that name already
            // exists.
            case rule::RuleAction::CREATE: cut.append(rule.to); break;
            case rule::RuleAction::DELETE:
                // Walking from the end lets erase shift the later lines without skipping a
                // candidate.
                for (std::size_t i = cut.lines.size(); i-- > 0;) {
                    if (line_has_name(cut.lines[i], name)) cut.erase(i);
                }
                break;
            case rule::RuleAction::UPDATE:
                for (auto& line : cut.lines) {
                    // Every matching line is rewritten, and the name is spelled as in rule.from,
                    // not as the head had it.
                    if (line_has_name(line, name)) line = rule.from + ": " + rule.to;
                }
                break;
        }
    }
    return cut.join();
}

}  // namespace quarrix::http_proxy
