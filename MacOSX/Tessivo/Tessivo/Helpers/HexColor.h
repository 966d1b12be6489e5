// Colours written as hexadecimal text, and texts handed to C interfaces as owned C strings.
#pragma once

#include <QtCore/QStringView>
#include <QtGui/QColor>

#include <optional>

namespace tessivo {

// "#RRGGBB", "0xRRGGBB" or "RRGGBB" is opaque; any other length is read as RRGGBBAA of its 32-bit
// value. None when the rest is empty, holds a non-hex character or exceeds 32 bits.
std::optional<QColor> colorFromHex(QStringView hex);

// The text's UTF-8 bytes and a terminating zero in memory from malloc; the caller frees it.
char* copyCString(QStringView text);

}  // namespace tessivo
