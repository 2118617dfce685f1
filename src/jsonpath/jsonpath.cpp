#include "jsonpath/jsonpath.hpp"

#include "jsonpath/evaluator.hpp"
#include "jsonpath/query_node.hpp"

#include <algorithm>

namespace quarrix::jsonpath {

namespace json = boost::json;

std::vector<const json::value*> select(const Query& query, const json::value& document) {
    return detail::evaluate(query.root().path, document);
}

void replace_all(json::value& document, const Query& query, const json::value& replacement) {
    // Select everything first, on the unchanged document. Assigning to a value frees what
    // it held, so a selected value inside another selected one would be left dangling:
    // keep only the outermost selected values, which never overlap, and assign to those.
    const detail::TracedNodes trace = detail::evaluate_traced(query.root().path, document);
    if (trace.selected.empty()) return;

    std::vector<const json::value*> selected;
    selected.reserve(trace.selected.size());
    for (const std::size_t entry : trace.selected) selected.push_back(trace.entries[entry].value);
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());

    std::vector<const json::value*> outermost;
    if (selected.size() == 1) {
        outermost = selected;
    } else {
        for (const std::size_t entry : trace.selected) {
            bool inside_selected = false;
            for (std::size_t up = trace.entries[entry].parent; up != detail::TracedNodes::kNoParent;
                 up = trace.entries[up].parent) {
                if (std::binary_search(selected.begin(), selected.end(), trace.entries[up].value)) {
                    inside_selected = true;
                    break;
                }
            }
            if (!inside_selected) outermost.push_back(trace.entries[entry].value);
        }
        std::sort(outermost.begin(), outermost.end());
        outermost.erase(std::unique(outermost.begin(), outermost.end()), outermost.end());
    }

    // The document is ours to change; the evaluator only handed out read-only pointers.
    for (const json::value* target : outermost) *const_cast<json::value*>(target) = replacement;
}

void nullify_all(json::value& document, const Query& query) {
    replace_all(document, query, json::value(nullptr));
}

}  // namespace quarrix::jsonpath
