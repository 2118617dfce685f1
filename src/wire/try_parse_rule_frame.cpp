#include "wire/rule_frame_parser.hpp"

#include "core/decimal.hpp"
#include "core/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quarrix::wire {
namespace {

constexpr std::string_view prefix = "RULE.";
constexpr std::size_t shown_start = 16;  // bytes of an unexpected frame quoted in the error
// No size the client accepts needs a longer field; a longer one is not waited for, so a server
// cannot make the client buffer without bound before the size's full stop.
constexpr std::size_t max_size_field = 64;

RuleFrameResult failed(Error error) {
    RuleFrameResult result;
    result.status = RuleFrameStatus::Error;
    result.error = std::move(error);
    return result;
}

}  // namespace

RuleFrameResult try_parse_rule_frame(std::string_view bytes) {
    if (bytes.size() < prefix.size()) return {};
    if (bytes.substr(0, prefix.size()) != prefix) {
        const std::string start = unicode::decode_lossy(bytes.substr(0, std::min(bytes.size(), shown_start)));
        return failed(Error("Неожиданный кадр вместо RULE: " + start));
    }

    const std::size_t size_end = bytes.find('.', prefix.size());
    if (size_end == std::string_view::npos) {
        if (bytes.size() - prefix.size() > max_size_field) return failed(Error("слишком большое правило"));
        return {};
    }
    if (size_end - prefix.size() > max_size_field) return failed(Error("слишком большое правило"));
    const std::string_view size_field = bytes.substr(prefix.size(), size_end - prefix.size());
    if (!unicode::is_valid_utf8(size_field)) {
        return failed(Error("the size field is not UTF-8").context("неверный размер RULE"));
    }
    const auto size = parse_decimal<std::uint64_t>(size_field);
    const std::size_t json_start = size_end + 1;
    // A size whose frame end cannot be represented is no number of bytes at all.
    if (!size || *size > std::numeric_limits<std::size_t>::max() - json_start) {
        return failed(
            Error("not a decimal size: " + std::string(size_field)).context("размер RULE не число"));
    }

    RuleFrameResult result;
    if (*size == 0) {
        result.status = RuleFrameStatus::EndMarker;
        result.consumed = json_start;
        return result;
    }
    if (*size > max_rule_size) return failed(Error("слишком большое правило"));
    const std::size_t end = json_start + static_cast<std::size_t>(*size);
    if (bytes.size() < end) return {};

    Result<rule::Rule> rule = rule::parse_rule(bytes.substr(json_start, end - json_start));
    if (!rule) return failed(std::move(rule).error().context("невалидный JSON правила"));
    result.status = RuleFrameStatus::Rule;
    result.rule = std::move(*rule);
    result.consumed = end;
    return result;
}

}  // namespace quarrix::wire
