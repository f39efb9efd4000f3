/*
 * Entry point; passes arguments to RunCleaner and returns its result.
 */
#include "cleaner/cleaner.h"

int main(int argc, char** argv) { return RunCleaner(argc, argv); }
