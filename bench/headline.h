#pragma once

// Runs the registered benchmarks, then prints one "name: value" line per headline figure so
// scripts/bench can collect them. Medians are taken over the repetitions when there are any.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace ondula::bench {

// Benchmark name (as Google Benchmark reports it, without the aggregate suffix) -> median real
// time per iteration in nanoseconds, its CPU time under "name/cpu", plus every user counter under
// "name/counter".
using Figures = std::map<std::string, double>;

// With `report_to_stderr`, the benchmark report and the headline lines go to stderr, leaving
// stdout to what the measured code prints (scripts/bench sends it to a file).
int run_with_headlines(int argc, char** argv,
                       const std::function<void(const Figures&)>& print_headlines,
                       bool report_to_stderr = false);

// The figure `key`, or NaN when the run did not measure it (a --benchmark_filter run).
double figure(const Figures& figures, const std::string& key);

// Prints "name: value" with a fixed number of decimals; a figure that is not finite (not
// measured) prints nothing.
void headline(const std::string& name, double value, int decimals = 2);

}  // namespace ondula::bench
