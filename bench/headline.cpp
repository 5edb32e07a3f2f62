#include "headline.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace ondula::bench {
namespace {

std::FILE* headline_stream = stdout;

// Keeps the console output and records medians (or the single run's values).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  // No colour: escape codes would glue onto the headline lines that follow the report.
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool is_median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool is_single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!is_median && !is_single) continue;
      const std::string name = run.run_name.str();
      const double to_ns = run.time_unit == benchmark::kNanosecond    ? 1.0
                           : run.time_unit == benchmark::kMicrosecond ? 1e3
                           : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                      : 1e9;
      figures[name] = run.GetAdjustedRealTime() * to_ns;
      figures[name + "/cpu"] = run.GetAdjustedCPUTime() * to_ns;
      for (const auto& [counter, value] : run.counters)
        figures[name + "/" + counter] = value;
    }
  }
  Figures figures;
};

}  // namespace

int run_with_headlines(int argc, char** argv,
                       const std::function<void(const Figures&)>& print_headlines,
                       bool report_to_stderr) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  if (report_to_stderr) {
    reporter.SetOutputStream(&std::cerr);
    headline_stream = stderr;
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  print_headlines(reporter.figures);
  return 0;
}

double figure(const Figures& figures, const std::string& key) {
  const auto it = figures.find(key);
  return it == figures.end() ? std::nan("") : it->second;
}

void headline(const std::string& name, double value, int decimals) {
  if (!std::isfinite(value)) return;
  std::fprintf(headline_stream, "%s: %.*f\n", name.c_str(), decimals, value);
  std::fflush(headline_stream);
}

}  // namespace ondula::bench
