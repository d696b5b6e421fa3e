// quillbox-demo-server: the test harness's Dovecot in a kept directory, with a generated
// account to look at. scripts/demo runs it; it also serves for trying things by hand.
//
//   quillbox-demo-server --dir=DIR [--port-file=FILE] [--stop-with-parent]
//
// The first run in DIR fills the quota user's mailboxes with a few thousand messages;
// later runs reuse them. Once Dovecot greets, the connection data goes to FILE (or
// stdout) as key=value lines and "ready" to stdout; SIGTERM, SIGINT or SIGHUP stop the
// server cleanly.

#include "settings/EncryptIt.h"
#include "support/DovecotServer.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Bump when the generated mail changes, so kept directories are filled afresh.
constexpr const char* kMailMark = "quillbox demo mail 1";
// Room for the generated mail (about 95 MB): the quota shows about half used.
constexpr qint64 kStorageLimitKiB = 200 * 1024;
// With the 3467 messages of kMailboxes, about a third of this count is used, so the message quota
// also shows well below its limit.
constexpr qint64 kMessageLimit = 10000;

/// @short What a mailbox of the demo account holds, which sets the shape of its mail.
enum class TMailKind { Personal, Sent, Draft, Project, Newsletter, Receipt, Travel, Junk };

/// @short One mailbox of the demo account and the mail it gets.
struct TDemoMailbox {
  const char* name;  ///< the wire name: "/"-separated, modified UTF-7
  // The number of messages generated; it also divides the date span between messages, and its last
  // 8 % count as recent for the flags.
  int count;
  // Picks the senders, subject shape, text and attachment sizes, flags and MIME structure in
  // MakeMessage.
  TMailKind kind;
  QDate first;  ///< the dates of the messages run from here...
  QDate last;   ///< ...to here, in UID order
};

// Parents come before their children, so each level is a mailbox of its own.
const TDemoMailbox kMailboxes[] = {
    {"INBOX", 720, TMailKind::Personal, {2024, 10, 1}, {2025, 6, 30}},
    {"Sent", 460, TMailKind::Sent, {2023, 1, 9}, {2025, 6, 28}},
    {"Drafts", 8, TMailKind::Draft, {2025, 3, 2}, {2025, 6, 29}},
    {"Trash", 45, TMailKind::Personal, {2025, 5, 1}, {2025, 6, 30}},
    {"Junk", 70, TMailKind::Junk, {2025, 4, 1}, {2025, 6, 30}},
    {"Archive", 24, TMailKind::Personal, {2022, 3, 1}, {2022, 12, 20}},
    {"Archive/2023", 620, TMailKind::Personal, {2023, 1, 2}, {2023, 12, 30}},
    {"Archive/2024", 540, TMailKind::Personal, {2024, 1, 3}, {2024, 9, 30}},
    {"Archive/2024/Projects", 260, TMailKind::Project, {2024, 2, 1}, {2024, 11, 15}},
    {"Newsletters", 430, TMailKind::Newsletter, {2023, 6, 1}, {2025, 6, 30}},
    {"Receipts", 190, TMailKind::Receipt, {2023, 2, 1}, {2025, 6, 20}},
    {"Travel Plans", 64, TMailKind::Travel, {2023, 4, 1}, {2025, 5, 30}},
    // "Zürich 2024"
    {"Travel Plans/Z&APw-rich 2024", 36, TMailKind::Travel, {2024, 5, 2}, {2024, 8, 28}},
};

// The recipient of received mail; for Sent and Draft mail MakeMessage swaps it into From.
const char* const kOwner = "Carol Demo <carol@example.org>";

// Senders of personal and project mail, and the pool an optional Cc is drawn from.
const char* const kPeople[] = {
    "Alice Martin <alice.martin@example.com>",   "Bob Keller <bob@keller.example>",
    "Chen Wei <wei.chen@example.net>",           "Dana Okafor <dana.okafor@example.org>",
    "Emil Novak <emil@novak.example>",           "Fatima Haddad <f.haddad@example.com>",
    "Grace Lindqvist <grace@example.se>",        "Hugo Moreau <hugo.moreau@example.fr>",
    "Ingrid Bauer <ingrid.bauer@example.de>",    "Jonas Petersen <jonas@petersen.example>",
    "Keiko Tanaka <keiko.tanaka@example.jp>",    "Luis Ortega <luis@ortega.example>",
    "Maya Goldberg <maya.goldberg@example.com>", "Nils Eriksson <nils@example.se>",
    "Olivia Brown <olivia.brown@example.co.uk>", "Pavel Horak <pavel.horak@example.cz>",
};

