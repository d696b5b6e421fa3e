#pragma once

#include <QByteArray>
#include <QList>

class TIMAPSend;
class TAccountInfo;

/// @short Lists an account's mailboxes (all, or the subscribed ones) through the namespace filter.
///
/// For the dialogs that need a plain list of wire names. One per listing.
class TFolderListProcessor {
 public:
  /// Fills `result` with wire names. True for LSUB always; for LIST when a mailbox was kept.
  bool GetFolderList(TIMAPSend& channel, const TAccountInfo& account, QList<QByteArray>& result,
                     bool subscribedOnly);

  QByteArray PersonalPrefix;
  char Separator = ' ';
};
