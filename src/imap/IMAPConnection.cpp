#include "imap/IMAPConnection.h"

#include "imap/ConnectFailure.h"
#include "logging/AppLogging.h"
#include "settings/EncryptIt.h"
#include "settings/Keyring.h"
#include "util/Display.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

bool TLoginWait::WaitFor(int ms) {
  std::unique_lock lock(mMutex);
  return mDone.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mIsDone; });
}

bool TLoginWait::IsDone() {
  std::lock_guard lock(mMutex);
  return mIsDone;
}

void TLoginWait::Signal() {
  {
    std::lock_guard lock(mMutex);
    mIsDone = true;
  }
  mDone.notify_all();
}

namespace {

// Runs a display operation on the UI thread, directly when already there.
void OnUiThread(const std::function<void()>& op, const std::atomic<bool>* terminated) {
  HandOff::Run(op, terminated);
}

}  // namespace

TIMAPConnection::TIMAPConnection(int id, const TConnectionContext& context)
    : mId(id), mContext(context), mChannel(std::make_unique<TIMAPSend>()) {}

TIMAPConnection::~TIMAPConnection() {
  // A login still under way is cut short; a logged-in connection says goodbye.
  if (LoginRunning()) Abort();
  JoinLoginThread();
  Logout();
}

bool TIMAPConnection::LoginRunning() { return mLoginWait && !mLoginWait->IsDone(); }

void TIMAPConnection::JoinLoginThread() {
  if (mLoginThread.joinable()) mLoginThread.join();
}

void TIMAPConnection::Abort() {
  std::lock_guard lock(mChannelMutex);
  mChannel->Abort();
  // The conversation was cut somewhere in the middle: the pool must not lend the
  // connection again as it is. A later request logs in on a fresh one.
  mLoggedIn = false;
}

void TIMAPConnection::RecreateSocket() {
  Log::Dev.Trace(QStringLiteral("Recreating Socket"));
  auto fresh = std::make_unique<TIMAPSend>();
  std::lock_guard lock(mChannelMutex);
  mChannel.swap(fresh);
}

bool TIMAPConnection::amIConnected() {
  if (!mChannel->IsConnected()) return false;
  mChannel->Timeout = kProbeTimeoutMs;
  const bool alive = mChannel->Noop();
  mChannel->Timeout = mContext.TimeoutMs;
  return alive;
}

void TIMAPConnection::Logout() {
  if (amIConnected()) {
    Log::Dev.Debug(QStringLiteral("Logging out"));
    mChannel->Logout();
  } else {
    Log::Dev.Debug(QStringLiteral("Not logged in"));
    mChannel->Close();
  }
  mLoggedIn = false;
}

TLoginHandle TIMAPConnection::Relogin(bool reportOutcome, const std::atomic<bool>* terminated) {
  TAccountInfo own = mAccount;
  return Reconnect(own, reportOutcome, terminated);
}

TLoginHandle TIMAPConnection::Reconnect(TAccountInfo& account, bool reportOutcome,
                                        const std::atomic<bool>* terminated) {
  Log::Dev.Trace(QStringLiteral("IMAPConnection - Reconnect invoked"));
  // A login still running owns the channel; it ends within its timeout.
  JoinLoginThread();
  mReportOutcome = reportOutcome;

  bool needLogin = true;
  if (AccountsEqual(&account, &mAccount)) {
    Log::Dev.Debug(QStringLiteral("Accounts the same, checking connection"));
    if (amIConnected()) {
      Log::Dev.Trace(QStringLiteral("Connected"));
      if (mLoggedIn) {
        Log::Dev.Debug(QStringLiteral("No need to login - already logged in..."));
        needLogin = false;
      } else {
        Log::Dev.Trace(QStringLiteral("Connected but not logged in. Possible loss of connection"));
      }
    } else {
      Log::Dev.Trace(QStringLiteral("amIConnected - Not connected"));
    }
  }
  CopyAccount(account, mAccount);
  if (!needLogin) {
    ReportLoginOutcome(loginReused);
    return nullptr;
  }
  RecreateSocket();
  Logout();
  TLoginHandle handle = Login(terminated);
  CopyAccount(mAccount, account);
  return handle;
}

