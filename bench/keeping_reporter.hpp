// A console reporter that also keeps the real time of each run by its name,
// so a benchmark program can print ratios between its own runs at the end.
//
// A ConsoleReporter made by a program colours its output unless told
// otherwise, even into a pipe or a log; these colour it only when standard
// output is a terminal and --benchmark_color=false was not given.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ulno_bench {

// The output options of a program's own console reporter: tabular, and
// coloured as the library's own reporter is: by the last
// --benchmark_color=<true|false|auto> given ("auto", the default, meaning
// only when standard output is a terminal).
// REQUIRES: argv as main received it (benchmark::Initialize removes the
// flags it knows).
inline benchmark::ConsoleReporter::OutputOptions console_options(int argc, char** argv) {
  constexpr std::string_view kFlag = "--benchmark_color=";
  std::string_view value = "auto";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kFlag)) value = arg.substr(kFlag.size());
  }
  const bool colour = value == "auto" ? isatty(STDOUT_FILENO) == 1
                                      : value == "true" || value == "yes" || value == "1";
  return colour ? benchmark::ConsoleReporter::OO_ColorTabular
                : benchmark::ConsoleReporter::OO_Tabular;
}

class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  explicit KeepingReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when no run of that name was reported.
  double time(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace ulno_bench
