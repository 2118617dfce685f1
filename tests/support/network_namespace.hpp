// Running a test inside a private network namespace, where the fixed server port 6565 of
// the loopback interface is free.
#pragma once

namespace quarrix::testing {

// True when this process already runs inside the namespace made for it.
bool in_private_network();

// Runs the current test again, alone, in a new user and network namespace with the
// loopback interface up, and reports its failure here. Marks the test skipped when
// namespaces cannot be made on this machine.
void rerun_in_private_network();

}  // namespace quarrix::testing
