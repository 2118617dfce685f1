// Evaluation of a parsed query against a document. Nothing is copied: the results point
// into the document, which must outlive them and stay unchanged while they are used.
#pragma once

#include "jsonpath/query_node.hpp"

#include <boost/json/value.hpp>

#include <vector>

namespace quarrix::jsonpath::detail {

// The nodelist of `path` (an absolute one) applied to `root`, in the order the RFC defines.
std::vector<const boost::json::value*> evaluate(const Path& path, const boost::json::value& root);

}  // namespace quarrix::jsonpath::detail
