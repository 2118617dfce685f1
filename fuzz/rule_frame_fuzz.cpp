// Checks the RULE frame parser, and the rule reader under it, on arbitrary bytes:
// - it never claims more bytes than it was given;
// - every failure is one of the handshake's own messages;
// - whatever arrives after a whole frame or a failure does not change it.
#include "wire/rule_frame_parser.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quarrix::wire;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_known_message(const std::string& message) {
    constexpr std::array<std::string_view, 4> whole = {"неверный размер RULE", "размер RULE не число",
                                                       "слишком большое правило", "невалидный JSON правила"};
    for (const std::string_view known : whole) {
        if (message == known) return true;
    }
    return message.starts_with("Неожиданный кадр вместо RULE: ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const RuleFrameResult result = try_parse_rule_frame(input);
    check(result.consumed <= input.size());
    check((result.status == RuleFrameStatus::Error) == result.error.has_value());
    if (result.error) check(is_known_message(result.error->message()));
    if (result.status == RuleFrameStatus::Incomplete) return 0;

    const std::string longer = std::string(input) + "}RULE.0.";
    const RuleFrameResult after = try_parse_rule_frame(longer);
    check(after.status == result.status && after.consumed == result.consumed && after.rule == result.rule);
    if (result.error && !result.error->message().starts_with("Неожиданный")) {
        check(after.error->message() == result.error->message());
    }
    return 0;
}