const char* const kNewsletters[] = {
    "Weekly Gardener <news@gardener.example>", "Tech Digest <digest@techdigest.example>",
    "City Library <events@library.example>",   "Trail Runners Club <club@trail.example>",
    "Cooking Corner <hello@cooking.example>",
};

const char* const kShops[] = {
    "Bookshop Online <orders@bookshop.example>",  "Rail Tickets <tickets@rail.example>",
    "Hardware Store <receipts@hardware.example>", "Cloud Storage <billing@cloud.example>",
    "Pharmacy <service@pharmacy.example>",
};

const char* const kTravel[] = {
    "Skyways Airlines <booking@skyways.example>",
    "Harbour Hotel <stay@harbourhotel.example>",
    "Car Rental <reservations@carrental.example>",
    "Dana Okafor <dana.okafor@example.org>",
};

const char* const kSpammers[] = {
    "Prize Department <winner@lucky-prize.example>",
    "Pharma Deals <best@cheap-meds.example>",
    "Crypto Advisor <profit@coins-now.example>",
};

const char* const kTopics[] = {
    "the quarterly report", "the garden party",   "our hiking trip", "the new office",
    "the budget draft",     "the school concert", "the book club",   "the roof repair",
    "next week's meeting",  "the photo album",    "the bike tour",   "the kitchen plans",
    "the conference talk",  "the move",           "the birthday",    "the workshop",
};

// Each "%1" is replaced by a topic from kTopics through QString::arg, e.g. "Notes on the move".
const char* const kPersonalSubjects[] = {
    "Re: %1",         "Question about %1", "Notes on %1",
    "Fwd: %1",        "Update: %1",        "%1 - what do you think?",
    "Photos from %1", "Reminder: %1",      "Thanks for %1",
};

const char* const kProjects[] = {"Atlas", "Beacon", "Cobalt", "Delta", "Ember"};

// Prose draws every word from here; a word that starts a sentence gets its first letter
// upper-cased.
const char* const kWords[] = {
    "the",      "and",      "we",       "could",    "meet",     "after",  "lunch",    "to",
    "talk",     "about",    "plan",     "for",      "next",     "week",   "I",        "think",
    "that",     "this",     "is",       "a",        "good",     "idea",   "but",      "maybe",
    "should",   "wait",     "until",    "everyone", "has",      "seen",   "numbers",  "draft",
    "attached", "please",   "have",     "look",     "when",     "you",    "time",     "weather",
    "was",      "great",    "on",       "Sunday",   "so",       "went",   "out",      "walk",
    "along",    "river",    "kids",     "loved",    "it",       "office", "will",     "be",
    "closed",   "Friday",   "remember", "bring",    "your",     "keys",   "schedule", "changed",
    "again",    "meeting",  "moved",    "Tuesday",  "morning",  "budget", "looks",    "fine",
    "except",   "travel",   "costs",    "which",    "are",      "higher", "than",     "expected",
    "let",      "me",       "know",     "if",       "anything", "else",   "comes",    "up",
    "in",       "meantime", "cheers",
};

