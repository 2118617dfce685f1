// The request head helpers and the body rules on typical inputs: a browser's request head,
// and 1 MiB JSON and text bodies.
#include "http_proxy/body_rules.hpp"
#include "http_proxy/parse_headers.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quarrix;

// A request head with 17 header lines and the blank line that ends it; field names come in lower
// and mixed case, and some quoted values hold commas, semicolons and colons. The Content-Length of
// 512 is never followed by a body, because only the head is parsed.
const std::string kBrowserHead =
    "POST /api/v2/orders/1842/items?expand=product&lang=ru HTTP/1.1\r\n"
    "Host: shop.example.test\r\n"
    "Connection: keep-alive\r\n"
    "Content-Length: 512\r\n"
    "sec-ch-ua: \"Chromium\";v=\"122\", \"Not(A:Brand\";v=\"24\"\r\n"
    "Content-Type: application/json\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
    "Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Accept: */*\r\n"
    "Origin: https://shop.example.test\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: https://shop.example.test/orders/1842\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: ru-RU,ru;q=0.9,en-US;q=0.8\r\n"
    "Cookie: session=7f3a9c2e41b84d0f; theme=dark\r\n"
    "\r\n";

// Each iteration parses the same constant head again. DoNotOptimize keeps the compiler from
// dropping the result as unused.
void BM_ParseHeaders(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = http_proxy::parse_headers(kBrowserHead);
        benchmark::DoNotOptimize(parsed);
    }
    // Bytes processed is iterations times head size, so the report shows a parse rate in bytes per
    // second as well as time per call.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBrowserHead.size()));
    state.counters["head_bytes"] = static_cast<double>(kBrowserHead.size());
}
BENCHMARK(BM_ParseHeaders);

// 1 << 20 = 1048576 bytes.
constexpr std::size_t kMiB = 1 << 20;

// An indented JSON document of about 1 MiB: {"items": [{...}, ...]}.
std::string json_body() {
    std::string body = "{\n  \"items\": [\n";
    // The size check runs before each item is added, so the last item and the closing brackets
    // take the body a little past kMiB - 300.
    for (int i = 0; body.size() < kMiB - 300; ++i) {
        // The comma goes only between items, which keeps the array valid JSON.
        if (i > 0) body += ",\n";
        body += "    {\n      \"id\": " + std::to_string(i) + ",\n      \"name\": \"Товар номер " +
                std::to_string(i) + "\",\n      \"price\": " + std::to_string(i % 1000) +
                ".5,\n      \"tags\": [\"new\", \"sale\"],\n" +
                "      \"active\": true,\n      \"token\": \"a1b2c3d4e5f6\"\n    }";
    }
    return body + "\n  ]\n}\n";
}

// About 1 MiB of text with an occasional word to replace.
std::string text_body() {
    const std::string line =
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit; привет мир; password=hunter2\n";
    std::string body;
    while (body.size() + line.size() <= kMiB) body += line;
    return body;
}

// apply_body_rules takes the body by move, so each iteration needs its own copy. The copy is made
// with timing paused, so only the rules are measured.
void run_rules(benchmark::State& state, const std::string& body, const rule::RuleList& rules) {
    std::size_t out_size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string input = body;
        state.ResumeTiming();
        auto out = http_proxy::apply_body_rules(std::move(input), rules);
        // Holds the size of the last output, which the out_bytes counter reports next to in_bytes.
        out_size = out.size();
        benchmark::DoNotOptimize(out);
    }
    // The rate is counted on the input size even when the rules change the length of the output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["in_bytes"] = static_cast<double>(body.size());
    state.counters["out_bytes"] = static_cast<double>(out_size);
}

void BM_JsonUpdateEveryItem(benchmark::State& state) {
    // The path picks the token member of every element of items. The new value is JSON text, so
    // the quotes make it a string.
    const rule::RuleList rules = {{rule::RuleType::BODY, rule::RuleDataType::JSON, rule::RuleAction::UPDATE,
                                   "$.items[*].token", "\"***\"", false}};
    run_rules(state, json_body(), rules);
}
BENCHMARK(BM_JsonUpdateEveryItem)->Unit(benchmark::kMillisecond);

// Only the first element changes here. Comparing this with BM_JsonUpdateEveryItem shows how much
// of the time depends on the number of matches.
void BM_JsonUpdateOneMember(benchmark::State& state) {
    const rule::RuleList rules = {{rule::RuleType::BODY, rule::RuleDataType::JSON, rule::RuleAction::UPDATE,
                                   "$.items[0].price", "0", false}};
    run_rules(state, json_body(), rules);
}
BENCHMARK(BM_JsonUpdateOneMember)->Unit(benchmark::kMillisecond);

void BM_PlainReplace(benchmark::State& state) {
    // With PLAIN data the path field holds the literal text to look for rather than a JSONPath.
    const rule::RuleList rules = {{rule::RuleType::BODY, rule::RuleDataType::PLAIN, rule::RuleAction::UPDATE,
                                   "hunter2", "*******", false}};
    run_rules(state, text_body(), rules);
}
BENCHMARK(BM_PlainReplace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
