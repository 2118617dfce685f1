// The relay's two optional files: accepted tokens and the rules sent to HTTP clients.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <set>
#include <string>

namespace quarrix::relay {

// One token per line; surrounding white space and blank lines are ignored.
Result<std::set<std::string>> load_tokens(const std::filesystem::path& path);

// A JSON array of rule records in the client's rule format. Every record is checked; the
// result is the bytes sent to each HTTP client: one RULE frame per record, then the end marker.
Result<std::string> load_rule_frames(const std::filesystem::path& path);

// The same from the file's text (the end marker alone for an empty array).
Result<std::string> rule_frames_from_json(std::string_view text);

}  // namespace quarrix::relay
