#include "rule/rule.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>

namespace quarrix::rule {
namespace {

namespace json = boost::json;
using boost::system::error_code;

enum class Field { type, dataType, action, from, to, applyToWebsocketUpgrade };
constexpr std::size_t field_count = 6;
constexpr std::array<std::string_view, field_count> field_names = {
    "type", "dataType", "action", "from", "to", "applyToWebsocketUpgrade"};
// The array form lists the fields in this order; the last one may be left out.
constexpr std::size_t required_count = 5;

std::optional<Field> field_named(std::string_view key) {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (field_names[i] == key) return static_cast<Field>(i);
    }
    return std::nullopt;
}

std::optional<RuleType> rule_type_named(std::string_view text) {
    if (text == "HEADER") return RuleType::HEADER;
    if (text == "BODY") return RuleType::BODY;
    return std::nullopt;
}

std::optional<RuleDataType> data_type_named(std::string_view text) {
    if (text == "PLAIN") return RuleDataType::PLAIN;
    if (text == "JSON") return RuleDataType::JSON;
    return std::nullopt;
}

std::optional<RuleAction> action_named(std::string_view text) {
    if (text == "CREATE") return RuleAction::CREATE;
    if (text == "DELETE") return RuleAction::DELETE;
    if (text == "UPDATE") return RuleAction::UPDATE;
    return std::nullopt;
}

// Reads one rule from the events of Boost.JSON's push parser. The value parser of
// Boost.JSON keeps only one of two equal keys without saying so, and a rule whose key is
// given twice must be refused; the events show every key as it comes. Values under keys
// that are not rule fields are skipped without being built.
class RuleReader {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    Rule rule;
    std::optional<std::string> problem;  // why the payload is not a rule

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (depth_ == 0) {
            form_ = Form::object;
        } else if (depth_ == 1 && !begin_value(ec, "an object")) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool on_object_end(std::size_t, error_code& ec) {
        if (--depth_ > 0) return true;
        for (std::size_t i = 0; i < required_count; ++i) {
            if (!seen_[i]) return fail(ec, "missing field `" + std::string(field_names[i]) + "`");
        }
        return true;
    }

    bool on_array_begin(error_code& ec) {
        if (depth_ == 0) {
            form_ = Form::array;
        } else if (depth_ == 1 && !begin_value(ec, "an array")) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool on_array_end(std::size_t, error_code& ec) {
        if (--depth_ > 0) return true;
        if (position_ < required_count) {
            return fail(ec, "invalid length " + std::to_string(position_) + ", expected 5 or 6 elements");
        }
        return true;
    }

    bool on_key_part(json::string_view part, std::size_t, error_code&) {
        if (depth_ == 1) text_.append(part.data(), part.size());
        return true;
    }

    bool on_key(json::string_view part, std::size_t, error_code& ec) {
        if (depth_ != 1) return true;
        text_.append(part.data(), part.size());
        if (!keys_.insert(text_).second) return fail(ec, "duplicate key `" + text_ + "`");
        current_ = field_named(text_);
        if (current_) seen_[static_cast<std::size_t>(*current_)] = true;
        text_.clear();
        return true;
    }

    bool on_string_part(json::string_view part, std::size_t, error_code& ec) {
        if (depth_ != 1) return depth_ > 1 || scalar(ec, "a string");
        if (!in_string_) {
            if (!begin_value(ec, "a string")) return false;
            in_string_ = true;
        }
        if (current_) text_.append(part.data(), part.size());
        return true;
    }

    bool on_string(json::string_view part, std::size_t, error_code& ec) {
        if (depth_ != 1) return depth_ > 1 || scalar(ec, "a string");
        if (!in_string_ && !begin_value(ec, "a string")) return false;
        in_string_ = false;
        if (!current_) return true;
        text_.append(part.data(), part.size());
        const bool ok = take_string(ec);
        text_.clear();
        return ok;
    }

    bool on_number_part(json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, error_code& ec) { return scalar(ec, "a number"); }
    bool on_uint64(std::uint64_t, json::string_view, error_code& ec) { return scalar(ec, "a number"); }
    bool on_double(double, json::string_view, error_code& ec) { return scalar(ec, "a number"); }
    bool on_null(error_code& ec) { return scalar(ec, "null"); }

    bool on_bool(bool value, error_code& ec) {
        if (depth_ != 1) return scalar(ec, "a boolean");
        if (!begin_value(ec, "a boolean")) return false;
        if (current_ == Field::applyToWebsocketUpgrade) rule.applyToWebsocketUpgrade = value;
        return true;
    }

    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }

private:
    enum class Form { none, object, array };

    bool fail(error_code& ec, std::string message) {
        problem = std::move(message);
        ec = json::error::exception;
        return false;
    }

    // A value that is not a string or a boolean: only a skipped key may hold it.
    bool scalar(error_code& ec, std::string_view kind) {
        if (depth_ == 0)
            return fail(ec, "invalid type: " + std::string(kind) + ", expected a rule object or array");
        if (depth_ > 1) return true;
        return begin_value(ec, kind);
    }

    // Called once for each value directly inside the rule object or array, before its
    // contents: finds the field it belongs to and checks that the field takes a value of
    // this kind.
    bool begin_value(error_code& ec, std::string_view kind) {
        if (form_ == Form::array) {
            if (position_ == field_count) return fail(ec, "invalid length, expected 5 or 6 elements");
            current_ = static_cast<Field>(position_++);
        }
        if (!current_) return true;
        const bool boolean_field = *current_ == Field::applyToWebsocketUpgrade;
        const std::string_view expected = boolean_field ? "a boolean" : "a string";
        if (kind == expected) return true;
        return fail(ec, "invalid type: " + std::string(kind) + ", expected " + std::string(expected) +
                            " for `" + std::string(field_names[static_cast<std::size_t>(*current_)]) + "`");
    }

    bool take_string(error_code& ec) {
        switch (*current_) {
            case Field::type: return take_variant(ec, rule_type_named(text_), rule.type, "HEADER, BODY");
            case Field::dataType:
                return take_variant(ec, data_type_named(text_), rule.dataType, "PLAIN, JSON");
            case Field::action:
                return take_variant(ec, action_named(text_), rule.action, "CREATE, DELETE, UPDATE");
            case Field::from: rule.from = text_; return true;
            case Field::to: rule.to = text_; return true;
            case Field::applyToWebsocketUpgrade: break;  // refused by begin_value
        }
        return true;
    }

    template <class Enum>
    bool take_variant(error_code& ec, std::optional<Enum> variant, Enum& field, std::string_view expected) {
        if (!variant)
            return fail(ec, "unknown variant `" + text_ + "`, expected one of " + std::string(expected));
        field = *variant;
        return true;
    }

    Form form_ = Form::none;
    int depth_ = 0;                         // 1: directly inside the rule object or array
    std::optional<Field> current_;          // the field of the value that comes next
    std::size_t position_ = 0;              // array form: values read so far
    std::array<bool, field_count> seen_{};  // object form: fields given
    std::set<std::string> keys_;            // object form: every key given
    std::string text_;                      // a key or a string value while it arrives
    bool in_string_ = false;
};

}  // namespace

Result<Rule> parse_rule(std::string_view text) {
    json::basic_parser<RuleReader> parser(json::parse_options{});
    error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) return Error(parser.handler().problem.value_or(ec.message()));
    if (used != text.size()) return Error("trailing characters after the rule");
    return std::move(parser.handler().rule);
}

}  // namespace quarrix::rule
