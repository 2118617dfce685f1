/*
 * Program entry; returns relay_entry's exit status unchanged.
 */
#include "relay/relay_entry.hpp"

int main(int argc, char** argv) { return quarrix::relay::relay_entry(argc, argv); }
