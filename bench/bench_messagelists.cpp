// Sorting a message list of 100,000 records by each column, against sorting 100,000
// plain 64-bit integers in the same run; the goal is at most three times the reference
// for every column. The records look like a real mailbox: in the order the server lists
// them (rising UIDs, mostly rising dates in local time), a few thousand senders, threads
// of replies, sizes from a kilobyte to megabytes, and spam scores.

#include "MicroBench.h"

#include "operations/MessageLists.h"
#include "util/DateUtil.h"

#include <benchmark/benchmark.h>

#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 100'000;
const char* const kColumns[] = {"From", "To", "Subject", "Date", "Size", "SpamScore", "UID"};

std::vector<TMessageInfo> MakeMailbox() {
  std::mt19937_64 random(20240601);
  auto pick = [&](int n) { return int(random() % std::uint64_t(n)); };
  const char* const first[] = {"Anna", "Ben", "Chloé", "David", "Eva", "Frank", "Grace", "Hiro", "Ines", "Jonas",
                               "Kai", "Lena", "Marta", "Nils", "Olga", "Paul", "Quentin", "Rosa", "Sven", "Tanja"};
  const char* const last[] = {"Müller", "Smith", "Nguyen", "García", "Rossi", "Kowalski", "Dubois", "Jensen",
                              "Tanaka", "Novak", "O'Brien", "Schulz", "Silva", "Ivanova", "Berg"};
  const char* const domains[] = {"example.org", "mail.example.com", "lists.example.net", "shop.example", "work.example"};
  const char* const words[] = {"invoice", "meeting", "report", "holiday", "photos", "update", "offer", "question",
                               "project", "draft", "newsletter", "order", "agenda", "notes", "results", "budget"};

  std::vector<QString> senders;
  for (int i = 0; i < 3000; ++i) {
    const QString name = QString::fromUtf8(first[pick(20)]) + u' ' + QString::fromUtf8(last[pick(15)]);
    senders.push_back(pick(5) == 0 ? QStringLiteral("newsletter%1@%2").arg(i).arg(QString::fromLatin1(domains[pick(5)]))
                                   : name + QStringLiteral(" <%1@%2>").arg(name.toLower().replace(u' ', u'.'),
                                                                          QString::fromLatin1(domains[pick(5)])));
  }
  std::vector<QString> subjects;
  for (int i = 0; i < 20000; ++i) {
    QString s = QString::fromLatin1(words[pick(16)]);
    for (int w = pick(5); w > 0; --w) s += u' ' + QString::fromLatin1(words[pick(16)]);
    subjects.push_back(s + QStringLiteral(" #%1").arg(pick(1000)));
  }
  const QString me = QStringLiteral("Jane Doe <jane@example.org>");

  std::vector<TMessageInfo> records;
  records.reserve(kRecords);
  QDateTime date(QDate(2014, 1, 1), QTime(8, 0), QTimeZone::utc());
  std::lognormal_distribution<double> sizes(9.5, 1.4);  // median about 13 KB, a long tail
  std::normal_distribution<double> scores(0.0, 4.0);
  quint32 uid = 0;
  for (int i = 0; i < kRecords; ++i) {
    TMessageInfo m;
    uid += 1 + (pick(10) == 0 ? pick(5) : 0);  // gaps left by expunged messages
    m.UID = uid;
    m.Size = std::clamp<qint64>(qint64(sizes(random)), 600, 40'000'000);
    date = date.addSecs(pick(5000));
    // Some arrive late, a few are unreadable; the list holds them in UTC.
    m.Date = pick(500) == 0 ? QDateTime() : date.addSecs(pick(7200) - 3600);
    const int sender = pick(10) < 7 ? pick(300) : pick(3000);  // a few correspondents write most
    m.From = senders[size_t(sender)];
    m.To = pick(5) == 0 ? senders[size_t(pick(3000))] : me;
    const QString& subject = subjects[size_t(pick(10) < 6 ? pick(2000) : pick(20000))];
    m.Subject = pick(3) == 0 ? QStringLiteral("Re: ") + subject : subject;
    m.SpamValue = pick(4) == 0 ? QStringLiteral("-") : QString::number(scores(random), 'f', 1);
    m.HasAttachments = pick(4) == 0;
    // Records built from server replies share no text with each other.
    for (QString* text : {&m.From, &m.To, &m.Subject, &m.SpamValue}) *text = QString(text->constData(), text->size());
    records.push_back(std::move(m));
  }
  return records;
}

const std::vector<TMessageInfo>& Mailbox() {
  static const std::vector<TMessageInfo> records = MakeMailbox();
  return records;
}

// The reference: the same number of plain 64-bit integers, in random order.
void BM_SortInt64(benchmark::State& state) { SortInt64(state, kRecords); }
BENCHMARK(BM_SortInt64)->Unit(benchmark::kMillisecond);

// One column through the store, as the main window sorts. The list starts each round
// in the order the server gave it, which a sort by UID restores, since the UIDs rise.
void BM_SortColumn(benchmark::State& state) {
  const int field = int(state.range(0));
  const bool descending = state.range(1) != 0;
  TMessageLists lists;
  lists.SetMailboxCount(2);
  lists.SetSpamNumeric(true);
  lists.SetList(Mailbox(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    lists.Sort(1, MessageSort::UID, false);
    state.ResumeTiming();
    lists.Sort(1, field, descending);
  }
  state.SetLabel(std::string(kColumns[field]) + (descending ? " desc" : " asc"));
}
BENCHMARK(BM_SortColumn)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})->Unit(benchmark::kMillisecond);

// Handing the store a list, as the worker does after reading it: the store takes the
// records and makes each one's date key, which the sorts by date then only read. For
// reference; no goal.
void BM_FillList(benchmark::State& state) {
  TMessageLists lists;
  lists.SetMailboxCount(2);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<TMessageInfo> records = Mailbox();
    lists.ClearList(1);
    state.ResumeTiming();
    lists.SetList(std::move(records), 1);
  }
}
BENCHMARK(BM_FillList)->Unit(benchmark::kMillisecond);

constexpr double kGoal = 3.0;  // every column's sort at most this many times the reference

// Prints the usual table, then each CPU time as a multiple of the reference's, with
// the goal of the column sorts.
class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double reference = TimeOf("BM_SortInt64");
    if (reference <= 0) return;
    std::printf("\nCPU time relative to sorting %d plain 64-bit integers (BM_SortInt64 = 1.0):\n", kRecords);
    int columns = 0, missed = 0;
    for (const TEntry& entry : Times()) {
      const double ratio = entry.Time / reference;
      const bool column = entry.Name.starts_with("BM_SortColumn");
      std::printf("  %-40s %8.2f ms %6.1fx", entry.Name.c_str(), entry.Time, ratio);
      if (column) {
        ++columns;
        missed += ratio > kGoal;
        std::printf("  goal <= %.1fx %s", kGoal, ratio > kGoal ? "MISSED" : "met");
      }
      std::printf("\n");
    }
    if (columns > 0)
      std::printf("\nEvery column sorted within %.1fx the reference: %s (%d of %d)\n", kGoal,
                  missed == 0 ? "met" : "MISSED", columns - missed, columns);
  }
};

}  // namespace

int main(int argc, char** argv) {
  TRatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter, [] {
    DateUtil::PinLocalTimeZone();  // as the program does, before the dates are converted
    (void)Mailbox();  // built once, before anything is timed
    return true;
  });
}
