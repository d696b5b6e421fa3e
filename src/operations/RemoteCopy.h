#pragma once

#include "requests/Request.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

/// @short A copy of messages to a mailbox of another account, as the window or a
/// command asks for it.
struct TRemoteCopyOrder {
  TAccountInfo Source;
  int SourceMailbox = -1;       ///< tree index when the tree shows the source account, else -1
  QByteArray SourceFullName;    ///< wire form
  QList<quint32> Uids;
  TAccountInfo Destination;
  int DestinationMailbox = -1;  ///< tree index when the tree shows the destination account, else -1
  QByteArray DestinationFullName;  ///< wire form
  bool MarkDeleted = false;     ///< copy and mark deleted: the source keeps only what did not arrive
  int Invoker = invMain;
};

/// @short The two requests of one copy to another account, linked and ready to invoke:
/// the upload first (so that it is waiting when the first file comes), then the download.
struct TRemoteCopyRequests {
  std::unique_ptr<TRequest> Upload;
  std::unique_ptr<TRequest> Download;
};

/// The requests of the order, sharing a new private transfer folder; nullopt with
/// `error` set when the folder cannot be made.
[[nodiscard]] std::optional<TRemoteCopyRequests> MakeRemoteCopy(const TRemoteCopyOrder& order, QString* error);
