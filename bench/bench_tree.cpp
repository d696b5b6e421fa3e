// The mailbox tree of a large account: building it from a shuffled listing of 10,000
// mailboxes, totalling it and choosing its icons, against sorting the same 10,000 names
// as the reference. The tree must stay within a small multiple of the plain sort.

#include "mailboxes/Nodes.h"
#include "settings/AppSettings.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>

#include <unistd.h>

namespace {

// 100 customers, each with 6 folders of 5 years, 21 of those years split into quarters:
// 100 mailboxes a customer, nested two and three levels below the top.
std::vector<TMailboxEntry> Listing() {
  static const char* const kFolders[] = {"Invoices", "Orders", "Support", "Archive", "Projects", "Contracts"};
  std::vector<TMailboxEntry> entries;
  for (int customer = 0; customer < 100; ++customer) {
    const QString top = QStringLiteral("Customer %1").arg(customer, 3, 10, QLatin1Char('0'));
    entries.push_back({top, top.toUtf8(), false, false});
    int split = 0;
    for (const char* folder : kFolders) {
      const QString middle = top + QLatin1Char('/') + QString::fromLatin1(folder);
      entries.push_back({middle, middle.toUtf8(), false, false});
      for (int year = 2019; year <= 2023; ++year) {
        const QString leaf = middle + QLatin1Char('/') + QString::number(year);
        entries.push_back({leaf, leaf.toUtf8(), false, false});
        if (split++ < 21)
          for (int quarter = 1; quarter <= 3; ++quarter) {
            const QString part = leaf + QStringLiteral("/Q") + QString::number(quarter);
            entries.push_back({part, part.toUtf8(), false, false});
          }
      }
    }
  }
  // Servers list in no useful order.
  std::shuffle(entries.begin(), entries.end(), std::mt19937(42));
  return entries;
}

const std::vector<TMailboxEntry>& Entries() {
  static const std::vector<TMailboxEntry> entries = Listing();
  return entries;
}

void BuildTotalAndColour(benchmark::State& state, const QLocale& locale) {
  const std::vector<TMailboxEntry>& entries = Entries();
  const TThresholds thresholds;
  for (auto _ : state) {
    std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Bench"), entries, QLatin1Char('/'), locale);
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      nodes[i].NumMsgs = static_cast<quint32>(i % 977);
      nodes[i].Size = static_cast<qint64>(i % 977) * 48611;
    }
    CalculateTotals(nodes, true, 3);
    AssignImages(nodes, thresholds);
    benchmark::DoNotOptimize(nodes.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}

void BM_Tree_English(benchmark::State& state) {
  BuildTotalAndColour(state, QLocale(QLocale::English, QLocale::UnitedStates));
}
BENCHMARK(BM_Tree_English)->Unit(benchmark::kMicrosecond);

void BM_Tree_CLocale(benchmark::State& state) { BuildTotalAndColour(state, QLocale::c()); }
BENCHMARK(BM_Tree_CLocale)->Unit(benchmark::kMicrosecond);

// The steps after the build alone: what the main window repeats after each change.
void BM_TotalsAndImages(benchmark::State& state) {
  std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Bench"), Entries(), QLatin1Char('/'));
  const TThresholds thresholds;
  for (std::size_t i = 1; i < nodes.size(); ++i) nodes[i].Size = static_cast<qint64>(i) * 48611;
  for (auto _ : state) {
    CalculateTotals(nodes, true, 3);
    AssignImages(nodes, thresholds);
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_TotalsAndImages)->Unit(benchmark::kMicrosecond);

// The build alone, in the desktop's usual kind of locale.
void BM_BuildNodes(benchmark::State& state) {
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  for (auto _ : state) {
    std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Bench"), Entries(), QLatin1Char('/'), locale);
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_BuildNodes)->Unit(benchmark::kMicrosecond);

// The size texts alone: two locale-formatted numbers a node.
void BM_FormatSizes(benchmark::State& state) {
  std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Bench"), Entries(), QLatin1Char('/'));
  for (std::size_t i = 1; i < nodes.size(); ++i) nodes[i].Size = nodes[i].TotalSize = static_cast<qint64>(i) * 48611;
  for (auto _ : state) {
    FormatSizes(nodes, 3);
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_FormatSizes)->Unit(benchmark::kMicrosecond);

// The reference: sorting the 10,000 names; the copy is a reference-count bump each.
void BM_Reference_SortNames(benchmark::State& state) {
  QStringList names;
  for (const TMailboxEntry& entry : Entries()) names << entry.DisplayName;
  for (auto _ : state) {
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_Reference_SortNames)->Unit(benchmark::kMicrosecond);

// Prints as usual and remembers each benchmark's time for the ratios at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a saved report stays readable.
  TRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // CPU time: on a shared machine the wall clock also counts everybody else's work.
    // With repetitions the median, reported after the single runs, has the last word.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        Times[run.run_name.str()] = run.GetAdjustedCPUTime();
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto reference = reporter.Times.find("BM_Reference_SortNames");
  if (reference == reporter.Times.end() || reference->second <= 0) return 0;
  std::printf("\nCPU time against sorting %zu names (%.0f us):\n", Entries().size(), reference->second);
  for (const auto& [name, time] : reporter.Times)
    if (name != reference->first)
      std::printf("  %-24s %8.0f us  %6.2fx\n", name.c_str(), time, time / reference->second);
  return 0;
}
