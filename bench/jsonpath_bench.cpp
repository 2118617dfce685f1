// JSONPath on a JSON body of about 1 MiB: parsing the query, selecting, and replacing
// (the work of one UPDATE body rule), next to Boost.JSON's own parse and write of the
// same body for scale.
#include "jsonpath/jsonpath.hpp"

#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>

namespace {

namespace json = boost::json;
using namespace quarrix;

const std::string& body() {
    static const std::string text = [] {
        std::string s = R"({"meta":{"version":3,"token":"abc"},"items":[)";
        for (int i = 0; s.size() < (1u << 20); ++i) {
            if (i) s += ',';
            s += R"({"id":)" + std::to_string(i) + R"(,"name":"item number )" + std::to_string(i) +
                 R"(","price":)" + std::to_string(i % 100) + "." + std::to_string(i % 10) +
                 R"(,"tags":["alpha","beta"],"nested":{"x":)" + std::to_string(i) + R"(,"y":[1,2,3]}})";
        }
        s += "]}";
        return s;
    }();
    return text;
}

const json::value& document() {
    static const json::value doc = json::parse(body());
    return doc;
}

void BM_ParseAndWriteBody(benchmark::State& state) {
    for (auto _ : state) {
        json::value doc = json::parse(body());
        std::string out = json::serialize(doc);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_ParseAndWriteBody)->Unit(benchmark::kMillisecond);

const char* const kQueries[] = {
    "$.meta.token",                                   // one member
    "$.items[4000].name",                             // one element's member
    "$.items[*].price",                               // every element's member
    "$..price",                                       // descendant search
    "$.items[?@.price > 90 && @.id < 6000].name",     // filter
    "$.items[?match(@.name, 'item number 1.*')].id",  // regex filter
    "$..*",                                           // everything, nested
};

void BM_Select(benchmark::State& state) {
    const auto query = jsonpath::parse(kQueries[state.range(0)]);
    state.SetLabel(kQueries[state.range(0)]);
    for (auto _ : state) {
        auto nodes = jsonpath::select(*query, document());
        benchmark::DoNotOptimize(nodes);
    }
}
BENCHMARK(BM_Select)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);

// Replacing works on a fresh copy each time; the copy is timed separately below so that
// it can be subtracted.
void BM_CopyDocument(benchmark::State& state) {
    for (auto _ : state) {
        json::value doc = document();
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_CopyDocument)->Unit(benchmark::kMillisecond);

void BM_CopyAndReplace(benchmark::State& state) {
    const auto query = jsonpath::parse(kQueries[state.range(0)]);
    state.SetLabel(kQueries[state.range(0)]);
    const json::value replacement = json::parse(R"({"replaced":true})");
    for (auto _ : state) {
        json::value doc = document();
        jsonpath::replace_all(doc, *query, replacement);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_CopyAndReplace)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);

// The whole UPDATE rule: read the body, replace, write it back.
void BM_UpdateRule(benchmark::State& state) {
    const auto query = jsonpath::parse(kQueries[state.range(0)]);
    state.SetLabel(kQueries[state.range(0)]);
    const json::value replacement(3);
    for (auto _ : state) {
        json::value doc = json::parse(body());
        jsonpath::replace_all(doc, *query, replacement);
        std::string out = json::serialize(doc);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_UpdateRule)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMillisecond);

void BM_ParseQuery(benchmark::State& state) {
    for (auto _ : state) {
        auto query =
            jsonpath::parse("$.items[?@.price > 90 && match(@.name, 'item [0-9]+')].nested['x','y'][0]");
        benchmark::DoNotOptimize(query);
    }
}
BENCHMARK(BM_ParseQuery);

}  // namespace

BENCHMARK_MAIN();
