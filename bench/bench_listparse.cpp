// Reading the FETCH responses of a message list of 100,000 messages, against simple
// work over the same bytes in the same run.
//
// The responses are what a list load gets from Dovecot for
// (FLAGS UID RFC822.SIZE ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)]): UID, size,
// flags, a full envelope (sender and reply-to repeating From, as the server fills them
// in), and the Content-Type header as a literal. Senders, subjects (a fifth RFC 2047
// encoded, some with escaped quotes), dates in several zones, flags and content types
// vary as in a real mailbox. They are held twice: joined, one response per element with
// its literal inline, as ProcessReplyLine reads them, and as the channel collects them,
// the line announcing the literal, the literal and the rest as three elements, as
// JoinFetchResponses takes them.
//
// Timed, each over all 100,000: ProcessReplyLine on every joined response;
// JoinFetchResponses over all reply lines; both the way the worker runs them, a
// thousand responses a command. The references: copying every response's bytes into
// one buffer, and finding and reading "RFC822.SIZE n" in every response.

#include "MicroBench.h"

#include "operations/MessageFetch.h"
#include "util/DateUtil.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kResponses = 100'000;
constexpr int kBatch = 1000;  // responses a command, as the worker asks for them

/// @short The same responses in both forms.
struct TReplies {
  QList<QByteArray> Joined;      ///< one element per response, literal inline
  QList<QByteArray> ReplyLines;  ///< three elements per response: up to "{n}", the literal, the rest
  qint64 Bytes = 0;              ///< of the joined responses
};

// An IMAP quoted string, backslash and double quote escaped.
QByteArray Quoted(const QByteArray& text) {
  QByteArray quoted = text;
  quoted.replace('\\', "\\\\").replace('"', "\\\"");
  return '"' + quoted + '"';
}

QByteArray Address(const QByteArray& name, const QByteArray& mailbox, const QByteArray& host) {
  return "(" + (name.isEmpty() ? QByteArray("NIL") : Quoted(name)) + " NIL " + Quoted(mailbox) + ' ' +
         Quoted(host) + ')';
}

