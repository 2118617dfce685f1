#include "jsonpath/jsonpath.hpp"

#include "jsonpath/evaluator.hpp"
#include "jsonpath/query_node.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>

namespace quarrix::jsonpath {

namespace json = boost::json;

std::vector<const json::value*> select(const Query& query, const json::value& document) {
    return detail::evaluate(query.root().path, document);
}

void replace_all(json::value& document, const Query& query, const json::value& replacement) {
    // Select everything first, on the unchanged document. Assigning to a value frees what
    // it held, so a selected value inside another selected one would be left dangling:
    // only the outermost selected values, which never overlap, are assigned to.
    const std::vector<const json::value*> selected = select(query, document);
    if (selected.empty()) return;

    // The document is ours to change; the evaluator only hands out read-only pointers.
    // A value selected twice is assigned twice, which is harmless: the slot stays put.
    const auto assign = [&replacement](const json::value* target) {
        *const_cast<json::value*>(target) = replacement;
    };
    const auto is_nonempty_container = [](const json::value* v) {
        return (v->is_array() && !v->get_array().empty()) || (v->is_object() && !v->get_object().empty());
    };
    if (std::none_of(selected.begin(), selected.end(), is_nonempty_container)) {
        // Scalars and empty containers hold nothing that could also be selected.
        for (const json::value* target : selected) assign(target);
        return;
    }

    // Walk the document from the root; a selected value is replaced and not entered.
    const boost::unordered_flat_set<const json::value*> targets(selected.begin(), selected.end());
    std::vector<json::value*> stack{&document};
    while (!stack.empty()) {
        json::value* v = stack.back();
        stack.pop_back();
        if (targets.contains(v)) {
            assign(v);
        } else if (json::array* array = v->if_array()) {
            for (json::value& element : *array) stack.push_back(&element);
        } else if (json::object* object = v->if_object()) {
            for (auto& member : *object) stack.push_back(&member.value());
        }
    }
}

void nullify_all(json::value& document, const Query& query) {
    replace_all(document, query, json::value(nullptr));
}

}  // namespace quarrix::jsonpath
