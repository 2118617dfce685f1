// The RULE frames of the handshake.
#include "wire/rule_frame_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarrix::wire {
namespace {

using Status = RuleFrameStatus;

// rule_json is 77 bytes, so its size field has two digits. The fields checked later come from this
// rule.
const std::string rule_json =
    R"({"type":"HEADER","dataType":"PLAIN","action":"UPDATE","from":"Host","to":"x"})";

// The size is the JSON's byte count in decimal, which is what the parser uses to find the end of
// the rule.
std::string rule_frame(const std::string& json) { return "RULE." + std::to_string(json.size()) + "." + json; }

// Consumed counts "RULE." (5), the size digits and the full stop: 7 for "RULE.0.", 70 for
// sixty-four zeros, and 77 + 8 for rule_json. Whitespace padding adds 4 bytes but no extra digit,
// hence + 12. A size of 0 is the end marker and leaves what follows unread. 1048576 is still
// accepted and waited for.
TEST(RuleFrame, ReadsEndMarkersAndRules) {
    const struct {
        std::string input;
        Status status;
        std::size_t consumed = 0;
    } cases[] = {
        {"", Status::Incomplete},
        {"RULE", Status::Incomplete},
        {"RULE.", Status::Incomplete},
        {"RULE.0", Status::Incomplete},
        {"RULE.12", Status::Incomplete},
        {"RULE.0.", Status::EndMarker, 7},
        {"RULE.0.RULE.5.", Status::EndMarker, 7},
        {"RULE.+0.", Status::EndMarker, 8},
        {"RULE.000.", Status::EndMarker, 9},
        {"RULE." + std::string(64, '0'), Status::Incomplete},
        {"RULE." + std::string(64, '0') + ".", Status::EndMarker, 70},
        {"RULE.5.{}", Status::Incomplete},
        {"RULE.1048576.", Status::Incomplete},
        {rule_frame(rule_json), Status::Rule, rule_json.size() + 8},
        {rule_frame(rule_json) + "RULE.0.", Status::Rule, rule_json.size() + 8},
        {rule_frame(" \n" + rule_json + "\t "), Status::Rule, rule_json.size() + 12},
        {rule_frame(rule_json).substr(0, rule_json.size() + 7), Status::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RuleFrameResult result = try_parse_rule_frame(c.input);
        // On a wrong status, the parser's error message is printed to show why.
        ASSERT_EQ(result.status, c.status) << (result.error ? result.error->message() : "");
        EXPECT_EQ(result.consumed, c.consumed);
        if (c.status == Status::Rule) {
            EXPECT_EQ(result.rule.action, rule::RuleAction::UPDATE);
            EXPECT_EQ(result.rule.from, "Host");
            EXPECT_EQ(result.rule.to, "x");
        }
    }
}

// has_cause says whether the error wraps an inner error. Unexpected frames are quoted in the
// message. Here the quote stops after sixteen bytes, and the cut letter becomes EF BF BD. 1048577
// is the first size reported as too large. A size field longer than sixty-four digits is rejected
// at once rather than waited for.
TEST(RuleFrame, ReportsEachFaultWithItsOwnMessage) {
    // "ERRR." and a Russian word: the sixteenth byte is the first half of a letter.
    const std::string russian = "ERRR.\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        std::string input;
        std::string message;
        bool has_cause;
    } cases[] = {
        {"ERRR.", "Неожиданный кадр вместо RULE: ERRR.", false},
        {russian, "Неожиданный кадр вместо RULE: ERRR.\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xEF\xBF\xBD",
         false},
        {"RULE:0.", "Неожиданный кадр вместо RULE: RULE:0.", false},
        {"rule.0.", "Неожиданный кадр вместо RULE: rule.0.", false},
        {"RULE.\xFF.", "неверный размер RULE", true},
        {"RULE.x.", "размер RULE не число", true},
        {"RULE..", "размер RULE не число", true},
        {"RULE.-1.", "размер RULE не число", true},
        {"RULE.++1.", "размер RULE не число", true},
        {"RULE.18446744073709551616.", "размер RULE не число", true},
        {"RULE.18446744073709551615.", "размер RULE не число", true},
        {"RULE.1048577.", "слишком большое правило", false},
        {"RULE.99999999999.", "слишком большое правило", false},
        // A size field that never ends is not waited for.
        {"RULE." + std::string(65, '0'), "слишком большое правило", false},
        {"RULE." + std::string(65, '0') + "5.", "слишком большое правило", false},
        {"RULE.2.{a", "невалидный JSON правила", true},
        {rule_frame("{}"), "невалидный JSON правила", true},
        {rule_frame(rule_json + "}"), "невалидный JSON правила", true},
        {rule_frame("[" + rule_json + "]"), "невалидный JSON правила", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const RuleFrameResult result = try_parse_rule_frame(c.input);
        // Every case here must fail outright, never come back as Incomplete.
        ASSERT_EQ(result.status, Status::Error);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->message(), c.message);
        // A chain longer than one means a cause was attached beneath the top message.
        EXPECT_EQ(result.error->chain().size() > 1, c.has_cause);
    }
}

}  // namespace
}  // namespace quarrix::wire
