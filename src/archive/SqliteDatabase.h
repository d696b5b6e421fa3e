#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

/// @short A thin layer over one SQLite connection: statements with bound values, a
/// transaction guard, and errors as texts that name the statement and carry SQLite's
/// own message. Nothing here throws.
///
/// The connection is opened in SQLite's serialized mode, so it may be used from more
/// than one thread; callers that need several statements to act as one (a transaction)
/// serialize them themselves.
class TSqliteDatabase {
 public:
  TSqliteDatabase() = default;
  ~TSqliteDatabase();  ///< closes; an open transaction is rolled back first
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  /// Opens the database file, creating it with mode 0600 when missing (an existing
  /// file is made 0600 too), without following a symbolic link at `path`. Runs
  /// "PRAGMA SYNCHRONOUS=NORMAL;" and "PRAGMA temp_store = MEMORY;".
  [[nodiscard]] bool Open(const QString& path, QString* error);
  /// Closes the connection; "ROLLBACK;" first when a transaction is open.
  void Close();
  [[nodiscard]] bool IsOpen() const { return mDb != nullptr; }
  [[nodiscard]] sqlite3* Handle() const { return mDb; }

  /// Runs a fixed statement text without parameters (schema statements, pragmas).
  /// Never pass a text that holds a value from outside the program.
  [[nodiscard]] bool Exec(const char* sql, QString* error);
  /// Whether a table of that name exists (compared in lower case with the catalogue).
  [[nodiscard]] bool TableExists(const QString& name, bool* exists, QString* error);
  /// The row id of the last successful INSERT on this connection.
  [[nodiscard]] std::int64_t LastInsertRowId() const;
  /// The number of rows the last INSERT, UPDATE or DELETE changed.
  [[nodiscard]] int Changes() const;
  /// Whether a transaction is open.
  [[nodiscard]] bool InTransaction() const;

  /// "<what> failed: <SQLite's message>" for the connection's last error.
  [[nodiscard]] QString ErrorText(const char* what) const;

 private:
  sqlite3* mDb = nullptr;
};

/// @short One prepared statement; values go in through Bind, never into the text.
///
/// Parameters are numbered from 1 as in "?1". Text is bound as UTF-8; bytes are bound
/// as text exactly as given (header values that are not UTF-8 come back unchanged).
class TSqliteStatement {
 public:
  enum class TStep { Row, Done, Error };

  TSqliteStatement(TSqliteDatabase& db, const char* sql);
  ~TSqliteStatement();
  TSqliteStatement(const TSqliteStatement&) = delete;
  TSqliteStatement& operator=(const TSqliteStatement&) = delete;

  /// False when the statement could not be prepared or a bind failed; Error() says why.
  [[nodiscard]] bool Ok() const { return mError.isEmpty(); }
  [[nodiscard]] const QString& Error() const { return mError; }

  TSqliteStatement& Bind(int index, std::int64_t value);
  TSqliteStatement& Bind(int index, const QString& text);
  TSqliteStatement& BindBytes(int index, const QByteArray& bytes);
  TSqliteStatement& BindNull(int index);

  /// One step. Error sets Error() to the statement's text and SQLite's message.
  TStep Step();
  /// Steps to the end, for statements without result rows. False on error.
  [[nodiscard]] bool Run();
  /// Clears the bindings' results so the statement can run again with new values.
  void Reset();

  [[nodiscard]] bool IsNull(int column) const;
  [[nodiscard]] std::int64_t Int64(int column) const;  ///< NULL reads as 0
  [[nodiscard]] QString Text(int column) const;        ///< NULL reads as empty text
  [[nodiscard]] QByteArray Bytes(int column) const;    ///< the stored text's bytes

 private:
  void Fail(const char* what);

  TSqliteDatabase& mDb;
  sqlite3_stmt* mStmt = nullptr;
  const char* mSql;
  QString mError;
};

/// @short Begins a transaction and rolls it back on destruction unless committed.
///
/// Begin runs "BEGIN TRANSACTION;" and refuses when a transaction is already open.
class TSqliteTransaction {
 public:
  explicit TSqliteTransaction(TSqliteDatabase& db);
  ~TSqliteTransaction();
  TSqliteTransaction(const TSqliteTransaction&) = delete;
  TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;

  [[nodiscard]] bool Ok() const { return mError.isEmpty(); }
  [[nodiscard]] const QString& Error() const { return mError; }
  /// Runs "COMMIT;". False with Error() set when it fails (the guard then rolls back).
  [[nodiscard]] bool Commit();

 private:
  TSqliteDatabase& mDb;
  bool mActive = false;
  QString mError;
};
