#pragma once

// The headless program run inside a benchmark's own child process, started as the program starts
// itself, so the benchmark can set its rig and output target from code.

#include "app/app_shell.h"

namespace ondula::bench {

// Runs the headless program with the command-line options argv[first_option..] and `config`
// (its output settings are taken from those options); returns the exit code.
int run_headless_child(int argc, char** argv, int first_option, HeadlessProgram::Config config);

}  // namespace ondula::bench
