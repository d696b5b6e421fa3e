/*
 * Prints each Google Benchmark result table as usual and gathers, by name with label, the CPU time
 * in milliseconds of every successful single run or repetition median into mTimes, where a median
 * displaces a single run. TimeOf then looks a time up by name prefix. SortInt64 times only
 * std::sort on random integers. RunBenchmarks runs the library's setup, the caller's prepare step,
 * the chosen benchmarks and the shutdown, in that order.
 */
#include "MicroBench.h"

#include <algorithm>
#include <cstdint>
#include <random>

void TTimesReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type != Run::RT_Iteration && !median) continue;
    const std::string name = run.run_name.str() + (run.report_label.empty() ? "" : " (" + run.report_label + ")");
    if (!Keep(run, name)) continue;
    double ms = run.GetAdjustedCPUTime();  // in the benchmark's unit
    // Converted from the run's unit to milliseconds: 2,500,000 ns gives 2.5 ms. A millisecond time
    // is already right.
    if (run.time_unit == benchmark::kNanosecond) ms *= 1e-6;
    if (run.time_unit == benchmark::kMicrosecond) ms *= 0.001;
    if (run.time_unit == benchmark::kSecond) ms *= 1000.0;
    auto it = std::find_if(mTimes.begin(), mTimes.end(), [&](const TEntry& entry) { return entry.Name == name; });
    // A median overwrites whatever the name holds. A later single run of a name that already has
    // an entry rewrites it unchanged, so the first single time stays.
    if (it == mTimes.end())
      mTimes.push_back({name, ms, median});
    else if (median || !it->Median)
      *it = {name, median ? ms : it->Time, median || it->Median};
  }
}

bool TTimesReporter::Keep(const Run& /*run*/, const std::string& /*name*/) { return true; }

double TTimesReporter::TimeOf(std::string_view prefix) const {
  double time = 0;
  // No break: each match overwrites the result, so the last stored entry with the prefix wins.
  for (const TEntry& entry : mTimes)
    if (std::string_view(entry.Name).substr(0, prefix.size()) == prefix) time = entry.Time;
  return time;
}

void SortInt64(benchmark::State& state, int count) {
  // The fixed seed gives every run of the program the same values.
  std::mt19937_64 random(7);
  std::vector<std::int64_t> values(static_cast<size_t>(count));
  for (std::int64_t& v : values) v = std::int64_t(random());
  std::vector<std::int64_t> work;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is untimed, and it makes each round sort unsorted data again instead of an already
    // sorted vector.
    work = values;
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
}

int RunBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter,
                  const std::function<bool()>& prepare) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!prepare()) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
