#include "archive/SqliteDatabase.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the file with mode 0600 before SQLite opens it (SQLite would create it with
// the umask's mode, readable by others), and restricts an existing one. O_NOFOLLOW:
// a link planted in place of the database is refused, not written through.
bool PreparePrivateFile(const QString& path, QString* error) {
  const QByteArray name = QFile::encodeName(path);
  // The 0600 mode applies only when this call creates the file; an existing file keeps its mode
  // until the fchmod below.
  const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = QStringLiteral("Cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  struct stat st {};
  // fstat and fchmod act on the descriptor just opened, so they test and restrict that very file,
  // not whatever the path names later.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool restricted = regular && ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!regular) {
    if (error) *error = QStringLiteral("Cannot open %1: not a regular file").arg(path);
    return false;
  }
  if (!restricted) {
    if (error) *error = QStringLiteral("Cannot restrict access to %1").arg(path);
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- database

TSqliteDatabase::~TSqliteDatabase() { Close(); }

bool TSqliteDatabase::Open(const QString& path, QString* error) {
  Close();
  if (!PreparePrivateFile(path, error)) return false;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &mDb, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (error) {
      *error = QStringLiteral("Opening %1 failed: %2")
                   .arg(path, QString::fromUtf8(mDb ? sqlite3_errmsg(mDb) : sqlite3_errstr(rc)));
    }
    // A failed open can still leave a handle, which must be closed to be freed; the message is
    // read from it before closing.
    sqlite3_close_v2(mDb);
    mDb = nullptr;
    return false;
  }
  sqlite3_extended_result_codes(mDb, 1);
  // Another connection (a second program instance) may hold the lock for a moment.
  sqlite3_busy_timeout(mDb, 5000);
  if (!Exec("PRAGMA SYNCHRONOUS=NORMAL;", error) || !Exec("PRAGMA temp_store = MEMORY;", error)) {
    Close();
    return false;
  }
  return true;
}

void TSqliteDatabase::Close() {
  if (!mDb) return;
  // Autocommit is off only inside an open transaction; that transaction is rolled back explicitly
  // before the connection goes.
  if (InTransaction()) sqlite3_exec(mDb, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close_v2(mDb);
  mDb = nullptr;
}

bool TSqliteDatabase::Exec(const char* sql, QString* error) {
  if (!mDb) {
    if (error) *error = QStringLiteral("%1 failed: the database is not open").arg(QString::fromUtf8(sql));
    return false;
  }
  char* message = nullptr;
  if (sqlite3_exec(mDb, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error) {
    *error = QStringLiteral("%1 failed: %2")
                 .arg(QString::fromUtf8(sql), QString::fromUtf8(message ? message : sqlite3_errmsg(mDb)));
  }
  // SQLite allocates the message only on failure, and freeing a null pointer does nothing.
  sqlite3_free(message);
  return false;
}

bool TSqliteDatabase::TableExists(const QString& name, bool* exists, QString* error) {
  // Both sides are lowered, so "Mail" finds a table named "mail".
  TSqliteStatement query(*this, "SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=lower(?1);");
  query.Bind(1, name);
  const TSqliteStatement::TStep step = query.Step();
  if (step == TSqliteStatement::TStep::Error) {
    if (error) *error = query.Error();
    return false;
  }
  *exists = step == TSqliteStatement::TStep::Row;
  return true;
}

std::int64_t TSqliteDatabase::LastInsertRowId() const { return mDb ? sqlite3_last_insert_rowid(mDb) : 0; }

int TSqliteDatabase::Changes() const { return mDb ? sqlite3_changes(mDb) : 0; }

bool TSqliteDatabase::InTransaction() const { return mDb && sqlite3_get_autocommit(mDb) == 0; }

QString TSqliteDatabase::ErrorText(const char* what) const {
  return QStringLiteral("%1 failed: %2")
      .arg(QString::fromUtf8(what), mDb ? QString::fromUtf8(sqlite3_errmsg(mDb)) : QStringLiteral("the database is not open"));
}

// ---------------------------------------------------------------- statement

TSqliteStatement::TSqliteStatement(TSqliteDatabase& db, const char* sql) : mDb(db), mSql(sql) {
  // The statement keeps a null handle and an error, so every later bind and Step does nothing and
  // Step returns Error.
  if (!db.Handle()) {
    mError = QStringLiteral("%1 failed: the database is not open").arg(QString::fromUtf8(sql));
    return;
  }
  if (sqlite3_prepare_v2(db.Handle(), sql, -1, &mStmt, nullptr) != SQLITE_OK) Fail(sql);
}

TSqliteStatement::~TSqliteStatement() { sqlite3_finalize(mStmt); }

void TSqliteStatement::Fail(const char* what) {
  // Only the first error is kept: a later failure caused by it would otherwise hide the cause.
  if (mError.isEmpty()) mError = mDb.ErrorText(what);
}

TSqliteStatement& TSqliteStatement::Bind(int index, std::int64_t value) {
  if (Ok() && sqlite3_bind_int64(mStmt, index, value) != SQLITE_OK) Fail(mSql);
  return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const QString& text) { return BindBytes(index, text.toUtf8()); }

TSqliteStatement& TSqliteStatement::BindBytes(int index, const QByteArray& bytes) {
  // A null data pointer would bind NULL; an empty value is stored as empty text.
  static const char kEmpty[] = "";
  const char* data = bytes.isEmpty() ? kEmpty : bytes.constData();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, needed because Bind(QString) passes a temporary
  // from toUtf8 that dies on return; the explicit size keeps embedded zero bytes.
  if (Ok() && sqlite3_bind_text(mStmt, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(mSql);
  }
  return *this;
}

TSqliteStatement& TSqliteStatement::BindNull(int index) {
  if (Ok() && sqlite3_bind_null(mStmt, index) != SQLITE_OK) Fail(mSql);
  return *this;
}

TSqliteStatement::TStep TSqliteStatement::Step() {
  if (!Ok()) return TStep::Error;
  const int rc = sqlite3_step(mStmt);
  if (rc == SQLITE_ROW) return TStep::Row;
  if (rc == SQLITE_DONE) return TStep::Done;
  // Any other code, such as a lock still held after the busy timeout, is an error; Reset does not
  // clear mError, so the statement cannot run again.
  Fail(mSql);
  return TStep::Error;
}

bool TSqliteStatement::Run() {
  for (;;) {
    switch (Step()) {
      // Result rows are stepped past unread.
      case TStep::Row: continue;
      case TStep::Done: return true;
      case TStep::Error: return false;
    }
  }
}

void TSqliteStatement::Reset() {
  if (!mStmt) return;
  sqlite3_reset(mStmt);
  // Cleared parameters read as NULL, so a value not bound again runs as NULL.
  sqlite3_clear_bindings(mStmt);
}

// Columns count from 0, unlike parameters, which count from 1.
bool TSqliteStatement::IsNull(int column) const { return sqlite3_column_type(mStmt, column) == SQLITE_NULL; }

std::int64_t TSqliteStatement::Int64(int column) const { return sqlite3_column_int64(mStmt, column); }

QString TSqliteStatement::Text(int column) const { return QString::fromUtf8(Bytes(column)); }

QByteArray TSqliteStatement::Bytes(int column) const {
  // The text is fetched before its byte count so the count is that of the UTF-8 form; a NULL
  // column gives a null pointer and so an empty array.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mStmt, column));
  if (!text) return {};
  return QByteArray(text, sqlite3_column_bytes(mStmt, column));
}

// ---------------------------------------------------------------- transaction

TSqliteTransaction::TSqliteTransaction(TSqliteDatabase& db) : mDb(db) {
  // mActive stays false, so the destructor never rolls back a transaction this guard did not
  // begin.
  if (db.InTransaction()) {
    mError = QStringLiteral("BEGIN TRANSACTION; failed: a transaction is already open");
    return;
  }
  mActive = db.Exec("BEGIN TRANSACTION;", &mError);
}

TSqliteTransaction::~TSqliteTransaction() {
  if (mActive) {
    QString ignored;
    (void)mDb.Exec("ROLLBACK;", &ignored);
  }
}

bool TSqliteTransaction::Commit() {
  if (!mActive) {
    // An error from the constructor is kept as the reason.
    if (mError.isEmpty()) mError = QStringLiteral("COMMIT; failed: no transaction is open");
    return false;
  }
  // A failed COMMIT leaves mActive true, so the destructor rolls back.
  if (!mDb.Exec("COMMIT;", &mError)) return false;
  mActive = false;
  return true;
}