TReplies MakeReplies() {
  std::mt19937_64 random(20240621);
  auto pick = [&](int n) { return int(random() % std::uint64_t(n)); };
  const char* const first[] = {"Anna", "Ben", "Chloé", "David", "Eva", "Frank", "Grace", "Hiro", "Inès", "Jonas",
                               "Kai", "Lena", "Marta", "Nils", "Olga", "Paul", "Quentin", "Rosa", "Sven", "Tanja"};
  const char* const last[] = {"Müller", "Smith", "Nguyen", "García", "Rossi", "Kowalski", "Dubois", "Jensen",
                              "Tanaka", "Novak", "O'Brien", "Schulz", "Silva", "Ivanova", "Berg"};
  const char* const hosts[] = {"example.org", "mail.example.com", "lists.example.net", "shop.example", "work.example"};
  const char* const words[] = {"invoice", "meeting", "report", "holiday", "photos", "update", "offer", "question",
                               "project", "draft", "newsletter", "order", "agenda", "notes", "results", "budget"};
  const char* const flagSets[] = {"\\Seen", "\\Seen", "\\Seen", "", "\\Seen \\Flagged", "\\Answered \\Seen",
                                  "\\Seen $Forwarded", "\\Recent"};
  const char* const zones[] = {"+0000", "+0200", "-0500", "+0100", "+0530", "-0800"};

  // A few thousand senders, one in three with a name that reaches us encoded.
  std::vector<QByteArray> senders;
  for (int i = 0; i < 3000; ++i) {
    const QString name = QString::fromUtf8(first[pick(20)]) + u' ' + QString::fromUtf8(last[pick(15)]);
    const QByteArray mailbox = (pick(4) == 0 ? "news" : "mail") + QByteArray::number(i);
    QByteArray shown;
    if (pick(8) == 0)
      shown.clear();  // address only
    else if (name.toLatin1() != name.toUtf8() || pick(3) == 0)
      shown = "=?UTF-8?B?" + name.toUtf8().toBase64() + "?=";
    else
      shown = name.toLatin1();
    senders.push_back(Address(shown, mailbox, hosts[pick(5)]));
  }
  const QByteArray me = Address("Jane Doe", "jane", "example.org");

  TReplies replies;
  replies.Joined.reserve(kResponses);
  replies.ReplyLines.reserve(kResponses * 3);
  const QLocale c = QLocale::c();
  qint64 when = 1'500'000'000;
  for (int n = 1; n <= kResponses; ++n) {
    when += pick(5000);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(when, QTimeZone::utc());
    const QByteArray dateText = c.toString(date, QStringLiteral("ddd, d MMM yyyy hh:mm:ss ")).toLatin1() +
                                zones[pick(6)];

    QByteArray subject;
    for (int w = 2 + pick(5); w > 0; --w) subject += QByteArray(words[pick(16)]) + ' ';
    subject += '#' + QByteArray::number(pick(5000));
    const bool reply = pick(3) == 0;
    if (pick(5) == 0)
      subject = "=?UTF-8?B?" + QStringLiteral("Grüße: %1").arg(QString::fromLatin1(subject)).toUtf8().toBase64() + "?=";
    else if (pick(20) == 0)
      subject = "Fwd: \"" + subject + "\" \\ notes";
    if (reply) subject = "Re: " + subject;

    const QByteArray& from = senders[size_t(pick(10) < 7 ? pick(300) : pick(3000))];
    const QByteArray to = pick(5) == 0 ? "(" + me + senders[size_t(pick(3000))] + ')' : "(" + me + ')';
    const QByteArray cc = pick(10) == 0 ? "(" + senders[size_t(pick(3000))] + ')' : QByteArray("NIL");
    const QByteArray id = Quoted('<' + QByteArray::number(n) + '.' + QByteArray::number(when) + "@example.org>");
    const QByteArray inReplyTo = reply ? Quoted("<" + QByteArray::number(pick(n)) + "@example.org>") : "NIL";
    const QByteArray envelope = "(" + Quoted(dateText) + ' ' + Quoted(subject) + " (" + from + ") (" + from + ") (" +
                                from + ") " + to + ' ' + cc + " NIL " + inReplyTo + ' ' + id + ')';

    QByteArray header;
    switch (pick(10)) {
      case 0:
      case 1: header = "Content-Type: multipart/mixed;\r\n\tboundary=\"=_part_" + QByteArray::number(n) + "\"\r\n"; break;
      case 2: header = "Content-Type: multipart/alternative; boundary=\"b" + QByteArray::number(n) + "\"\r\n"; break;
      case 3: header.clear(); break;  // no Content-Type at all
      default: header = "Content-Type: text/plain; charset=utf-8\r\n";
    }
    header += "\r\n";

    std::lognormal_distribution<double> sizes(9.0, 1.2);
    const qint64 size = std::clamp<qint64>(qint64(sizes(random)), 600, 30'000'000);
    const QByteArray head = "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n + 41) +
                            " RFC822.SIZE " + QByteArray::number(size) + " FLAGS (" + flagSets[pick(8)] +
                            ") ENVELOPE " + envelope + " BODY[HEADER.FIELDS (CONTENT-TYPE)] {" +
                            QByteArray::number(header.size()) + '}';
    replies.ReplyLines << head << header << QByteArray(")");
    replies.Joined << head + "\r\n" + header + ')';
    replies.Bytes += replies.Joined.last().size();
  }
  return replies;
}

const TReplies& Replies() {
  static const TReplies replies = MakeReplies();
  return replies;
}

// Every response must read into a record and the joined form must come back from the
// reply lines, or the figures measure a failure path.
bool CheckReplies() {
  const TReplies& replies = Replies();
  const TMessageDisplay display;
  int unread = 0;
  for (const QByteArray& response : replies.Joined) {
    const auto fetched = ProcessReplyLine(response, nullptr, display);
    if (!fetched || !fetched->Complete()) {
      if (++unread <= 3) std::fprintf(stderr, "bench_listparse: not read: %s\n", response.constData());
    }
  }
  if (JoinFetchResponses(replies.ReplyLines) != replies.Joined) {
    std::fprintf(stderr, "bench_listparse: JoinFetchResponses does not give the responses back\n");
    return false;
  }
  if (unread) std::fprintf(stderr, "bench_listparse: %d of %d responses not read\n", unread, kResponses);
  return unread == 0;
}

