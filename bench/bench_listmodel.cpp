// The main window's views under load. The message list model with 100,000 records:
// the time to show them (the model takes the list and the view lays out and paints
// the rows it can see), to scroll a page, and to sort by each column and show the
// result, against sorting 100,000 plain 64-bit integers in the same run. And the
// mailbox tree during a simulated size check of 5,000 mailboxes: how many refresh
// messages arrive, how many redraws they cause, and how many of those rebuild the
// whole tree (model resets).
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.

#include "MicroBench.h"

#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "settings/AppSettings.h"
#include "ui/Main.h"
#include "ui/Models.h"
#include "util/HandOff.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRecords = 100'000;
constexpr int kMailboxes = 5'000;
const char* const kColumns[] = {"From", "To", "Subject", "Date", "Size", "SpamScore", "UID"};

// A mailbox as a server lists it: rising UIDs and dates, a few thousand senders,
// replies, sizes with a long tail, spam scores; no two records share a text.
std::vector<TMessageInfo> MakeMailbox() {
  std::mt19937_64 random(20240601);
  auto pick = [&](int n) { return int(random() % std::uint64_t(n)); };
  const char* const names[] = {"Anna", "Ben", "Chloé", "David", "Eva", "Frank", "Grace", "Hiro", "Ines", "Jonas"};
  const char* const words[] = {"invoice", "meeting", "report", "holiday", "photos", "update", "offer", "question"};
  std::lognormal_distribution<double> sizes(9.5, 1.4);
  std::normal_distribution<double> scores(0.0, 4.0);
  TMessageDisplay display;
  std::vector<TMessageInfo> records;
  records.reserve(kRecords);
  QDateTime date(QDate(2014, 1, 1), QTime(8, 0), Qt::UTC);  // the list holds dates in UTC
  quint32 uid = 0;
  for (int i = 0; i < kRecords; ++i) {
    TMessageInfo m;
    uid += 1 + (pick(10) == 0 ? pick(5) : 0);
    m.UID = uid;
    m.Size = std::clamp<qint64>(qint64(sizes(random)), 600, 40'000'000);
    date = date.addSecs(pick(5000));
    m.Date = date;
    m.From = QStringLiteral("%1 %2 <p%2@example.org>").arg(QString::fromUtf8(names[pick(10)])).arg(pick(3000));
    m.To = QStringLiteral("Jane Doe <jane@example.org>");
    m.Subject = (pick(3) == 0 ? QStringLiteral("Re: ") : QString()) + QString::fromLatin1(words[pick(8)]) +
                QStringLiteral(" #%1").arg(pick(20000));
    m.SpamValue = pick(4) == 0 ? QStringLiteral("-") : QString::number(scores(random), 'f', 1);
    m.HasAttachments = pick(4) == 0;
    m.SizeClass = SizeClassOf(m.Size, m.HasAttachments, display);
    m.Seen = pick(5) != 0;
    m.Flagged = pick(50) == 0;
    records.push_back(std::move(m));
  }
  return records;
}

const std::vector<TMessageInfo>& Mailbox() {
  static const std::vector<TMessageInfo> records = MakeMailbox();
  return records;
}

// The message list as the main window shows it.
struct TListView {
  TListView() : Model(&Lists) {
    Lists.SetMailboxCount(2);
    Lists.SetSpamNumeric(true);
    View.setModel(&Model);
    View.setRootIsDecorated(false);
    View.setUniformRowHeights(true);
    View.setAllColumnsShowFocus(true);
    View.setSelectionMode(QAbstractItemView::ExtendedSelection);
    View.setSelectionBehavior(QAbstractItemView::SelectRows);
    Model.SetBaseFont(View.font());
    View.resize(1000, 700);
    View.show();
    QApplication::processEvents();
  }
  // Lays out and paints what the view shows now.
  void Paint() {
    View.doItemsLayout();
    View.viewport()->repaint();
  }

  TMessageLists Lists;
  TMessageListModel Model;
  QTreeView View;
};

void BM_SortInt64(benchmark::State& state) { SortInt64(state, kRecords); }
BENCHMARK(BM_SortInt64)->Unit(benchmark::kMillisecond);

