/*
 * Loads the relay's token list and its rules file. Each rule record is checked with the client's
 * rule parser, then serialised again into length-prefixed RULE frames. The finished byte string is
 * what HTTP clients receive during the handshake.
 */
#include "relay/config_files.hpp"

#include "core/unicode.hpp"
#include "rule/rule.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

namespace quarrix::relay {

namespace {

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("Не удалось открыть файл " + path.string());
    // Reads the whole file in binary mode. Only a bad stream after reading counts as a read
    // failure.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Error("Не удалось прочитать файл " + path.string());
    return text;
}

}  // namespace

Result<std::set<std::string>> load_tokens(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::move(text).error();
    std::set<std::string> tokens;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        // Tokens are trimmed lines, and duplicates collapse in the set. A file with only blank
        // lines is an error, not an empty set of accepted tokens.
        const std::string_view token = unicode::trim_white_space(line);
        if (!token.empty()) tokens.emplace(token);
    }
    if (tokens.empty()) return Error("В файле токенов " + path.string() + " нет ни одного токена");
    return tokens;
}

Result<std::string> rule_frames_from_json(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(text, ec);
    if (ec) return Error("файл правил не JSON: " + ec.message());
    if (!document.is_array()) return Error("файл правил должен содержать JSON-массив правил");
    std::string frames;
    std::size_t index = 0;
    for (const auto& record : document.as_array()) {
        // Each record is serialised compactly on its own, so the frame carries the same text the
        // check accepted. A record that serialises to 40 bytes becomes "RULE.40." followed by
        // those bytes.
        const std::string json = boost::json::serialize(record);
        if (auto rule = rule::parse_rule(json); !rule) {
            // Records are numbered from 1 in the message, and the first bad record stops the load.
            return Error("правило №" + std::to_string(index + 1) + " неверно: " + rule.error().message());
        }
        frames += "RULE." + std::to_string(json.size()) + "." + json;
        ++index;
    }
    // A zero-length RULE frame marks the end of the list, so an empty array gives this marker
    // alone.
    frames += "RULE.0.";
    return frames;
}

Result<std::string> load_rule_frames(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return std::move(text).error();
    auto frames = rule_frames_from_json(*text);
    if (!frames) return Error("Файл правил " + path.string() + ": " + frames.error().message());
    return frames;
}

}  // namespace quarrix::relay
