// Collecting one large FETCH reply: our command channel against Python's imaplib,
// both reading the same mailbox of a private Dovecot in the same run.
//
// A mailbox of a few thousand messages (about 100 MB) is written straight into the
// server's maildir. Then each side logs in and selects outside the timing, and only
// "FETCH 1:* (BODY.PEEK[])" is timed: for us SendCommand up to the tagged line, for
// imaplib its fetch call (bench/imaplib_fetch.py, run as a child process). After one
// untimed round the sides take turns, the best run of each counts, and the report
// gives our speed as a multiple of imaplib's and the memory the FETCH added as a
// multiple of the reply. Before each of our runs freed heap goes back to the system,
// so our FETCH, like imaplib's in its fresh process, pays for first touching the
// memory it fills; that is what a large fetch costs a real session.
//
// The exit status is non-zero only when something failed (the server, a login, the
// FETCH, the reference script), never because a figure missed its goal.

#include "BenchSupport.h"

#include "imap/ImapCodec.h"
#include "imap/imapsend.h"
#include "support/DovecotServer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- options

constexpr char kProgram[] = "bench_imap_fetch";
constexpr int kWidth = 26;  // of the report's labels

/// @short What the benchmark measures; each value can be changed on the command line.
struct TOptions {
  int Messages = 3000;
  qsizetype MeanSize = 33333;  ///< bytes per message on average; sizes vary by +-30%
  int Runs = 3;                ///< timed runs of each side, taken in turns
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_imap_fetch [-messages=N] [-size=BYTES] [-runs=N]\n"
                "  -messages=N   messages in the mailbox (default 3000)\n"
                "  -size=BYTES   average message size (default 33333, about 100 MB in all)\n"
                "  -runs=N       timed runs of each side (default 3); the best counts\n",
                {{"messages", 1, 1000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"size", 2000, 50 * 1024 * 1024, [&](qlonglong n) { options.MeanSize = static_cast<qsizetype>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }}});
  return options;
}

// ---------------------------------------------------------------- the mail

// Sizes spread evenly over [0.7, 1.3] of the mean (a golden-ratio sequence), so any
// prefix of the mailbox averages close to the mean.
qsizetype MessageSize(int index, qsizetype mean) {
  const double fraction = std::fmod(index * 0.6180339887498949, 1.0);
  return static_cast<qsizetype>(std::llround(static_cast<double>(mean) * (0.7 + 0.6 * fraction)));
}

QByteArray RandomBytes(std::mt19937& random, qsizetype count) {
  QByteArray bytes(count, Qt::Uninitialized);
  for (qsizetype i = 0; i < count; i += 4) {
    const std::uint32_t word = random();
    std::memcpy(bytes.data() + i, &word, static_cast<size_t>(std::min<qsizetype>(4, count - i)));
  }
  return bytes;
}

// Base64 in lines of 76 characters with CRLF, as mail programs write attachments.
QByteArray Base64Lines(const QByteArray& data) {
  const QByteArray encoded = data.toBase64();
  QByteArray lines;
  lines.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (qsizetype at = 0; at < encoded.size(); at += 76) lines += encoded.mid(at, 76) + "\r\n";
  return lines;
}

QByteArray Number(qint64 n) { return QByteArray::number(n); }

