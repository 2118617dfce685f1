// Rewriting a request head with the session's header rules.
#pragma once

#include "rule/rule.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace quarrix::http_proxy {

// Receives the warning line about a rule skipped on a WebSocket upgrade.
using WarningSink = std::function<void(std::string_view)>;

// Applies the HEADER rules in list order to the head's lines and returns the new head.
// On an upgrade request only rules marked for upgrades apply, and none that touches a
// header the upgrade handshake needs; those are skipped with a warning on standard error.
// A head that is not UTF-8 comes back unchanged.
std::string apply_header_rules(std::string_view head, const rule::RuleList& rules, bool websocket_upgrade);

// The same, with the warning lines going to `warn` instead of standard error.
std::string apply_header_rules(std::string_view head, const rule::RuleList& rules, bool websocket_upgrade,
                               const WarningSink& warn);

}  // namespace quarrix::http_proxy
