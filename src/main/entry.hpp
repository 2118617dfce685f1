// The program's main line: builds the runtime and runs start-up on it.
#pragma once

namespace quarrix {

// Returns the process exit status.
int entry(int argc, char** argv);

}  // namespace quarrix
