// SPDX-License-Identifier: LGPL-2.1-or-later
// The console output of Google Benchmark followed by a summary for a shared machine: for
// each listed case the median of its repetitions, their spread (lowest to highest) and the
// ratio of the median to an in-run reference case, with the processor the figures were
// taken on. Repetitions run randomly interleaved, so a case and its reference see the same
// background load.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace benchsummary {

struct Line {
  std::string label;      // what the figure is
  std::string run;        // the case, as Google Benchmark names it
  std::string reference;  // the case it is divided by; empty: no ratio
};

inline std::string processorModel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
  return "unknown processor";
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that saved output stays plain text.
  explicit MedianReporter(std::vector<Line> lines)
      : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular),
        lines_(std::move(lines)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.str()].push_back(ns);
      else if (run.aggregate_name == "median")  // when only aggregates are reported
        medians_[run.run_name.str()] = ns;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    cpu_set_t set;
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    std::printf("\nSummary on %s (%d processor%s allowed): median of the repetitions, [lowest - highest]\n",
                processorModel().c_str(), cpus, cpus == 1 ? "" : "s");
    for (const Line& line : lines_) {
      Figure f;
      if (!figure(line.run, f)) continue;
      std::printf("  %-44s %10s  [%s - %s] x%zu", line.label.c_str(), format(f.median).c_str(),
                  format(f.lowest).c_str(), format(f.highest).c_str(), f.runs);
      Figure ref;
      if (!line.reference.empty() && figure(line.reference, ref) && ref.median > 0)
        std::printf("  %.2fx %s", f.median / ref.median, line.reference.c_str());
      std::printf("\n");
    }
  }

 private:
  struct Figure {
    double median = 0, lowest = 0, highest = 0;
    size_t runs = 0;
  };

  bool figure(const std::string& run, Figure& f) const {
    if (auto it = times_.find(run); it != times_.end() && !it->second.empty()) {
      std::vector<double> t = it->second;
      std::sort(t.begin(), t.end());
      const size_t n = t.size();
      f = {n % 2 != 0 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2, t.front(), t.back(), n};
      return true;
    }
    if (auto it = medians_.find(run); it != medians_.end()) {
      f = {it->second, it->second, it->second, 1};
      return true;
    }
    return false;
  }

  static std::string format(double ns) {
    char text[32];
    if (ns >= 1e6)
      std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    else if (ns >= 1e3)
      std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    else
      std::snprintf(text, sizeof text, "%.1f ns", ns);
    return text;
  }

  std::vector<Line> lines_;
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, double> medians_;
};

// Runs the registered benchmarks, by default 9 randomly interleaved repetitions of each
// (flags on the command line come later and win), and prints the summary of `lines`.
inline int RunWithSummary(int argc, char** argv, std::vector<Line> lines) {
  std::vector<char*> args{argv[0]};
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  MedianReporter reporter(std::move(lines));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsummary
