// The RULE frames that the server sends during the handshake.
#pragma once

#include "core/error.hpp"
#include "rule/rule.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quarrix::wire {

// A RULE frame announcing more than this many JSON bytes fails the handshake.
inline constexpr std::size_t max_rule_size = 1048576;

enum class RuleFrameStatus { Incomplete, EndMarker, Rule, Error };

struct RuleFrameResult {
    RuleFrameStatus status = RuleFrameStatus::Incomplete;
    rule::Rule rule;             // status Rule
    std::size_t consumed = 0;    // status EndMarker or Rule
    std::optional<Error> error;  // status Error: the message shown is error->message()
};

// Looks at the start of the rule accumulation buffer; never modifies it.
RuleFrameResult try_parse_rule_frame(std::string_view bytes);

}  // namespace quarrix::wire
