/*
 * Checks which server messages stop the program. A message is fatal when it contains one of five
 * phrases, in any letter case, Cyrillic included. Close wording, such as a missing space, and the
 * empty message stay non-fatal.
 */
#include "main/fatal_handshake_error.hpp"

#include <gtest/gtest.h>

namespace quarrix {
namespace {

TEST(FatalHandshakeError, MatchesTheFivePhrasesInAnyLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"Токен не валиден", true},
        {"ВАШ ТОКЕН НЕ ВАЛИДЕН!", true},
        {"Истекло время жизни токена", true},
        {"Несовместимые версии. Требуется обновление приложения", true},
        {"Файл QUARRIX.KEY не найден", true},
        {"Ошибка авторизации", true},
        {"Не удалось прочитать файл ключа", false},
        {"Неверный формат ответа EHLO", false},
        {"Сервер не ответил за 30 сек", false},
        {"токен невалиден", false},
        {"", false},
        // Invalid UTF-8 (a path in a message) is looked at with replacement characters.
        {"\xff quarrix.key", true},
    };
    for (const auto& [message, fatal] : cases) {
        EXPECT_EQ(is_fatal_handshake_error(message), fatal) << message;
    }
}

}  // namespace
}  // namespace quarrix