/// A report mail with a short text part and a PDF attachment that brings it to its
/// size: relay and signature headers as real mail has them, CRLF line ends, and the
/// same bytes for the same index every time.
TTestMessage MakeMessage(int index, qsizetype size) {
  std::mt19937 random(static_cast<std::uint32_t>(index) * 2654435761u + 1u);
  const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000 + qint64(index) * 617, QTimeZone::utc());
  const QByteArray when =
      QLocale::c().toString(date, QStringLiteral("ddd, d MMM yyyy hh:mm:ss +0000")).toLatin1();
  const QByteArray id = Number(index);
  const QByteArray boundary = "=_qb_" + RandomBytes(random, 12).toHex();
  const QByteArray relay = Number(index % 7 + 1);
  const QByteArray user = TDovecotServer::NormalUser().name;

  QByteArray message;
  message.reserve(size + 512);
  message += "Return-Path: <bounces+" + id + "@lists.example.org>\r\n";
  message += "Delivered-To: " + user + "@example.com\r\n";
  message += "Received: from mx" + relay + ".example.org (mx" + relay + ".example.org [192.0.2." +
             Number(index % 250 + 1) + "])\r\n\tby mail.example.com (Postfix) with ESMTPS id " +
             RandomBytes(random, 6).toHex().toUpper() + "\r\n\tfor <" + user + "@example.com>; " +
             when + "\r\n";
  message += "Received: from reports.example.org (reports.example.org [198.51.100.17])\r\n"
             "\tby mx" + relay + ".example.org (Postfix) with ESMTP id " +
             RandomBytes(random, 6).toHex().toUpper() + "; " + when + "\r\n";
  message += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=lists.example.org;\r\n"
             "\ts=mail2023; t=" + Number(date.toSecsSinceEpoch()) +
             "; h=from:to:subject:date:message-id:mime-version;\r\n\tbh=" +
             RandomBytes(random, 32).toBase64() + ";\r\n\tb=";
  const QByteArray signature = RandomBytes(random, 256).toBase64();
  for (qsizetype at = 0; at < signature.size(); at += 72)
    message += (at ? "\r\n\t  " : "") + signature.mid(at, 72);
  message += "\r\n";
  message += "Message-ID: <" + id + "." + RandomBytes(random, 8).toHex() + "@lists.example.org>\r\n";
  message += "Date: " + when + "\r\n";
  message += "From: \"Report Robot\" <reports@lists.example.org>\r\n";
  message += "To: " + user + "@example.com\r\n";
  message += "Subject: Weekly figures #" + id + ": sales, returns and stock levels\r\n";
  message += "List-Id: Weekly figures <figures.lists.example.org>\r\n";
  message += "List-Unsubscribe: <mailto:leave-figures@lists.example.org>\r\n";
  message += "MIME-Version: 1.0\r\n";
  message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n";
  message += "\r\n";
  message += "This is a multi-part message in MIME format.\r\n";
  message += "--" + boundary + "\r\n";
  message += "Content-Type: text/plain; charset=utf-8; format=flowed\r\n";
  message += "Content-Transfer-Encoding: 7bit\r\n\r\n";
  message += "Hello,\r\n\r\nattached are this week's figures (report " + id +
             "). Sales rose slightly against\r\nlast week; returns stayed level, and the stock of "
             "the spring range is low.\r\n\r\nPlease send corrections by Thursday noon.\r\n\r\n"
             "-- \r\nThe report robot\r\n";
  message += "--" + boundary + "\r\n";
  message += "Content-Type: application/pdf; name=\"figures-" + id + ".pdf\"\r\n";
  message += "Content-Disposition: attachment; filename=\"figures-" + id + ".pdf\"\r\n";
  message += "Content-Transfer-Encoding: base64\r\n\r\n";
  const QByteArray closing = "--" + boundary + "--\r\n";
  // Every 57 bytes of data become a line of 76 characters and a CRLF.
  const qsizetype room = size - message.size() - closing.size();
  message += Base64Lines(RandomBytes(random, std::max<qsizetype>(room, 78) / 78 * 57));
  message += closing;
  return TTestMessage{message, index % 3 ? QByteArrayList{"\\Seen"} : QByteArrayList{}, date};
}

// ---------------------------------------------------------------- memory

// A "kB" field of /proc/self/status (VmRSS, VmHWM) in bytes, or -1. Plain system calls:
// the sampler below calls this every millisecond.
qint64 StatusBytes(const char* field) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const size_t length = std::strlen(field);
  for (const char* line = text; line && *line; line = std::strchr(line, '\n')) {
    if (*line == '\n') ++line;
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      return std::strtoll(line + length + 1, nullptr, 10) * 1024;
  }
  return -1;
}

/// @short How far the resident set grows above its size at Start while some work runs.
///
/// Freed heap goes back to the system first (malloc_trim), so memory left over from
/// earlier runs cannot hide the growth. The kernel's high-water mark (VmHWM) is reset
/// through /proc/self/clear_refs; where that is refused, a thread samples VmRSS every
/// millisecond instead, which can miss a peak shorter than that.
class TPeakMeter {
 public:
  TPeakMeter() = default;
  ~TPeakMeter() {
    mStop = true;
    if (mSampler.joinable()) mSampler.join();
  }
  TPeakMeter(const TPeakMeter&) = delete;
  TPeakMeter& operator=(const TPeakMeter&) = delete;

