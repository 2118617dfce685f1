// One rewrite rule sent by the server during the handshake, and the rule list.
#pragma once

#include "core/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quarrix::rule {

enum class RuleType { HEADER, BODY };
enum class RuleDataType { PLAIN, JSON };
enum class RuleAction { CREATE, DELETE, UPDATE };

struct Rule {
    RuleType type = RuleType::HEADER;
    RuleDataType dataType = RuleDataType::PLAIN;
    RuleAction action = RuleAction::CREATE;
    std::string from;
    std::string to;
    bool applyToWebsocketUpgrade = false;

    friend bool operator==(const Rule&, const Rule&) = default;
};

// The rules of one server session, in arrival order; read-only once the handshake is done.
using RuleList = std::vector<Rule>;

// Reads one rule record from the JSON payload of a RULE frame (object or array form).
Result<Rule> parse_rule(std::string_view json);

}  // namespace quarrix::rule
