#include "jsonpath/jsonpath.hpp"

#include "jsonpath/evaluator.hpp"
#include "jsonpath/query_node.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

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
    bool may_nest = false;
    for (const std::size_t entry : trace.selected) {
        const json::value* v = trace.entries[entry].value;
        selected.push_back(v);
        if ((v->is_array() && !v->get_array().empty()) || (v->is_object() && !v->get_object().empty())) {
            may_nest = true;
        }
    }
    if (!may_nest) {
        // Only scalars and empty containers: none lies inside another, and assigning to the
        // same value twice is harmless.
        for (const json::value* target : selected) *const_cast<json::value*>(target) = replacement;
        return;
    }
    const boost::unordered_flat_set<const json::value*> selected_set(selected.begin(), selected.end());
    std::vector<const json::value*> outermost;
    for (const std::size_t entry : trace.selected) {
        bool inside_selected = false;
        // Entries follow the document: the parent entry of a node is its parent in the document.
        for (std::size_t up = trace.entries[entry].parent; up != detail::TracedNodes::kNoParent;
             up = trace.entries[up].parent) {
            if (selected_set.contains(trace.entries[up].value)) {
                inside_selected = true;
                break;
            }
        }
        if (!inside_selected) outermost.push_back(trace.entries[entry].value);
    }
    // The document is ours to change; the evaluator only handed out read-only pointers. A
    // value selected twice is assigned twice, which is harmless: the slot stays where it is.
    for (const json::value* target : outermost) *const_cast<json::value*>(target) = replacement;
}

void nullify_all(json::value& document, const Query& query) {
    replace_all(document, query, json::value(nullptr));
}

}  // namespace quarrix::jsonpath