/// FNV-1a of the name: unlike qHash, the same on every machine and Qt version.
quint32 NameHash(const char* name) {
  // The hash also becomes part of each Message-ID in base 36, so it must not change between runs
  // that keep the same mail.
  quint32 hash = 2166136261U;
  for (; *name; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 16777619U;
  return hash;
}

/// The random source of one message: its bytes depend on the mailbox and index only.
QRandomGenerator MessageRandom(const TDemoMailbox& mailbox, int index) {
  // The seed combines the mailbox name and the index only, so a refill makes byte-identical
  // messages, and any change in the order of draws in MakeMessage changes every message.
  return QRandomGenerator(NameHash(mailbox.name) ^ (static_cast<quint32>(index) * 2654435761U));
}

int Between(QRandomGenerator& random, int low, int high) {
  // QRandomGenerator::bounded(low, high) leaves out `high`, hence the +1: Between(random, 6, 22)
  // yields any hour from 6 to 22 inclusive.
  return static_cast<int>(random.bounded(low, high + 1));
}

bool Chance(QRandomGenerator& random, double probability) {
  // generateDouble lies in [0, 1), so a probability of 0 never hits and 1 always does.
  return random.generateDouble() < probability;
}

/// A size between `low` and `high` whose logarithm is uniform: mostly small, a few large.
int LogSize(QRandomGenerator& random, int low, int high) {
  // The exponent is uniform in [0, 1): for LogSize(200, 12000) a draw of 0.5 gives 200 × √60 ≈
  // 1549 bytes, half the draws land below that, and the top of the range is rare.
  return static_cast<int>(
      std::lround(low * std::pow(static_cast<double>(high) / low, random.generateDouble())));
}

template <typename T, size_t N>
const T& Pick(QRandomGenerator& random, const T (&items)[N]) {
  // A uniform index from 0 to N-1; the array size comes from the template, so only true arrays can
  // be passed.
  return items[random.bounded(static_cast<quint32>(N))];
}

/// Plain-text paragraphs of about `size` bytes, wrapped at 72 columns, CRLF line ends.
QByteArray Prose(QRandomGenerator& random, int size) {
  QByteArray text;
  // The 200 bytes of headroom cover the last line, which may carry the text past `size`.
  text.reserve(size + 200);
  QByteArray line;
  bool sentenceStart = true;
  int wordsInSentence = 0;
  // Counting the pending line keeps the result close to `size`; the last word can still overshoot
  // it by a little.
  while (text.size() + line.size() < size) {
    QByteArray word = Pick(random, kWords);
    if (sentenceStart) word = word.left(1).toUpper() + word.mid(1);
    sentenceStart = false;
    // The threshold is drawn afresh for each word, so a sentence ends at the first word whose
    // count passes that word's draw, never before the seventh word.
    if (++wordsInSentence > Between(random, 6, 16)) {
      word += Chance(random, 0.15) ? "?" : ".";
      sentenceStart = true;
      wordsInSentence = 0;
    }
    // A word is never split: the line is flushed when the word and its separating space would pass
    // 72 columns.
    if (line.size() + word.size() + 1 > 72) {
      text += line + "\r\n";
      line.clear();
    }
    if (!line.isEmpty()) line += ' ';
    line += word;
    // A paragraph break only follows a finished sentence; the blank line then separates it from
    // the next.
    if (sentenceStart && Chance(random, 0.12)) {
      text += line + "\r\n\r\n";  // a new paragraph
      line.clear();
    }
  }
  // Flushes the words that did not yet fill a line, so the text always ends with CRLF.
  if (!line.isEmpty()) text += line + "\r\n";
  return text;
}

/// The prose as simple HTML, one <p> per paragraph.
QByteArray Html(const QByteArray& prose, const QByteArray& title) {
  QByteArray html = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>" + title +
                    "</title></head>\r\n<body style=\"font-family: sans-serif\">\r\n<h1>" + title +
                    "</h1>\r\n";
  // Splitting on LF and trimming drops the CR, so each non-blank prose line becomes its own <p>
  // and the blank lines between paragraphs vanish.
  for (const QByteArray& paragraph : prose.split('\n')) {
    const QByteArray trimmed = paragraph.trimmed();
    if (!trimmed.isEmpty()) html += "<p>" + trimmed + "</p>\r\n";
  }
  return html +
         "<p><a "
         "href=\"https://news.example/unsubscribe\">Unsubscribe</a></p>\r\n</body></html>\r\n";
}

/// @short An attachment's name, type and the first bytes its type begins with.
struct TAttachmentType {
  const char* extension;
  const char* mimeType;
  // Overwrites the start of the random data, so the attachment begins with the bytes its type is
  // known by.
  QByteArray magic;
};

const TAttachmentType kPdf{"pdf", "application/pdf", QByteArrayLiteral("%PDF-1.7\n")};
const TAttachmentType kJpeg{"jpg", "image/jpeg", QByteArrayLiteral("\xff\xd8\xff\xe0")};
const TAttachmentType kZip{"zip", "application/zip", QByteArrayLiteral("PK\x03\x04")};
const TAttachmentType kSheet{"xlsx",
                             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                             QByteArrayLiteral("PK\x03\x04")};

/// A MIME part with `size` random bytes in base64, lines of 76 characters.
QByteArray AttachmentPart(QRandomGenerator& random, const TAttachmentType& type,
                          const QByteArray& stem, int size) {
  QByteArray data(size, Qt::Uninitialized);
  // One spare word rounds the count up, so the words always hold at least `size` bytes for the
  // copy below.
  std::vector<quint32> words(static_cast<size_t>(size) / 4 + 1);
  random.fillRange(words.data(), static_cast<qsizetype>(words.size()));
  std::memcpy(data.data(), words.data(), static_cast<size_t>(size));
  // Replaces exactly as many bytes as the magic has, leaving the length at `size`.
  data.replace(0, type.magic.size(), type.magic);
  const QByteArray encoded = data.toBase64();
  const QByteArray fileName = stem + '.' + type.extension;
  QByteArray part = QByteArray("Content-Type: ") + type.mimeType + "; name=\"" + fileName +
                    "\"\r\nContent-Disposition: attachment; filename=\"" + fileName +
                    "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // Reserves room for the base64 text and a CRLF per line: 3000 bytes give 4000 characters in 53
  // lines.
  part.reserve(part.size() + encoded.size() + encoded.size() / 76 * 2 + 4);
  for (qsizetype at = 0; at < encoded.size(); at += 76) part += encoded.mid(at, 76) + "\r\n";
  return part;
}

QByteArray DateHeader(const QDateTime& when) {
  // The C locale keeps day and month names in English whatever the system locale is; the time is
  // in UTC, which the fixed +0000 states.
  return QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() +
         " +0000";
}

/// One message of a mailbox: headers, body and attachments by the mailbox's kind.
TTestMessage MakeMessage(const TDemoMailbox& mailbox, int index) {
  QRandomGenerator random = MessageRandom(mailbox, index);
  // The dates spread evenly by index: INBOX spans 272 days, so index 360 of 720 lands 136 days
  // after the first, on 2025-02-14.
  const qint64 span = mailbox.first.daysTo(mailbox.last);
  const QDate day = mailbox.first.addDays(span * index / std::max(mailbox.count, 1));
  // Only the time of day is random; the day comes from the index alone, keeping the dates in UID
  // order.
  const QDateTime when(
      day, QTime(Between(random, 6, 22), Between(random, 0, 59), Between(random, 0, 59)),
      QTimeZone::utc());
  // For INBOX, 720 × 92 / 100 = 662, so indices 662 to 719 are recent.
  const bool recent = index >= mailbox.count * 92 / 100;

  // These defaults are the Personal shape; the switch below replaces what each other kind needs.
  QByteArray from = Pick(random, kPeople);
  QByteArray to = kOwner;
  QByteArray subject = QString::fromLatin1(Pick(random, kPersonalSubjects))
                           .arg(QLatin1String(Pick(random, kTopics)))
                           .toLatin1();
  int textSize = LogSize(random, 200, 12000);
  double attachmentChance = 0.10;
  int attachmentLow = 10 * 1024, attachmentHigh = 250 * 1024;
  // Drawn for every kind, even where the switch then sets another type, so the order of later
  // draws stays the same.
  const TAttachmentType* attachmentType = Chance(random, 0.5) ? &kPdf : &kJpeg;
  QByteArrayList flags;
  switch (mailbox.kind) {
    case TMailKind::Personal:
      // Every personal message is seen except the recent tail of INBOX, of which 30 % are seen.
      if (!recent || mailbox.name != QByteArrayLiteral("INBOX") || Chance(random, 0.3))
        flags << "\\Seen";
      if (Chance(random, 0.12)) flags << "\\Answered";
      if (Chance(random, 0.04)) flags << "\\Flagged";
      break;
    case TMailKind::Sent:
      // The owner becomes the sender and a random person the recipient.
      std::swap(from, to);
      textSize = LogSize(random, 150, 6000);
      attachmentChance = 0.08;
      flags << "\\Seen";
      break;
    case TMailKind::Draft:
      std::swap(from, to);
      subject = "Draft: " + subject;
      textSize = LogSize(random, 100, 3000);
      attachmentChance = 0.25;
      flags << "\\Draft"
            << "\\Seen";
      break;
    case TMailKind::Project:
      subject = QByteArray("[") + Pick(random, kProjects) + "] " + subject;
      textSize = LogSize(random, 400, 20000);
      attachmentChance = 0.40;
      attachmentLow = 20 * 1024;
      attachmentHigh = 300 * 1024;
      // Half the project files are spreadsheets, a quarter PDFs and a quarter zip archives.
      attachmentType = Chance(random, 0.5) ? &kSheet : Chance(random, 0.5) ? &kPdf : &kZip;
      flags << "\\Seen";
      if (Chance(random, 0.08)) flags << "\\Flagged";
      break;
    case TMailKind::Newsletter:
      from = Pick(random, kNewsletters);
      // The newsletter's display name before " <" and the index plus one: index 11 gives e.g.
      // "Tech Digest: issue 12", numbered across the whole mailbox, whichever sender is picked.
      subject = from.left(from.indexOf(" <")) + ": issue " + QByteArray::number(index + 1);
      textSize = LogSize(random, 3000, 30000);
      attachmentChance = 0;
      if (!recent || Chance(random, 0.5)) flags << "\\Seen";
      break;
    case TMailKind::Receipt:
      from = Pick(random, kShops);
      // A number that grows with the index: index 5 gives receipt no. 40185.
      subject = "Your receipt no. " + QByteArray::number(40000 + index * 37);
      textSize = LogSize(random, 300, 2000);
      attachmentChance = 0.90;
      attachmentLow = 15 * 1024;
      attachmentHigh = 120 * 1024;
      attachmentType = &kPdf;
      flags << "\\Seen";
      break;
    case TMailKind::Travel:
      from = Pick(random, kTravel);
      // One in five travel messages has an RFC 2047 encoded-word subject, which clients must
      // decode.
      subject = Chance(random, 0.2)
                    ? QByteArrayLiteral("=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_Z=C3=BCrich?=")
                    : "Booking confirmation " + QByteArray::number(7100 + index);
      textSize = LogSize(random, 300, 3000);
      attachmentChance = 0.70;
      attachmentLow = 60 * 1024;
      attachmentHigh = 300 * 1024;
      attachmentType = Chance(random, 0.6) ? &kJpeg : &kPdf;
      flags << "\\Seen";
      break;
    case TMailKind::Junk:
      from = Pick(random, kSpammers);
      subject = Chance(random, 0.5) ? QByteArrayLiteral("You have WON! Claim your prize")
                                    : QByteArrayLiteral("Limited offer, today only");
      textSize = LogSize(random, 500, 8000);
      attachmentChance = 0.10;
      attachmentLow = 5 * 1024;
      attachmentHigh = 60 * 1024;
      attachmentType = &kZip;
      if (Chance(random, 0.5)) flags << "\\Seen";
      break;
  }
  // No attachment with probability 1 − attachmentChance; otherwise two with a 10 % chance, else
  // one.
  const int attachments = !Chance(random, attachmentChance) ? 0 : Chance(random, 0.1) ? 2 : 1;

  // The index in hex makes the boundary differ per message, e.g. "=_quillbox_demo_ff" for index
  // 255; the prose, built only from kWords, cannot contain it.
  const QByteArray boundary = "=_quillbox_demo_" + QByteArray::number(index, 16);
  QByteArray bytes = "From: " + from + "\r\nTo: " + to + "\r\n";
  if (Chance(random, 0.15)) bytes += QByteArray("Cc: ") + Pick(random, kPeople) + "\r\n";
  // The Message-ID is the day, the index and the mailbox hash, e.g.
  // "20250214.360.<hash>@demo.example" for INBOX index 360, so it is unique across the account.
  bytes += "Subject: " + subject + "\r\nDate: " + DateHeader(when) + "\r\nMessage-ID: <" +
           day.toString(QStringLiteral("yyyyMMdd")).toLatin1() + '.' + QByteArray::number(index) +
           '.' + QByteArray::number(NameHash(mailbox.name), 36) +
           "@demo.example>\r\nMIME-Version: 1.0\r\n";
  // The prose is drawn after all header draws, keeping a message's random sequence in a fixed
  // order.
  const QByteArray prose = Prose(random, textSize);
  const QByteArray textPart = "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + prose;
  QByteArray body;
  // Newsletters never get attachments, since their chance is 0; they carry the same prose once as
  // plain text and once as HTML.
  if (mailbox.kind == TMailKind::Newsletter) {
    bytes += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
    body = "--" + boundary + "\r\n" + textPart + "--" + boundary +
           "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + Html(prose, subject) + "--" +
           boundary + "--\r\n";
  } else if (attachments == 0) {
    bytes += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    body = prose;
  } else {
    bytes += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    // The preamble is for readers that do not understand MIME; clients skip it.
    body = "This is a multi-part message in MIME format.\r\n--" + boundary + "\r\n" + textPart;
    for (int i = 0; i < attachments; ++i) {
      // JPEG files are named like camera photos, all others "document-"; index 4 gives stems 1012
      // and 1013 for its two files.
      const QByteArray stem =
          QByteArray(attachmentType->extension == QByteArrayLiteral("jpg") ? "IMG_" : "document-") +
          QByteArray::number(1000 + index * 3 + i);
      body += "--" + boundary + "\r\n" +
              AttachmentPart(random, *attachmentType, stem,
                             LogSize(random, attachmentLow, attachmentHigh));
    }
    body += "--" + boundary + "--\r\n";
  }
  // The full message is handed back with its flags and date for the server's bulk fill.
  return {bytes + body, flags, when};
}

// ---------------------------------------------------------------------------------------

/// @short The command line.
struct TOptions {
  QString directory;
  // Empty means the connection data goes to stdout.
  QString portFile;
  bool stopWithParent = false;
};

constexpr const char* kUsage =
    "Usage: quillbox-demo-server --dir=DIR [--port-file=FILE] [--stop-with-parent]\n"
    "Runs a private Dovecot on 127.0.0.1 from DIR with a generated demo account.\n"
    "\n"
    "  --dir=DIR           the server's kept directory (configuration, mail, log);\n"
    "                      the first run fills the demo mail, later runs reuse it\n"
    "  --port-file=FILE    where host, port, user and password go as key=value lines\n"
    "                      (default: stdout, before the line \"ready\")\n"
    "  --stop-with-parent  stop when the process that started this one ends\n"
    "\n"
    "Prints \"ready\" once the server greets; SIGTERM, SIGINT or SIGHUP stop it.\n";

/// Reads the switches; returns 0 to go on, -1 after --help, else the exit status.
int ParseOptions(int argc, char** argv, TOptions* options) {
  for (int i = 1; i < argc; ++i) {
    QString arg = QString::fromLocal8Bit(argv[i]);
    // One or two leading dashes are accepted, so "-h" and "--h" are alike.
    if (arg.startsWith(QLatin1String("--")))
      arg.remove(0, 2);
    else if (arg.startsWith(QLatin1Char('-')))
      arg.remove(0, 1);
    const qsizetype eq = arg.indexOf(QLatin1Char('='));
    const QString name = arg.left(eq < 0 ? arg.size() : eq);
    const QString value = eq < 0 ? QString() : arg.mid(eq + 1);
    // A switch that needs a value and lacks one falls through to the error branch.
    if (name == QLatin1String("dir") && !value.isEmpty()) {
      options->directory = value;
    } else if (name == QLatin1String("port-file") && !value.isEmpty()) {
      options->portFile = value;
    } else if (name == QLatin1String("stop-with-parent") && eq < 0) {
      options->stopWithParent = true;
    } else if (name == QLatin1String("help") || name == QLatin1String("h")) {
      std::fputs(kUsage, stdout);
      return -1;
    } else {
      std::fprintf(stderr, "quillbox-demo-server: unknown or incomplete switch %s; see --help\n",
                   argv[i]);
      return 2;
    }
  }
  // Without a directory there is nothing to keep the server in, so this is checked after all
  // switches.
  if (options->directory.isEmpty()) {
    std::fputs("quillbox-demo-server: --dir=DIR is required; see --help\n", stderr);
    return 2;
  }
  return 0;
}

void Say(const QString& text) {
  // Messages go to stderr, so stdout carries only the connection data and "ready".
  std::fprintf(stderr, "quillbox-demo-server: %s\n", qPrintable(text));
}

/// Whether a stop signal came meanwhile; it is taken from the pending set.
bool StopRequested(const sigset_t& stopSignals) {
  const timespec noWait{0, 0};
  // A zero timeout polls without blocking; this works only because main blocks these signals, and
  // a signal found here is consumed.
  return ::sigtimedwait(&stopSignals, nullptr, &noWait) > 0;
}

QString MarkPath(const TDovecotServer& server) {
  // The mark lives in the server directory, beside the mail it vouches for.
  return server.Directory() + QStringLiteral("/demo-mail");
}

QByteArray Mark() {
  // The user name is part of the mark, so a different quota user also forces a refill.
  return QByteArray(kMailMark) + "\nuser=" + TDovecotServer::QuotaUser().name + '\n';
}

/// Fills the demo account unless an earlier run did. Returns false on failure or when
/// stopped midway; the mark is written last, so an unfinished fill is redone next time.
bool FillDemoMail(TDovecotServer& server, const sigset_t& stopSignals) {
  QFile mark(MarkPath(server));
  // A missing or unreadable mark fails the open and leads to a fresh fill.
  if (mark.open(QIODevice::ReadOnly) && mark.readAll() == Mark()) {
    Say(QStringLiteral("reusing the demo mail in %1").arg(server.MailDirectory()));
    return true;
  }
  mark.close();
  const TTestUser& user = TDovecotServer::QuotaUser();
  // Whatever an unfinished or older fill left goes; no session of the user is open yet.
  QDir(server.MailDirectory() + QLatin1Char('/') + QString::fromUtf8(user.name))
      .removeRecursively();

  QElapsedTimer timer;
  timer.start();
  qint64 total = 0, bytes = 0;
  QByteArrayList subscribe;
  for (const TDemoMailbox& mailbox : kMailboxes) {
    // Stops are noticed only between mailboxes; a mailbox already being filled is finished first.
    if (StopRequested(stopSignals)) {
      Say(QStringLiteral("stopped while filling the demo mail"));
      return false;
    }
    QString error;
    // The lambda adds each message's size to `bytes` for the summary; it refers to the loop's
    // current mailbox.
    const auto make = [&mailbox, &bytes](int index) {
      TTestMessage message = MakeMessage(mailbox, index);
      bytes += message.bytes.size();
      return message;
    };
    if (!server.BulkFill(user, mailbox.name, mailbox.count, make, &error)) {
      Say(QStringLiteral("cannot fill %1: %2").arg(QLatin1String(mailbox.name), error));
      return false;
    }
    total += mailbox.count;
    // Subscriptions are collected and sent in one IMAP session after all mailboxes exist.
    subscribe << "SUBSCRIBE " + TDovecotServer::Quoted(mailbox.name);
    Say(QStringLiteral("filled %1 (%2 messages)")
            .arg(QLatin1String(mailbox.name))
            .arg(mailbox.count));
  }
  QString error;
  // Only success matters here, so the replies are not collected.
  if (!server.RunImapCommands(user, subscribe, nullptr, nullptr, &error)) {
    Say(QStringLiteral("cannot subscribe the demo mailboxes: %1").arg(error));
    return false;
  }
  // QSaveFile writes a temporary file and renames it on commit, so the mark appears whole or not
  // at all.
  QSaveFile file(MarkPath(server));
  if (!file.open(QIODevice::WriteOnly) || file.write(Mark()) < 0 || !file.commit()) {
    Say(QStringLiteral("cannot write %1: %2").arg(MarkPath(server), file.errorString()));
    return false;
  }
  Say(QStringLiteral("demo mail: %1 messages, %2 MB in %3 mailboxes, made in %4 s")
          .arg(total)
          .arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1)
          .arg(std::size(kMailboxes))
          .arg(static_cast<double>(timer.elapsed()) / 1000, 0, 'f', 1));
  return true;
}

