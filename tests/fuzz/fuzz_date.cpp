// Fuzzes the header date reader and the list's date text.

#include "util/DateUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QDateTime date = DateUtil::ParseMailDate(bytes);
  if (date.isValid()) {
    // A valid result always has a text, in any locale.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    static const QLocale german(QLocale::German, QLocale::Germany);
    if (DateUtil::DateText(date, english).isEmpty() || DateUtil::DateText(date, german).isEmpty()) std::abort();
  } else if (!DateUtil::DateText(date).isEmpty()) {
    std::abort();
  }
  return 0;
}
