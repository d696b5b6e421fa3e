#pragma once

// What the micro benchmarks on Google Benchmark share: a reporter that keeps each
// benchmark's time for the ratios printed after the table, the reference of sorting
// plain integers, and their main.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// @short Prints the usual table and keeps each benchmark's CPU time in milliseconds,
/// for ratios a subclass prints in Finalize.
///
/// CPU time, since the benchmarks share their machine with builds and other runs. With
/// --benchmark_repetitions the median of a benchmark replaces its single runs. A
/// benchmark with a label is kept as "name (label)".
class TTimesReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override;

 protected:
  /// @short One benchmark's time.
  struct TEntry {
    std::string Name;
    double Time;  ///< CPU milliseconds
    bool Median;  ///< of repetitions, not a single run
  };

  /// Whether `run` (named `name`) is kept among the times; a subclass that reads other
  /// figures of a run takes them here.
  virtual bool Keep(const Run& run, const std::string& name);

  /// The time of the last benchmark whose name starts with `prefix`; 0 when none ran.
  [[nodiscard]] double TimeOf(std::string_view prefix) const;

  [[nodiscard]] const std::vector<TEntry>& Times() const { return mTimes; }

 private:
  std::vector<TEntry> mTimes;  ///< in the order they ran
};

/// The reference of the message list benchmarks: sorting `count` plain 64-bit integers
/// in random order, a fresh copy of them each round.
void SortInt64(benchmark::State& state, int count);

/// Runs the benchmarks the command line chooses with `reporter`, after `prepare` has
/// built what they share, so that nothing of it is timed. Returns the exit status: 1
/// for arguments it does not know or when `prepare` fails.
int RunBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter,
                  const std::function<bool()>& prepare);
