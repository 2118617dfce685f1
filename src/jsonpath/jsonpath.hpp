// JSONPath (RFC 9535) queries over Boost.JSON documents.
#pragma once

#include "core/error.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <string_view>
#include <vector>

namespace quarrix::jsonpath {

namespace detail {
struct QueryNode;
}

// A parsed, well-formed query. Cheap to copy; immutable.
class Query {
public:
    explicit Query(std::shared_ptr<const detail::QueryNode> root) : root_(std::move(root)) {}
    const detail::QueryNode& root() const { return *root_; }

private:
    std::shared_ptr<const detail::QueryNode> root_;
};

// Parses a query; an expression that is not valid RFC 9535 is an error.
Result<Query> parse(std::string_view expression);

// The nodelist of the query applied to `document`, in the order the RFC defines.
std::vector<const boost::json::value*> select(const Query& query, const boost::json::value& document);

// Replaces every selected value by a copy of `replacement`. A query that selects the root
// replaces the whole document. Where a selected value lies inside another selected value,
// the outer replacement wins. `replacement` must not lie inside `document`.
void replace_all(boost::json::value& document, const Query& query, const boost::json::value& replacement);

// Sets every selected value to null (members and elements stay where they are).
void nullify_all(boost::json::value& document, const Query& query);

}  // namespace quarrix::jsonpath
