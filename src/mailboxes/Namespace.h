#pragma once

#include "imap/ImapResponses.h"

#include <QByteArray>
#include <QList>

class TIMAPSend;

/// @short The account's namespaces as the NAMESPACE reply gives them, and the pattern to list with.
///
/// Prefixes are wire names (modified UTF-7 kept). The personal group's first entry
/// gives the personal prefix and the hierarchy separator; the second group is other
/// users' mailboxes ("shared"), the third the shared mailboxes ("public").
class TNamespace {
 public:
  TNamespace() = default;
  /// `response` is the whole "* NAMESPACE ..." response in wire form (literals inline).
  explicit TNamespace(QByteArray response) : Response(std::move(response)), HasResponse(!Response.isEmpty()) {}

  QByteArray Response;
  bool HasResponse = false;
  QByteArray PersonalPrefix;
  QByteArray SharedPrefix;
  QList<QByteArray> PublicPrefixes;
  bool HasPersonal = false, HasShared = false, HasPublic = false;  ///< a non-empty prefix was read
  char Separator = ' ';  ///< the personal entry's delimiter; a blank when none was read
  QByteArray RootFolder;        ///< the account's root folder, wire form
  QByteArray LimitedNamespace;  ///< the LIST pattern

  void SetRootFolder(const QByteArray& rootFolder) { RootFolder = rootFolder; }
  /// Reads the prefixes from Response (nothing from a response that is broken) and sets
  /// the listing pattern: the root folder followed by "*" when there is no personal
  /// prefix and a root folder is set, else "*".
  void Parse();

  /// Whether a listed mailbox belongs to what the account shows (namespace filter).
  [[nodiscard]] bool AcceptMailbox(const QByteArray& name, bool includeShared, bool includePublic) const;
};

/// Asks the server for its namespaces; an empty response when it has none or refuses.
[[nodiscard]] QByteArray QueryNamespace(TIMAPSend& channel);

/// Asks the server for its hierarchy separator (LIST "" ""); `fallback` when it gives none.
[[nodiscard]] char DiscoverSeparator(TIMAPSend& channel, char fallback);

// The listings read their replies with the shared readers.
using ImapResponses::ParseListResponse;
using ImapResponses::TListedMailbox;

/// Logs the three "Account has ... namespace" lines.
void LogNamespaces(const TNamespace& ns);
