// Text fields whose text sits in the vertical middle of the field, when drawn and when edited.
#pragma once

#include <QtCore/QRectF>

namespace VLTextFieldCell {

// The rectangle the text is drawn (and edited) in: the field's own title rectangle with the
// text's natural height, centred vertically in it; taller text overhangs equally above and below.
QRectF titleRect(const QRectF& inheritedTitleRect, qreal textHeight);

}  // namespace VLTextFieldCell
