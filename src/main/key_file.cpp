/*
 * Builds the candidate paths for the key file, returns the first one that exists or an error
 * naming them all, and reads the token from a found path. Finding and reading are separate calls,
 * and reading reports its own failure if the file cannot be read by then.
 */
#include "main/key_file.hpp"

#include "build_config.hpp"
#include "core/unicode.hpp"
#include "platform/platform.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace quarrix {

namespace {
constexpr const char* key_file_name = "quarrix.key";
}

std::vector<std::filesystem::path> key_file_candidates(const std::optional<std::filesystem::path>& exe_dir,
                                                       const std::optional<std::filesystem::path>& home) {
    std::vector<std::filesystem::path> candidates;
    // A missing folder just drops its candidates. With neither folder known, the list is empty and
    // the error names no path.
    if (exe_dir) candidates.push_back(*exe_dir / key_file_name);
    if (home) {
        candidates.push_back(*home / key_file_name);
        candidates.push_back(*home / ".quarrix" / key_file_name);
    }
    return candidates;
}

Result<std::filesystem::path> locate_key_file(const std::optional<std::filesystem::path>& exe_dir,
                                              const std::optional<std::filesystem::path>& home) {
    const auto candidates = key_file_candidates(exe_dir, home);
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // A check that fails with an error counts as absent, and the search moves on.
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    std::string list;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) list += "\n";
        // Each path goes on its own line, indented by two spaces.
        list += "  " + candidates[i].string();
    }
    return Error("Файл quarrix.key не найден\n\nИскали в:\n" + list +
                 "\n\nЕщё нет токена? Получите бесплатно на " + build_config::signup_url);
}

Result<std::filesystem::path> locate_key_file() {
    return locate_key_file(platform::executable_dir(), platform::home_dir());
}

Result<std::string> read_token(const std::filesystem::path& key_file) {
    // Every failure below uses this one message, so neither the path nor any file content reaches
    // it.
    const Error failure("Не удалось прочитать файл ключа");
    std::error_code ec;
    // Directories and other non-regular files fail here, before the file is opened.
    if (!std::filesystem::is_regular_file(key_file, ec)) return failure;
    std::ifstream in(key_file, std::ios::binary);
    if (!in) return failure;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failure;
    // Invalid UTF-8 fails here instead of being replaced, unlike server replies.
    if (!unicode::is_valid_utf8(content)) return failure;
    return std::string(unicode::trim_white_space(content));
}

}  // namespace quarrix
