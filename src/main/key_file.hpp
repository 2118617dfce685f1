// Finding the key file and reading the account token from it.
#pragma once

#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarrix {

// The places searched, in order: next to the executable, the home folder, ~/.quarrix.
std::vector<std::filesystem::path> key_file_candidates(const std::optional<std::filesystem::path>& exe_dir,
                                                       const std::optional<std::filesystem::path>& home);

// The first candidate that exists, or an error whose message lists every candidate.
Result<std::filesystem::path> locate_key_file(const std::optional<std::filesystem::path>& exe_dir,
                                              const std::optional<std::filesystem::path>& home);

// The same for the running program's own folders.
Result<std::filesystem::path> locate_key_file();

// The whole file as UTF-8, trimmed of Unicode white space. The token is a secret: it is
// never part of any message.
Result<std::string> read_token(const std::filesystem::path& key_file);

}  // namespace quarrix