// Showing the list: the model takes the mailbox's 100,000 records and the view lays
// out and paints the rows on the screen.
void BM_ShowList(benchmark::State& state) {
  TListView list;
  list.Lists.SetList(Mailbox(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    list.Model.Clear();
    list.Paint();
    state.ResumeTiming();
    list.Model.ShowList(1);
    list.Paint();
  }
  state.counters["rows"] = list.Model.rowCount();
}
BENCHMARK(BM_ShowList)->Unit(benchmark::kMillisecond);

// Scrolling: one page further down the list, painted.
void BM_ScrollPage(benchmark::State& state) {
  TListView list;
  list.Lists.SetList(Mailbox(), 1);
  list.Model.ShowList(1);
  list.Paint();
  QScrollBar* bar = list.View.verticalScrollBar();
  for (auto _ : state) {
    const int next = bar->value() + bar->pageStep();
    bar->setValue(next > bar->maximum() ? 0 : next);
    list.View.viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);

// A header click: the records are sorted under the lists' lock and shown again.
void BM_SortAndShow(benchmark::State& state) {
  const int field = int(state.range(0));
  TListView list;
  for (auto _ : state) {
    state.PauseTiming();
    list.Lists.SetList(Mailbox(), 1);  // back in the server's order
    state.ResumeTiming();
    {
      const auto lock = list.Lists.Lock();
      list.Lists.Sort(1, field, false);
    }
    list.Model.ShowList(1);
    list.Paint();
  }
  state.SetLabel(kColumns[field]);
}
BENCHMARK(BM_SortAndShow)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// A size check of 5,000 mailboxes as the main window sees it: a thread stores each
// mailbox's size and posts a refresh-tree message, as the size check does, while
// the UI thread runs its events. Counts the messages, the redraws and the resets.
void BM_SizeCheckRedraws(benchmark::State& state) {
  QTemporaryDir dir;
  TAppSettings settings;
  TAccountInfo account;
  account.Name = QStringLiteral("Bench");
  account.IMAPServer = QStringLiteral("127.0.0.1");
  account.Port = 1;
  (void)settings.Accounts.AddAccount(account);
  settings.MiscSettings.LoadFoldersStartup = false;
  double resets = 0, redraws = 0, messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<TFMain>(settings, dir.path());
    window->resize(1000, 700);
    window->show();
    std::vector<TMailboxEntry> entries;
    for (int i = 0; i < kMailboxes; ++i) {
      const QString name = QStringLiteral("Folder %1/Sub %2").arg(i / 50).arg(i % 50);
      entries.push_back({name, name.toUtf8(), false, false});
    }
    std::vector<TNodeRecord> nodes = BuildNodes(account.Name, entries, QLatin1Char('/'));
    CalculateTotals(nodes, false, 3);
    window->Tree().Publish(std::move(nodes));
    window->State().TreeAccount = account.Name;
    window->State().TreeState = 2;
    window->RebuildTreeView();
    QApplication::processEvents();
    const int resetsBefore = window->TreeModel()->ResetCount();
    const int refreshesBefore = window->CoalescedRefreshes();
    state.ResumeTiming();

    std::atomic<bool> done{false};
    const int count = window->Tree().Count();
    TFMain* target = window.get();
    std::thread checker([&] {
      for (int i = 1; i < count; ++i) {
        target->Tree().SetNodeSizes(i, static_cast<quint32>(i % 97), 1000LL * (i % 1013), 0, 0);
        PostAppMessage(target, TAppMessage{AppMsg::RefreshTree, 1, 0, {}});
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
    checker.join();
    QElapsedTimer settle;  // the last coalesced refresh
    settle.start();
    while (settle.elapsed() < 250) QApplication::processEvents(QEventLoop::AllEvents, 5);

    state.PauseTiming();
    resets += window->TreeModel()->ResetCount() - resetsBefore;
    redraws += window->CoalescedRefreshes() - refreshesBefore;
    messages += count - 1;
    window->Shutdown();
    window.reset();
    state.ResumeTiming();
  }
  state.counters["messages"] = benchmark::Counter(messages, benchmark::Counter::kAvgIterations);
  state.counters["redraws"] = benchmark::Counter(redraws, benchmark::Counter::kAvgIterations);
  state.counters["resets"] = benchmark::Counter(resets, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SizeCheckRedraws)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then each CPU time of the list benchmarks as a multiple of
// the reference's, and what the size check's redraws counted.
class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double reference = TimeOf("BM_SortInt64");
    if (reference > 0) {
      std::printf("\nCPU time relative to sorting %d plain 64-bit integers (BM_SortInt64 = 1.0):\n", kRecords);
      for (const TEntry& entry : Times())
        std::printf("  %-40s %9.3f ms %7.2fx\n", entry.Name.c_str(), entry.Time, entry.Time / reference);
    }
    if (mCheck[0] > 0)
      std::printf("\nSize check of %d mailboxes: %.0f refresh messages, %.0f redraws, %.0f full tree redraws "
                  "(model resets)\n",
                  kMailboxes, mCheck[0], mCheck[1], mCheck[2]);
  }

 protected:
  // The size check's figures are counts, not a time against the reference.
  bool Keep(const Run& run, const std::string& name) override {
    if (name.rfind("BM_SizeCheckRedraws", 0) != 0) return true;
    const auto value = [&](const char* key) {
      const auto it = run.counters.find(key);
      return it == run.counters.end() ? 0.0 : double(it->second);
    };
    mCheck[0] = value("messages");
    mCheck[1] = value("redraws");
    mCheck[2] = value("resets");
    return false;
  }

 private:
  double mCheck[3] = {0, 0, 0};
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  HandOff::Install();
  TRatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter, [] {
    (void)Mailbox();  // built once, before anything is timed
    return true;
  });
}