std::optional<QByteArray> TIMAPConnection::PasswordForLogin(const std::atomic<bool>* terminated) {
  mNoPasswordReason.clear();
  // A saved password is in the settings (scrambled), or, once a settings save moved it
  // there, in the keyring. The settings come first: they are what works where no keyring
  // answers (servers, cron).
  TKeyringStatus keyring = TKeyringStatus::NoEntry;
  if (mAccount.SavePassword) {
    if (!mAccount.Password.isEmpty()) return UnscrambleBytes(mAccount.Password);
    TKeyringRead read = TKeyring::Read(mAccount.Name, mAccount.IMAPServer, terminated);
    if (read.Status == TKeyringStatus::Ok && !read.Password.isEmpty()) {
      QByteArray bytes = read.Password.toUtf8();
      read.Password.fill(u'\0');
      return bytes;
    }
    // Where no keyring answers (none here, or turned off), the settings file is the only
    // store, and the empty password it holds is the one saved.
    if (read.Status == TKeyringStatus::NoKeyring) return UnscrambleBytes(mAccount.Password);
    keyring = read.Status;
    if (keyring != TKeyringStatus::Ok && keyring != TKeyringStatus::NoEntry)
      Log::Dev.Warn(QStringLiteral("No saved password for account %1: %2").arg(mAccount.Name, TKeyring::StatusText(keyring)));
  }

  QString scrambled = mContext.Accounts ? mContext.Accounts->FindTypedPassword(mAccount.Name) : QString();
  if (scrambled.isEmpty() && mContext.Display) {
    const QString name = mAccount.Name;
    TDisplay* display = mContext.Display;
    const std::optional<TPasswordAnswer> answer =
        HandOff::Call<TPasswordAnswer>([display, name] { return display->AskPassword(name); }, terminated);
    // Cancel means no login: whatever the field held is neither sent nor remembered,
    // and the "Save Password" box is not taken either.
    if (!answer || !answer->Accepted) {
      // The password was saved, but the keyring could not give it and nobody could be
      // asked instead (an unattended run): that, not a cancel, is why there is no login.
      if (keyring != TKeyringStatus::Ok && keyring != TKeyringStatus::NoEntry)
        mNoPasswordReason = NoPasswordText(mAccount.Name, keyring);
      return std::nullopt;
    }
    scrambled = ScramblePassword(answer->Password);
    // An empty answer is not remembered, so the next login asks again.
    if (!answer->Password.isEmpty() && mContext.Accounts)
      mContext.Accounts->StoreTypedPassword(mAccount.Name, scrambled);
    if (answer->SavePassword) {
      mAccount.SavePassword = true;
      mAccount.Password = scrambled;
    }
  }
  return UnscrambleBytes(scrambled);
}

QString TIMAPConnection::NoPasswordText(const QString& account, TKeyringStatus status) {
  return QStringLiteral(
             "No password for account %1: %2. Set QUILLBOX_PASSWORD for unattended runs, or keep saved "
             "passwords out of the keyring: run Quillbox with QUILLBOX_KEYRING=off and save the password again")
      .arg(account, TKeyring::StatusText(status));
}

TLoginHandle TIMAPConnection::Login(const std::atomic<bool>* terminated) {
  Log::Dev.Info(QStringLiteral("Logging in to account: ") + mAccount.Name);
  auto wait = std::make_shared<TLoginWait>();
  mLoginWait = wait;
  // A socket port is 16 bits: 99999 would connect to 34463 and send the login to
  // whatever listens there. Refused before the password is asked for or a socket opened,
  // as a refused login: that outcome carries the program's own reason to the user.
  if (const QString problem = PortProblem(mAccount); !problem.isEmpty()) {
    Log::Dev.Error(problem);
    mLoggedIn = false;
    ReportLoginOutcome(loginRefused, problem);
    wait->Signal();
    return wait;
  }
  std::optional<QByteArray> password = PasswordForLogin(terminated);
  if (!password) {
    // Ended here, before any connection: the outcome is posted like any other, and the
    // handle is signalled at once for whoever waits on it.
    const bool noPassword = !mNoPasswordReason.isEmpty();
    const QString reason =
        noPassword ? mNoPasswordReason : QStringLiteral("The login to account %1 was cancelled").arg(mAccount.Name);
    Log::Dev.Info(reason);
    mLoggedIn = false;
    ReportLoginOutcome(noPassword ? loginNoPassword : loginCancelled, reason);
    wait->Signal();
    return wait;
  }
  TIMAPSend& channel = *mChannel;
  channel.UserName = mAccount.Username.toUtf8();
  channel.Password = std::move(*password);
  channel.Host = mAccount.IMAPServer;
  channel.Port = static_cast<quint16>(mAccount.Port);
  channel.UseTls = mAccount.SSL;
  channel.Timeout = mContext.TimeoutMs;

  if (TDisplay* display = mContext.Display) {
    const QString text = QStringLiteral("Connecting to account: ") + mAccount.Name;
    OnUiThread([display, text] {
      display->SetStatusText(text, 1);
      display->LoginStarted();
    }, terminated);
  }

  mLoginThread = std::thread([this, wait] {
    try {
      if (mChannel->ConnectAndLogin()) {
        mLoggedIn = true;  // before the outcome is posted: the pool may look at once
        ReportLoginOutcome(loginDone);
      } else {
        mLoggedIn = false;
        const int error = mChannel->LastError();
        Log::Dev.Info(QStringLiteral("LastError for Login: %1 %2").arg(error).arg(mChannel->LastErrorText()));
        if (error == 0) mChannel->Close();  // a refused login keeps no socket open
        // A connection that failed says why in the user's words; a refused login keeps the server's text.
        // (A greeting that broke the protocol is no socket failure: it names no cause.)
        const bool socketFailed = error != 0 && error != TIMAPSend::kProtocolViolation;
        ReportLoginOutcome(error != 0 ? loginCannotConnect : loginRefused,
                           socketFailed ? ConnectFailureCause(static_cast<TSocketError>(error), mChannel->Timeout,
                                                              mChannel->LastErrorText())
                                        : error != 0 ? QString() : mChannel->LastErrorText());
      }
    } catch (...) {
      mLoggedIn = false;
      ReportLoginOutcome(loginCannotConnect);
    }
    Log::Dev.Debug(QStringLiteral("Login thread done. Self terminating."));
    wait->Signal();
  });
  return wait;
}

void TIMAPConnection::ReportLoginOutcome(int code, const QString& reason) {
  const TLoginInfo info{mRequestId, mId, mReportOutcome ? code : int(loginForRunningThread), reason};
  PostAppMessage(mContext.LoginTarget, TAppMessage{AppMsg::LoginOver, info.RequestId, info.Outcome,
                                                    QVariant::fromValue(info)});
}
