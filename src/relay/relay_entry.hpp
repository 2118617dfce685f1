// The relay program: reads the command line and the files, runs until Ctrl+C or SIGTERM.
#pragma once

namespace quarrix::relay {

// Returns the exit status: 0 after Ctrl+C or SIGTERM, 1 when the relay cannot start, 2 for a
// bad command line.
int relay_entry(int argc, char** argv);

}  // namespace quarrix::relay
