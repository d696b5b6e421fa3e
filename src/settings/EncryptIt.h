#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

/// @short The 16-bit key register's constants of the password scrambler.
///
/// The defaults can be replaced for a whole installation with the environment
/// variable QUILLBOX_SCRAMBLE_KEY="initial,multiplier,addend" (decimal or 0x-hex);
/// files scrambled under one key read back only under the same key.
struct TScrambleKey {
  std::uint16_t Initial = 0xC1A5;
  std::uint16_t Multiplier = 0x9E37;
  std::uint16_t Addend = 0x7F4B;
};

/// The key in force: QUILLBOX_SCRAMBLE_KEY when it is set and well formed, else the default.
[[nodiscard]] TScrambleKey ActiveScrambleKey();

/// Scrambles bytes into upper-case hex text; empty in, empty out.
[[nodiscard]] QString ScrambleBytes(const QByteArray& plain, const TScrambleKey& key = ActiveScrambleKey());
/// Inverse of ScrambleBytes; never fails: a non-hex pair counts as 0, an odd last digit is ignored.
[[nodiscard]] QByteArray UnscrambleBytes(const QString& hex, const TScrambleKey& key = ActiveScrambleKey());

/// The password's UTF-8 bytes, scrambled: the only form in which passwords are stored or held.
[[nodiscard]] QString ScramblePassword(const QString& password);
[[nodiscard]] QString UnscramblePassword(const QString& scrambled);