void Count(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kResponses);
  state.SetBytesProcessed(state.iterations() * Replies().Bytes);
}

// Reference: every response's bytes copied into one buffer, allocated once.
void BM_CopyBytes(benchmark::State& state) {
  const TReplies& replies = Replies();
  QByteArray buffer(replies.Bytes, '\0');
  for (auto _ : state) {
    char* to = buffer.data();
    for (const QByteArray& response : replies.Joined) {
      std::memcpy(to, response.constData(), size_t(response.size()));
      to += response.size();
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  Count(state);
}
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond);

// Reference: "RFC822.SIZE n" found and read in every response.
void BM_ScanForSize(benchmark::State& state) {
  const TReplies& replies = Replies();
  for (auto _ : state) {
    qint64 total = 0;
    for (const QByteArray& response : replies.Joined) {
      const qsizetype at = response.indexOf("RFC822.SIZE ");
      if (at < 0) continue;
      qint64 size = 0;
      for (qsizetype i = at + 12; i < response.size() && response[i] >= '0' && response[i] <= '9'; ++i)
        size = size * 10 + (response[i] - '0');
      total += size;
    }
    benchmark::DoNotOptimize(total);
  }
  Count(state);
}
BENCHMARK(BM_ScanForSize)->Unit(benchmark::kMillisecond);

// Every joined response read into its record.
void BM_ProcessReplyLine(benchmark::State& state) {
  const TReplies& replies = Replies();
  const TMessageDisplay display;
  for (auto _ : state) {
    for (const QByteArray& response : replies.Joined) {
      auto fetched = ProcessReplyLine(response, nullptr, display);
      benchmark::DoNotOptimize(fetched);
    }
  }
  Count(state);
}
BENCHMARK(BM_ProcessReplyLine)->Unit(benchmark::kMillisecond);

// All reply lines joined into responses in one call.
void BM_JoinFetchResponses(benchmark::State& state) {
  const TReplies& replies = Replies();
  for (auto _ : state) {
    QList<QByteArray> joined = JoinFetchResponses(replies.ReplyLines);
    benchmark::DoNotOptimize(joined.data());
  }
  Count(state);
}
BENCHMARK(BM_JoinFetchResponses)->Unit(benchmark::kMillisecond);

// The worker's reading of a list load: per command's thousand responses, their reply
// lines joined and each read into its record, the records kept.
void BM_JoinAndReadBatches(benchmark::State& state) {
  const TReplies& replies = Replies();
  const TMessageDisplay display;
  std::vector<QList<QByteArray>> batches;
  for (qsizetype first = 0; first < replies.ReplyLines.size(); first += 3 * kBatch)
    batches.push_back(replies.ReplyLines.mid(first, 3 * kBatch));
  for (auto _ : state) {
    std::vector<TFetchedRecord> records;
    records.reserve(kResponses);
    for (const QList<QByteArray>& batch : batches)
      for (const QByteArray& response : JoinFetchResponses(batch))
        if (auto fetched = ProcessReplyLine(response, nullptr, display)) records.push_back(std::move(*fetched));
    benchmark::DoNotOptimize(records.data());
  }
  Count(state);
}
BENCHMARK(BM_JoinAndReadBatches)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each CPU time as a multiple of both references'.
class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double copy = TimeOf("BM_CopyBytes"), scan = TimeOf("BM_ScanForSize");
    if (copy <= 0 && scan <= 0) return;
    std::printf("\nCPU time over %d responses (%.1f MB) relative to copying their bytes (BM_CopyBytes = 1.0)\n"
                "and to finding their sizes (BM_ScanForSize = 1.0):\n",
                kResponses, double(Replies().Bytes) / 1e6);
    for (const TEntry& entry : Times()) {
      std::printf("  %-28s %8.2f ms %7.2f us/response", entry.Name.c_str(), entry.Time,
                  1000.0 * entry.Time / kResponses);
      if (copy > 0) std::printf(" %8.1fx copy", entry.Time / copy);
      if (scan > 0) std::printf(" %8.1fx scan", entry.Time / scan);
      std::printf("\n");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  DateUtil::PinLocalTimeZone();  // as the program does at start-up
  TRatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter, CheckReplies);  // which also builds the responses
}
