/*
 * Turns bytes into upper-case hex text and back with a 16-bit key register. Each output byte is
 * the input byte XORed with the register's high byte. The register then advances from the
 * scrambled byte, so both directions step it the same way. The key's constants come from the
 * environment when they parse, else from the defaults, and the password helpers add the UTF-8
 * conversion.
 */
#include "settings/EncryptIt.h"

#include <QStringList>

namespace {

// Each step mixes the scrambled byte into the register, so both directions advance
// it identically and the two routines are exact inverses.
std::uint16_t Advance(std::uint16_t key, std::uint8_t scrambled, const TScrambleKey& k) {
  // The cast wraps the product and sum modulo 65536, keeping the register 16 bits wide.
  return static_cast<std::uint16_t>((key + scrambled) * k.Multiplier + k.Addend);
}

bool ParseKeyPart(const QString& text, std::uint16_t& out) {
  bool ok = false;
  // Base 0 takes decimal, a 0x prefix as hex, and a leading 0 as octal.
  const uint value = text.trimmed().toUInt(&ok, 0);
  if (!ok || value > 0xFFFF) return false;
  out = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

TScrambleKey ActiveScrambleKey() {
  TScrambleKey key;
  const QString configured = qEnvironmentVariable("QUILLBOX_SCRAMBLE_KEY");
  if (configured.isEmpty()) return key;
  const QStringList parts = configured.split(u',');
  TScrambleKey parsed;
  // The environment's key is taken only whole: a wrong part count or any bad part falls back to
  // every default.
  if (parts.size() == 3 && ParseKeyPart(parts[0], parsed.Initial) &&
      ParseKeyPart(parts[1], parsed.Multiplier) && ParseKeyPart(parts[2], parsed.Addend))
    return parsed;
  return key;
}

QString ScrambleBytes(const QByteArray& plain, const TScrambleKey& k) {
  static const char digits[] = "0123456789ABCDEF";
  QString out;
  out.reserve(plain.size() * 2);
  std::uint16_t key = k.Initial;
  for (char byte : plain) {
    const auto c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(byte) ^ (key >> 8));
    out += QLatin1Char(digits[c >> 4]);
    out += QLatin1Char(digits[c & 0x0F]);
    key = Advance(key, c, k);
  }
  return out;
}

QByteArray UnscrambleBytes(const QString& hex, const TScrambleKey& k) {
  QByteArray out;
  out.reserve(hex.size() / 2);
  std::uint16_t key = k.Initial;
  // A non-hex pair still yields a byte and advances the register.
  for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
    bool ok = false;
    uint value = QStringView(hex).mid(i, 2).toUInt(&ok, 16);
    if (!ok) value = 0;
    const auto c = static_cast<std::uint8_t>(value);
    out += static_cast<char>(c ^ (key >> 8));
    key = Advance(key, c, k);
  }
  return out;
}

QString ScramblePassword(const QString& password) { return ScrambleBytes(password.toUtf8()); }

QString UnscramblePassword(const QString& scrambled) {
  return QString::fromUtf8(UnscrambleBytes(scrambled));
}
