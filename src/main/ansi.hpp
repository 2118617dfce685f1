// Whether the console takes ANSI escape sequences. True at start; cleared once at
// start-up when the console refuses them, and changed by nothing else.
#pragma once

#include <atomic>

namespace quarrix {

extern std::atomic<bool> ANSI_SUPPORTED;

}  // namespace quarrix
