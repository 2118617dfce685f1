#include "main/ansi.hpp"

namespace quarrix {

std::atomic<bool> ANSI_SUPPORTED{true};

}  // namespace quarrix
