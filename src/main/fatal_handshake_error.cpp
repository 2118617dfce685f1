/*
 * Decides between stopping and retrying by searching the lower-cased message for any of five fixed
 * phrases.
 */
#include "main/fatal_handshake_error.hpp"

#include "core/unicode.hpp"

#include <array>
#include <string>

namespace quarrix {

bool is_fatal_handshake_error(std::string_view message) {
    static constexpr std::array<std::string_view, 5> fatal_texts = {
        "токен не валиден", "истекло время жизни", "несовместимые версии",
        "quarrix.key",      "ошибка авторизации",
    };
    // Messages can carry file paths, which need not be UTF-8.
    const std::string lower = unicode::to_lower(unicode::decode_lossy(message));
    for (const auto text : fatal_texts) {
        // A match anywhere in the message counts. The key-file error "Файл quarrix.key не найден"
        // matches through "quarrix.key".
        if (lower.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace quarrix
