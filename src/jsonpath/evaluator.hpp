// Evaluation of a parsed query against a document. Nothing is copied: the results point
// into the document, which must outlive them and stay unchanged while they are used.
#pragma once

#include "jsonpath/query_node.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <vector>

namespace quarrix::jsonpath::detail {

// The nodelist of `path` (an absolute one) applied to `root`, in the order the RFC defines.
std::vector<const boost::json::value*> evaluate(const Path& path, const boost::json::value& root);

// A nodelist together with where each node sits: every reached node has an entry holding
// its value and the entry of its parent (kNoParent for the root), so the ancestors of a
// selected node can be followed up to the root.
struct TracedNodes {
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
    struct Entry {
        const boost::json::value* value;
        std::size_t parent;
    };
    std::vector<Entry> entries;
    std::vector<std::size_t> selected;  // entry indices of the nodelist, in order
};

TracedNodes evaluate_traced(const Path& path, const boost::json::value& root);

}  // namespace quarrix::jsonpath::detail
