/*
 * Turns request kinds into the names the activity window shows, and builds a request around its
 * own copy of the account. Kind, thread type and invoker are set once at construction, since they
 * are const; the account is copied in the constructor body, after the members are initialised.
 */
#include "requests/Request.h"

// Gives each kind number its shown name. Kinds without a case, such as 6, 16, 35, 40, 43, 45, 46
// and 47, fall through to "Unknown".
QString RequestKindName(int kind) {
  switch (kind) {
    case 0: return QStringLiteral("Login");
    case 1: return QStringLiteral("Logout");
    case 2: return QStringLiteral("Check Size");
    case 3: return QStringLiteral("Get Quota");
    case 4: return QStringLiteral("Getting folders");
    case 5: return QStringLiteral("Getting subscribed");
    case 7: return QStringLiteral("General IMAP");
    case 8: return QStringLiteral("Message IMAP");
    case 9: return QStringLiteral("Search");
    case 10: return QStringLiteral("Global Search");
    case 11: return QStringLiteral("Copy Message");
    case 12: return QStringLiteral("Rename Mailbox");
    case 13: return QStringLiteral("Save Headers");
    case 14: return QStringLiteral("Append Message");
    case 15: return QStringLiteral("Create Mailbox");
    case 17: return QStringLiteral("Fetch Message");
    // The four header kinds 18 to 21 share one name, and the body kinds 22 to 25 share another, so
    // the activity window does not tell them apart.
    case 18: case 19: case 20: case 21: return QStringLiteral("Fetch Header");
    case 22: case 23: case 24: case 25: return QStringLiteral("Fetch Body");
    case 26: return QStringLiteral("Multiple Fetch");
    case 29: return QStringLiteral("Fetch Raw");
    case 30: return QStringLiteral("Upload mbox");
    case 31: return QStringLiteral("Upload EMLs");
    case 32: return QStringLiteral("Download mbox");
    case 33: return QStringLiteral("Download EMLs");
    case 34: return QStringLiteral("eml2mbox");
    case 36: return QStringLiteral("mbox2eml");
    case 37: return QStringLiteral("Attachment deletion");
    case 38: return QStringLiteral("Copy (upload)");
    case 39: return QStringLiteral("Copy (download)");
    case 41: return QStringLiteral("Save Attachment");
    case 44: return QStringLiteral("Backup");
    case 48: return QStringLiteral("Largest Messages");
    case 49: return QStringLiteral("Duplicates");
    case 50: return QStringLiteral("Largest Attachments");
    default: return QStringLiteral("Unknown");
  }
}

TRequest::TRequest(int kind, int threadType, int invoker, const TAccountInfo& account)
    : ThreadType(threadType), Kind(kind), Invoker(invoker) {
  // Account is default-constructed first, then filled by CopyAccount.
  CopyAccount(account, Account);
}
