#include "settings/Keyring.h"

#include "logging/AppLogging.h"
#include "util/HandOff.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

constexpr auto kService = "quillbox";

std::atomic<int> gTimeoutMs{TKeyring::kConsoleTimeoutMs};
// Jobs that did not answer in time and have not ended yet; touched on the application's
// thread only.
int gUnanswered = 0;

bool KeyringTurnedOff() { return qgetenv("QUILLBOX_KEYRING").trimmed().toLower() == "off"; }

TKeyringStatus StatusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError: return TKeyringStatus::Ok;
    case QKeychain::EntryNotFound: return TKeyringStatus::NoEntry;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return TKeyringStatus::Denied;
    // No backend, no D-Bus, a service that is not there (libsecret reports these as
    // "other" errors): the caller goes on without a keyring.
    default: return TKeyringStatus::NoKeyring;
  }
}

struct TJobEnd {
  TKeyringStatus Status = TKeyringStatus::NoKeyring;
  QString Text;  // read jobs only
};

// Starts the job on the calling (application) thread and waits for its end or the time
// limit. The job deletes itself once it has ended, also after the wait was given up.
TJobEnd RunJob(QKeychain::Job* job, const QString& what) {
  TJobEnd end;
  if (gUnanswered > 0) {
    delete job;  // never started
    end.Status = TKeyringStatus::TimedOut;
    return end;
  }
  bool finished = false;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  job->setAutoDelete(true);
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* done) {
    finished = true;
    end.Status = StatusOf(done->error());
    if (done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound)
      Log::Dev.Info(QStringLiteral("Keyring %1: %2").arg(what, done->errorString()));
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done); read && end.Status == TKeyringStatus::Ok)
      end.Text = read->textData();
    loop.quit();
  });
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  job->start();
  timer.start(TKeyring::TimeoutMs());
  // Keyboard and mouse input waits until the loop ends: a prompt the keyring shows (to
  // unlock it) belongs to another program.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!finished) {
    Log::Dev.Warn(QStringLiteral("Keyring %1: no answer within %2 ms").arg(what).arg(TKeyring::TimeoutMs()));
    ++gUnanswered;
    QObject::connect(job, &QKeychain::Job::finished, [] { --gUnanswered; });
    end.Status = TKeyringStatus::TimedOut;
  }
  return end;
}

// Runs `op` on the application's thread; NoKeyring where there is no application (no
// event loop to run a job in) or the hand-off was given up (the caller is ending).
TJobEnd OnAppThread(std::function<TJobEnd()> op, const std::atomic<bool>* terminated) {
  if (KeyringTurnedOff() || !QCoreApplication::instance()) return {};
  const std::optional<TJobEnd> end = HandOff::Call<TJobEnd>(std::move(op), terminated);
  return end.value_or(TJobEnd{});
}

}  // namespace

void TKeyring::SetTimeoutMs(int ms) { gTimeoutMs = ms > 0 ? ms : kConsoleTimeoutMs; }

int TKeyring::TimeoutMs() {
  bool ok = false;
  const int fromEnv = qEnvironmentVariableIntValue("QUILLBOX_KEYRING_TIMEOUT_MS", &ok);
  return ok && fromEnv > 0 ? fromEnv : gTimeoutMs.load();
}

QString TKeyring::EntryKey(const QString& account, const QString& server) {
  const auto escaped = [](QString text) {
    return text.replace(u'%', QStringLiteral("%25")).replace(u'@', QStringLiteral("%40"));
  };
  return escaped(account) + u'@' + escaped(server);
}

TKeyringRead TKeyring::Read(const QString& account, const QString& server, const std::atomic<bool>* terminated) {
  const QString key = EntryKey(account, server);
  const TJobEnd end = OnAppThread(
      [key] {
        auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kService));
        job->setKey(key);
        return RunJob(job, QStringLiteral("read"));
      },
      terminated);
  return TKeyringRead{end.Status, end.Status == TKeyringStatus::Ok ? end.Text : QString()};
}

TKeyringStatus TKeyring::Write(const QString& account, const QString& server, const QString& password,
                               const std::atomic<bool>* terminated) {
  const QString key = EntryKey(account, server);
  return OnAppThread(
             [key, password] {
               auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kService));
               job->setKey(key);
               job->setTextData(password);
               return RunJob(job, QStringLiteral("write"));
             },
             terminated)
      .Status;
}

TKeyringStatus TKeyring::Rename(const QString& oldAccount, const QString& oldServer, const QString& newAccount,
                                const QString& newServer, const std::atomic<bool>* terminated) {
  if (EntryKey(oldAccount, oldServer) == EntryKey(newAccount, newServer)) return TKeyringStatus::Ok;
  const TKeyringRead old = Read(oldAccount, oldServer, terminated);
  if (old.Status != TKeyringStatus::Ok) return old.Status;
  if (const TKeyringStatus written = Write(newAccount, newServer, old.Password, terminated);
      written != TKeyringStatus::Ok)
    return written;
  return Remove(oldAccount, oldServer, terminated);
}

TKeyringStatus TKeyring::Remove(const QString& account, const QString& server, const std::atomic<bool>* terminated) {
  const QString key = EntryKey(account, server);
  const TKeyringStatus status = OnAppThread(
                                    [key] {
                                      auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kService));
                                      job->setKey(key);
                                      return RunJob(job, QStringLiteral("remove"));
                                    },
                                    terminated)
                                    .Status;
  return status == TKeyringStatus::NoEntry ? TKeyringStatus::Ok : status;
}

QString TKeyring::StatusText(TKeyringStatus status) {
  switch (status) {
    case TKeyringStatus::Ok: return QStringLiteral("the keyring holds the password");
    case TKeyringStatus::NoEntry: return QStringLiteral("the keyring holds no password for it");
    case TKeyringStatus::NoKeyring: return QStringLiteral("no keyring answers here");
    case TKeyringStatus::Denied: return QStringLiteral("the keyring refused access");
    case TKeyringStatus::TimedOut:
      return QStringLiteral("the keyring did not answer within %1 seconds").arg((TimeoutMs() + 999) / 1000);
  }
  return {};
}
