// Runs the JSONPath compliance test suite: every valid selector must select exactly the
// expected values (in the expected order, or in one of the allowed orders), and every
// invalid selector must be rejected by the parser.
#include "jsonpath/jsonpath.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace json = boost::json;
using namespace quarrix;

namespace {

// Copies each selected value out of the document in selection order, so the array compares
// directly with the suite's expected arrays.
json::array selected_values(const jsonpath::Query& query, const json::value& document) {
    json::array values;
    for (const json::value* v : jsonpath::select(query, document)) values.push_back(*v);
    return values;
}

// Why the case fails, or empty when it passes.
std::string check_case(const json::object& test) {
    // A case marked invalid_selector passes only when parsing fails, and nothing else in that case
    // is read.
    const std::string selector(test.at("selector").as_string());
    const auto parsed = jsonpath::parse(selector);
    if (const json::value* invalid = test.if_contains("invalid_selector"); invalid && invalid->as_bool()) {
        return parsed ? "invalid selector was accepted" : "";
    }
    if (!parsed) return "valid selector was rejected: " + parsed.error().message();
    const json::array actual = selected_values(*parsed, test.at("document"));
    // A case with "result" must match it exactly, order included. Otherwise any one of the arrays
    // under "results" is accepted.
    if (const json::value* expected = test.if_contains("result")) {
        if (actual == expected->as_array()) return "";
        return "selected " + json::serialize(actual) + ", expected " + json::serialize(*expected);
    }
    for (const json::value& allowed : test.at("results").as_array()) {
        if (actual == allowed.as_array()) return "";
    }
    return "selected " + json::serialize(actual) + ", expected one of " + json::serialize(test.at("results"));
}

}  // namespace

TEST(JsonPathCts, EveryCasePasses) {
    // QUARRIX_JSONPATH_CTS is a path supplied by the build. If the file cannot be opened, the test
    // is skipped rather than failed.
    const std::filesystem::path path = QUARRIX_JSONPATH_CTS;
    std::ifstream file(path, std::ios::binary);
    if (!file) GTEST_SKIP() << "compliance test suite not found at " << path << "; conformance not checked";
    std::stringstream text;
    text << file.rdbuf();
    const json::value suite = json::parse(text.str());
    const json::array& tests = suite.at("tests").as_array();

    // Every case is checked even after earlier failures, and each failure is reported with its
    // name and selector. The pass count is printed, then must equal the total.
    std::size_t passed = 0;
    for (const json::value& test : tests) {
        const json::object& t = test.as_object();
        const std::string failure = check_case(t);
        if (failure.empty()) {
            ++passed;
        } else {
            ADD_FAILURE() << "case \"" << t.at("name").as_string() << "\", selector "
                          << json::serialize(t.at("selector")) << ": " << failure;
        }
    }
    std::cout << "JSONPath compliance test suite: " << passed << "/" << tests.size() << " cases pass\n";
    EXPECT_EQ(passed, tests.size());
}