/// The key=value lines a client needs to reach the demo account.
QByteArray ConnectionData(const TDovecotServer& server) {
  const TTestUser& user = TDovecotServer::QuotaUser();
  const QString password = QString::fromUtf8(user.password);
  // The password goes both plain and in ScramblePassword's form, so a client can take whichever it
  // stores.
  return "host=" + TDovecotServer::Host() + "\nport=" + QByteArray::number(server.PlainPort()) +
         "\ntls_port=" + QByteArray::number(server.TlsPort()) +
         "\nca_file=" + QFile::encodeName(server.CaFile()) + "\nuser=" + user.name +
         "\npassword=" + user.password +
         "\npassword_scrambled=" + ScramblePassword(password).toLatin1() + '\n';
}

bool WritePortFile(const QString& path, const QByteArray& data) {
  QSaveFile file(path);
  // It holds a password: private to the owner from the first byte on.
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(data) != data.size() || !file.commit()) {
    Say(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  // Help returns -1 and exits with 0; parse errors keep their status 2.
  if (const int status = ParseOptions(argc, argv, &options)) return std::max(status, 0);

  // Stop signals are taken with sigwait, never by a handler; a background job of a
  // script starts with SIGINT ignored, so set every disposition first. SIGCHLD tells
  // when Dovecot ends by itself.
  sigset_t stopSignals, waitSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(sig, SIG_DFL);
    sigaddset(&stopSignals, sig);
  }
  waitSignals = stopSignals;
  sigaddset(&waitSignals, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &waitSignals, nullptr);
  if (options.stopWithParent) {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, this process has already been reparented and
    // no signal would come, so the second getppid catches that case.
    if (::getppid() != parent) return 0;  // it ended before we could watch it
  }

  TDovecotServer server(TNamespaceLayout::Root);
  server.SetDirectory(options.directory);
  // The quota is set before Start, so the server begins with these limits.
  server.SetQuota(TDovecotServer::QuotaUser(), kStorageLimitKiB, kMessageLimit);
  QString error;
  if (!server.Start(&error)) {
    Say(error);
    return 1;
  }
  Say(QStringLiteral("Dovecot runs in %1 on %2:%3")
          .arg(server.Directory(), QString::fromLatin1(TDovecotServer::Host()))
          .arg(server.PlainPort()));
  // The fill runs against the live server, so Start must succeed first.
  if (!FillDemoMail(server, stopSignals)) {
    server.Stop();
    return 1;
  }
  const QByteArray data = ConnectionData(server);
  if (!options.portFile.isEmpty()) {
    if (!WritePortFile(options.portFile, data)) {
      server.Stop();
      return 1;
    }
  } else {
    std::fputs(data.constData(), stdout);
  }
  std::fputs("ready\n", stdout);
  // Flushing matters when stdout is a pipe, else a waiting reader might never see "ready".
  std::fflush(stdout);

  // The master's state is checked first and again after each SIGCHLD, since SIGCHLD can also come
  // from other child processes.
  for (;;) {
    if (server.MasterEnded()) {
      Say(QStringLiteral("Dovecot ended by itself; its log ends:\n%1").arg(server.LogTail()));
      server.Stop();
      return 1;
    }
    int sig = 0;
    // A failed sigwait or a SIGCHLD goes round the loop again; only a stop signal leaves it.
    if (::sigwait(&waitSignals, &sig) == 0 && sig != SIGCHLD) break;
  }
  // A clean stop exits with 0; every failure path above stops the server and returns 1.
  server.Stop();
  Say(QStringLiteral("stopped"));
  return 0;
}
