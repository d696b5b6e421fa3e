/*
 * Routes the three log categories through spdlog into one TLogFileWriter. The constructor builds a
 * TImpl with the writer, one shared TLayoutSink and one spdlog logger per category, and sets their
 * levels. Only after that does it publish the TImpl in gActive. TLogCategory handles read gActive
 * on every call and do nothing while it is null. A line that passes its logger's level check is
 * turned into UTF-8, formatted by the sink and queued on the writer.
 */
#include "logging/AppLogging.h"

#include "logging/LogFileWriter.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <array>
#include <atomic>

namespace {

// Logger names, indexed by the numbers of Log::Dev, Log::Imp and Log::Bak; each name becomes the
// category field of its lines.
constexpr std::array<const char*, 3> kCategoryNames = {"dev", "imp", "bak"};

// All has no spdlog level of its own and shares trace; the return after the switch covers values
// outside the enum.
spdlog::level::level_enum ToSpd(TLogLevel level) {
  switch (level) {
    case TLogLevel::All:
    case TLogLevel::Trace: return spdlog::level::trace;
    case TLogLevel::Debug: return spdlog::level::debug;
    case TLogLevel::Info: return spdlog::level::info;
    case TLogLevel::Warn: return spdlog::level::warn;
    case TLogLevel::Error: return spdlog::level::err;
    case TLogLevel::Fatal: return spdlog::level::critical;
    case TLogLevel::Off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

TLogLevel FromSpd(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return TLogLevel::Trace;
    case spdlog::level::debug: return TLogLevel::Debug;
    case spdlog::level::info: return TLogLevel::Info;
    case spdlog::level::warn: return TLogLevel::Warn;
    case spdlog::level::err: return TLogLevel::Error;
    case spdlog::level::critical: return TLogLevel::Fatal;
    default: return TLogLevel::Off;
  }
}

// spdlog calls this sink with its logger lock-free path; formatting happens here on
// the logging thread (so the time is the event's), writing in TLogFileWriter.
class TLayoutSink final : public spdlog::sinks::sink {
 public:
  explicit TLayoutSink(TLogFileWriter& writer) : mWriter(writer) {}
  void log(const spdlog::details::log_msg& msg) override {
    const std::string_view category(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view text(msg.payload.data(), msg.payload.size());
    mWriter.Enqueue(mLayout.FormatLogLine(msg.time, category, FromSpd(msg.level), text));
  }
  void flush() override { mWriter.Flush(); }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  TLogFileWriter& mWriter;
  const TLogLineLayout mLayout;
};

}  // namespace

struct TAppLogging::TImpl {
  QString Path;
  std::unique_ptr<TLogFileWriter> Writer;
  std::shared_ptr<TLayoutSink> Sink;
  std::array<std::shared_ptr<spdlog::logger>, 3> Loggers;
};

namespace {
// The one live set-up. Threads that log are joined before it is destroyed.
std::atomic<TAppLogging::TImpl*> gActive{nullptr};
}  // namespace

// Settings value to threshold: 3 gives Info, so Info, Warn and Error lines pass and Debug and
// Trace are dropped; 0 and any value outside 1..5 silence the category.
TLogLevel DevThreshold(int appLog) {
  switch (appLog) {
    case 1: return TLogLevel::Error;
    case 2: return TLogLevel::Warn;
    case 3: return TLogLevel::Info;
    case 4: return TLogLevel::Debug;
    case 5: return TLogLevel::Trace;
    default: return TLogLevel::Off;
  }
}

TLogLevel ImpThreshold(int imapLog) {
  switch (imapLog) {
    case 1: return TLogLevel::Info;
    case 2: return TLogLevel::Debug;
    default: return TLogLevel::Off;
  }
}

void TLogCategory::Log(TLogLevel level, const QString& text) const {
  // Acquire pairs with the constructor's release store, so a non-null pointer shows fully built
  // loggers with their levels set.
  TAppLogging::TImpl* active = gActive.load(std::memory_order_acquire);
  if (!active) return;
  spdlog::logger& logger = *active->Loggers[static_cast<size_t>(mIndex)];
  const auto spdLevel = ToSpd(level);
  // The level test comes before the UTF-8 conversion so that dropped lines cost no copy.
  if (!logger.should_log(spdLevel)) return;
  const QByteArray utf8 = text.toUtf8();
  logger.log(spdLevel, spdlog::string_view_t(utf8.constData(), static_cast<size_t>(utf8.size())));
}

bool TLogCategory::Enabled(TLogLevel level) const {
  TAppLogging::TImpl* active = gActive.load(std::memory_order_acquire);
  return active && active->Loggers[static_cast<size_t>(mIndex)]->should_log(ToSpd(level));
}

TAppLogging::TAppLogging(const QString& dataDirectory, const TLogConfig& config)
    : d(std::make_unique<TImpl>()) {
  d->Path = dataDirectory + QStringLiteral("/quillbox.log");
  d->Writer = std::make_unique<TLogFileWriter>(d->Path);
  d->Sink = std::make_shared<TLayoutSink>(*d->Writer);
  for (size_t i = 0; i < kCategoryNames.size(); ++i)
    d->Loggers[i] = std::make_shared<spdlog::logger>(kCategoryNames[i], d->Sink);
  ApplyLogSettings(config);
  // Published last, after levels and limits are set, so no category call can reach a half-built
  // set-up.
  gActive.store(d.get(), std::memory_order_release);
}

TAppLogging::~TAppLogging() {
  // Cleared first so that new calls become no-ops before the final flush; the writer's own
  // destructor, run when d is destroyed, stops its thread.
  gActive.store(nullptr, std::memory_order_release);
  d->Writer->Flush();
}

void TAppLogging::ApplyLogSettings(const TLogConfig& config) {
  // Logger indices match kCategoryNames; the backup category always logs Info and above, whatever
  // the settings say.
  d->Loggers[0]->set_level(ToSpd(DevThreshold(config.AppLog)));
  d->Loggers[1]->set_level(ToSpd(ImpThreshold(config.IMAPLog)));
  d->Loggers[2]->set_level(spdlog::level::info);
  // Megabytes to bytes in 64 bits: MaxFileSize 5 gives 5,000,000; the check interval stays at the
  // writer's default of 1000 lines.
  d->Writer->SetLimits(static_cast<std::int64_t>(config.MaxFileSize) * 1'000'000, config.FilesToKeep);
}

void TAppLogging::FlushLog() {
  if (TImpl* active = gActive.load(std::memory_order_acquire)) active->Writer->Flush();
}

void TAppLogging::SetRollLimitsForTests(std::int64_t maxBytes, int backups, int checkEvery) {
  d->Writer->SetLimits(maxBytes, backups, checkEvery);
}

QString TAppLogging::LogFilePath() const { return d->Path; }
