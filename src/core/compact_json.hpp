// Compact JSON text: no white space between tokens, object members in their order, strings
// escaped as JSON requires (other characters written as UTF-8), integers with their digits
// and other numbers in their shortest form that reads back to the same double.
#pragma once

#include <boost/json/value.hpp>

#include <string>

namespace quarrix::json_text {

// Appends the compact text of `value` to `out`.
void write_compact(const boost::json::value& value, std::string& out);

std::string to_compact(const boost::json::value& value);

}  // namespace quarrix::json_text
