// Hexadecimal colour texts of the themes, and owned C strings for the extraction library.
#include "Helpers/HexColor.h"

#include <QtCore/QString>

#include <cstdlib>
#include <cstring>

namespace tessivo {

std::optional<QColor> colorFromHex(QStringView hex) {
  QString digits = hex.toString();
  digits.remove(QStringLiteral("0x"));
  digits.remove(QLatin1Char('#'));
  if (digits.isEmpty()) {
    return std::nullopt;
  }
  // Leading zeros do not count against the 32 bits; a ninth significant digit does.
  quint32 value = 0;
  for (const QChar c : digits) {
    const int digit = c.isDigit() ? c.digitValue()
                      : (c >= u'a' && c <= u'f') ? c.unicode() - u'a' + 10
                      : (c >= u'A' && c <= u'F') ? c.unicode() - u'A' + 10
                                                  : -1;
    // QChar::isDigit accepts other scripts' digits; only ASCII ones are hexadecimal.
    if (digit < 0 || c.unicode() > 0x7f) {
      return std::nullopt;
    }
    if (value > 0x0fffffffu) {
      return std::nullopt;
    }
    value = (value << 4) | static_cast<quint32>(digit);
  }
  QColor color;
  if (digits.size() == 6) {
    color.setRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
  } else {
    color.setRgb((value >> 24) & 0xff, (value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
  }
  return color;
}

char* copyCString(QStringView text) {
  const QByteArray utf8 = text.toUtf8();
  const auto size = static_cast<std::size_t>(utf8.size()) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) {
    std::memcpy(copy, utf8.constData(), size);  // QByteArray keeps a terminating zero
  }
  return copy;
}

}  // namespace tessivo
