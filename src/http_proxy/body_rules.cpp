#include "http_proxy/body_rules.hpp"

#include "core/compact_json.hpp"
#include "core/unicode.hpp"
#include "http_proxy/plain_replace.hpp"
#include "jsonpath/jsonpath.hpp"

#include <boost/json.hpp>

#include <optional>
#include <string_view>

namespace quarrix::http_proxy {

namespace {

// How deep a body may nest to count as a JSON document: Boost.JSON copies, compares and
// frees values recursively, and a request body must not be able to exhaust the stack.
constexpr std::size_t kMaxJsonDepth = 512;

std::optional<boost::json::value> read_json(std::string_view text, boost::json::storage_ptr storage = {}) {
    boost::json::parse_options options;
    options.max_depth = kMaxJsonDepth;
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec, std::move(storage), options);
    if (ec) return std::nullopt;
    return value;
}

// The new body, or nothing when the rule does not apply to this body.
std::optional<std::string> apply_json_rule(std::string_view body, const rule::Rule& rule) {
    boost::json::monotonic_resource arena;
    auto document = read_json(body, &arena);
    if (!document) return std::nullopt;
    auto query = jsonpath::parse(rule.from);
    if (!query) return std::nullopt;
    if (rule.action == rule::RuleAction::DELETE) {
        jsonpath::nullify_all(*document, *query);
    } else {
        auto replacement = read_json(rule.to, &arena);
        if (!replacement) replacement = boost::json::value(boost::json::string_view(rule.to), &arena);
        jsonpath::replace_all(*document, *query, *replacement);
    }
    std::string out;
    out.reserve(body.size() + 128);
    json_text::write_compact(*document, out);
    return out;
}

}  // namespace

std::string apply_body_rules(std::string body, const rule::RuleList& rules) {
    for (const auto& rule : rules) {
        if (rule.type != rule::RuleType::BODY) continue;
        if (rule.dataType == rule::RuleDataType::JSON) {
            if (auto rewritten = apply_json_rule(body, rule)) body = std::move(*rewritten);
        } else if (unicode::is_valid_utf8(body)) {
            body = replace_plain(body, rule.from, rule.to);
        }
    }
    return body;
}

}  // namespace quarrix::http_proxy
