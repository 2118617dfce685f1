/*
 * The process entry point; all work and the exit status come from quarrix::entry.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) { return quarrix::entry(argc, argv); }
