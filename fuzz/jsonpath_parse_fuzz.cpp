// Parses arbitrary bytes as a JSONPath query; when they parse, runs the query on a small
// fixed document: select, replace and nullify (the last two on fresh copies). Nested
// selections (such as "$..*") must not make replace_all write through a freed value.
#include "jsonpath/jsonpath.hpp"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

const boost::json::value& fixed_document() {
    static const boost::json::value document = boost::json::parse(R"({
        "store": {"book": [
            {"category": "reference", "author": "Nigel Rees", "title": "Sayings", "price": 8.95},
            {"category": "fiction", "author": "Évelyn", "title": "Sword", "price": 12.99, "isbn": "0-553"},
            {"category": "fiction", "title": "Moby", "price": 8, "tags": ["a", "b", ["c", {"d": null}]]}
        ], "bicycle": {"color": "red", "price": 399}},
        "a": [3, 5, 1, 2, 4, 6, {"b": "j"}, {"b": "k"}, {"b": {}}, {"b": "kilo"}, -0.5, 1e300, 9007199254740993],
        "o": {"p": 1, "q": 2, "r": 3, "": "empty", "\u2028": "ls", "x": {"x": {"x": true}}},
        "e": [], "n": null, "t": true, "s": "abc\u0000d"
    })");
    return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarrix;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto query = jsonpath::parse(text);
    if (!query) return 0;

    const boost::json::value& document = fixed_document();
    const auto selected = jsonpath::select(*query, document);

    boost::json::value replaced = document;
    const boost::json::value marker = boost::json::parse(R"({"replaced": [1, 2]})");
    jsonpath::replace_all(replaced, *query, marker);
    boost::json::value nulled = document;
    jsonpath::nullify_all(nulled, *query);
    // A query that selects the root replaces the whole document.
    const bool selects_root = !selected.empty() && selected.front() == &document;
    if (selects_root && (!nulled.is_null() || replaced != marker)) std::abort();
    return 0;
}
