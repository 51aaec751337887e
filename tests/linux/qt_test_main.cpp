/*
 * Hands the command line to RunQtTests and exits with what it returns.
 */
#include "running_program.h"

int main(int argc, char** argv) { return shellwatch_test::RunQtTests(argc, argv); }