  void Start() {
    ::malloc_trim(0);
    mUsesHighWaterMark = ResetHighWaterMark();
    mBefore = StatusBytes("VmRSS");
    mSampledPeak = mBefore;
    if (!mUsesHighWaterMark) {
      mStop = false;
      mSampler = std::thread([this] {
        while (!mStop.load()) {
          mSampledPeak = std::max<qint64>(mSampledPeak.load(), StatusBytes("VmRSS"));
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
  }

  /// Bytes above the resident set at Start; -1 when /proc could not be read.
  qint64 Stop() {
    qint64 peak = -1;
    if (mUsesHighWaterMark) {
      peak = StatusBytes("VmHWM");
    } else {
      mStop = true;
      mSampler.join();
      peak = std::max<qint64>(mSampledPeak.load(), StatusBytes("VmRSS"));
    }
    return peak >= 0 && mBefore >= 0 ? peak - mBefore : -1;
  }

  [[nodiscard]] const char* Method() const {
    return mUsesHighWaterMark ? "VmHWM after clear_refs" : "VmRSS sampled every ms";
  }

 private:
  static bool ResetHighWaterMark() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, "5", 1) == 1;
    ::close(fd);
    return written;
  }

  bool mUsesHighWaterMark = false;
  qint64 mBefore = 0;
  std::atomic<qint64> mSampledPeak{0};
  std::atomic<bool> mStop{false};
  std::thread mSampler;
};

// ---------------------------------------------------------------- the two sides

/// @short One timed FETCH: what came back, how long it took, what memory it added.
struct TSample {
  qint64 Bytes = 0;
  qint64 Elements = 0;  ///< lines and literals
  qint64 Messages = 0;
  double Seconds = 0;
  double CpuSeconds = 0;  ///< user and system time of the fetching process
  qint64 PeakAdded = -1;  ///< bytes; -1 when unknown
  [[nodiscard]] double MBps() const { return Seconds > 0 ? double(Bytes) / Seconds / 1e6 : 0; }
};

constexpr QByteArrayView kFetch = "FETCH 1:* (BODY.PEEK[])";

// Our side, in this process: login and select untimed, then the FETCH alone.
TSample FetchWithChannel(const TTarget& target, TPeakMeter& meter) {
  TSample sample;
  TIMAPSend channel;
  channel.Host = QString::fromLatin1(target.Host);
  channel.Port = target.Port;
  channel.UserName = target.User.name;
  channel.Password = target.User.password;
  channel.Timeout = 120000;
  if (!channel.ConnectAndLogin())
    Fail(QStringLiteral("login failed: %1 %2").arg(channel.LastErrorText(), QString::fromUtf8(channel.TaggedLine)));
  if (!channel.SelectMailbox(target.Mailbox))
    Fail(QStringLiteral("SELECT failed: %1").arg(QString::fromUtf8(channel.TaggedLine)));

  meter.Start();
  const double cpuBefore = CpuSeconds();
  QElapsedTimer timer;
  timer.start();
  const QByteArray status = channel.SendCommand(kFetch);
  sample.Seconds = double(timer.nsecsElapsed()) / 1e9;
  sample.CpuSeconds = CpuSeconds() - cpuBefore;
  sample.PeakAdded = meter.Stop();
  if (status != "OK")
    Fail(QStringLiteral("FETCH failed: %1 %2")
             .arg(channel.LastErrorText(), QString::fromUtf8(channel.TaggedLine)));

  for (const QByteArray& element : std::as_const(channel.ReplyLines)) {
    sample.Bytes += element.size();
    ++sample.Elements;
    if (ImapCodec::ParseLiteralAnnouncement(element)) ++sample.Messages;
  }
  if (sample.Messages != channel.SelectedCount)
    Fail(QStringLiteral("FETCH brought %1 messages of %2").arg(sample.Messages).arg(channel.SelectedCount));
  channel.Logout();
  return sample;
}

// The reference side: bench/imaplib_fetch.py, which times its own FETCH.
TSample FetchWithImaplib(const TTarget& target, TReference& reference) {
  QByteArray output;
  const QJsonObject answer = reference.Run(ServerArguments(target) << QString::fromUtf8(target.Mailbox),
                                           {"bytes", "seconds"}, &output);
  TSample sample;
  sample.Bytes = answer.value(QStringLiteral("bytes")).toInteger();
  sample.Messages = answer.value(QStringLiteral("messages")).toInteger();
  sample.Seconds = answer.value(QStringLiteral("seconds")).toDouble();
  sample.CpuSeconds = answer.value(QStringLiteral("cpu_seconds")).toDouble();
  sample.PeakAdded = answer.value(QStringLiteral("peak_added_bytes")).toInteger(-1);
  if (sample.Seconds <= 0 || sample.Bytes <= 0)
    Fail(QStringLiteral("imaplib_fetch.py reported no data: %1").arg(QString::fromUtf8(output)));
  return sample;
}

// ---------------------------------------------------------------- report

const TSample& Best(const std::vector<TSample>& samples) {
  return *std::max_element(samples.begin(), samples.end(),
                           [](const TSample& a, const TSample& b) { return a.MBps() < b.MBps(); });
}

void PrintRuns(const char* label, const std::vector<TSample>& samples) {
  std::printf("  %-26s", label);
  for (const TSample& sample : samples) std::printf(" %8.1f", sample.MBps());
  const TSample& best = Best(samples);
  std::printf("   best %.1f MB/s (%.3f s, CPU %.3f s)\n", best.MBps(), best.Seconds, best.CpuSeconds);
}

qint64 WorstPeak(const std::vector<TSample>& samples) {
  qint64 worst = -1;
  for (const TSample& sample : samples) worst = std::max(worst, sample.PeakAdded);
  return worst;
}

// Sets up the server and the mail, runs both sides and prints the report.
void Run(const TOptions& options) {
  TReference reference("imaplib_fetch.py");

  TDovecotServer server(TNamespaceLayout::Root);
  TTarget target = StartServer(server);
  target.Mailbox = server.MailboxName("Bench");

  QElapsedTimer fillTimer;
  fillTimer.start();
  qint64 stored = 0;
  QString error;
  if (!server.BulkFill(
          target.User, target.Mailbox, options.Messages,
          [&](int index) {
            TTestMessage message = MakeMessage(index, MessageSize(index, options.MeanSize));
            stored += message.bytes.size();
            return message;
          },
          &error))
    Fail(QStringLiteral("cannot fill the mailbox: %1").arg(error));
  std::printf("bench_imap_fetch: %s on a private Dovecot, %d messages, %.1f MB (filled in %.1f s)\n",
              kFetch.data(), options.Messages, double(stored) / 1e6, double(fillTimer.elapsed()) / 1e3);
  std::fflush(stdout);

  // One untimed round first, so neither side pays for the server's first look at the mail.
  TPeakMeter meter;
  FetchWithChannel(target, meter);

  std::vector<TSample> ours;
  std::vector<TSample> theirs;
  for (int run = 0; run < options.Runs; ++run) {
    ours.push_back(FetchWithChannel(target, meter));
    theirs.push_back(FetchWithImaplib(target, reference));
  }

  // Both sides must have seen the whole mailbox. imaplib drops "* " and "FETCH " from
  // each response, so its byte count is a little lower; the literals are the same.
  for (const TSample& sample : ours)
    if (sample.Messages != options.Messages || sample.Bytes != ours.front().Bytes)
      Fail(QStringLiteral("our FETCH runs disagree: %1 messages, %2 bytes").arg(sample.Messages).arg(sample.Bytes));
  for (const TSample& sample : theirs)
    if (sample.Messages != options.Messages || std::abs(sample.Bytes - ours.front().Bytes) > ours.front().Bytes / 100)
      Fail(QStringLiteral("imaplib saw %1 messages, %2 bytes; we saw %3 messages, %4 bytes")
               .arg(sample.Messages)
               .arg(sample.Bytes)
               .arg(ours.front().Messages)
               .arg(ours.front().Bytes));

  const double replyBytes = double(ours.front().Bytes);
  const double ratio = Best(ours).MBps() / Best(theirs).MBps();
  const qint64 ourPeak = WorstPeak(ours);
  const qint64 theirPeak = WorstPeak(theirs);
  std::printf("  %-26s %.1f MB (%lld bytes in %lld lines and literals; MB = 10^6 bytes)\n", "reply",
              replyBytes / 1e6, static_cast<long long>(ours.front().Bytes),
              static_cast<long long>(ours.front().Elements));
  reference.PrintLine(kWidth);
  PrintRuns("ours, MB/s per run", ours);
  PrintRuns("imaplib, MB/s per run", theirs);
  std::printf("  %-26s %.2f   (goal > 1: %s)\n", "ratio ours/imaplib", ratio, Goal(ratio > 1.0));
  if (ourPeak >= 0) {
    const double multiple = double(ourPeak) / replyBytes;
    std::printf("  %-26s %.2f x reply (%.1f MB, worst run, %s)   (goal <= 2: %s)\n", "ours, peak memory added",
                multiple, double(ourPeak) / 1e6, meter.Method(), Goal(multiple <= 2.0));
  } else {
    std::printf("  %-26s unknown (/proc/self/status unreadable)\n", "ours, peak memory added");
  }
  if (theirPeak >= 0)
    std::printf("  %-26s %.2f x reply (%.1f MB, worst run)\n", "imaplib, peak memory added",
                double(theirPeak) / replyBytes, double(theirPeak) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  return RunGuarded(kProgram, [&] { Run(options); });
}
