// Console output. Each call writes its text with one write, so lines printed by
// different tasks never interleave.
#pragma once

#include <string_view>

namespace quarrix::console {

void out(std::string_view text);
void err(std::string_view text);

}  // namespace quarrix::console
