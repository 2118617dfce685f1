// Rewriting a complete request body with the session's body rules.
#pragma once

#include "rule/rule.hpp"

#include <string>

namespace quarrix::http_proxy {

// Applies the BODY rules in list order and returns the new body. A PLAIN rule replaces
// every occurrence of `from` by `to` in a UTF-8 body; a JSON rule sets (CREATE, UPDATE) or
// nulls (DELETE) the values that the JSONPath in `from` selects and writes the document
// back compactly. A rule that cannot be applied leaves the body as it is.
std::string apply_body_rules(std::string body, const rule::RuleList& rules);

}  // namespace quarrix::http_proxy
