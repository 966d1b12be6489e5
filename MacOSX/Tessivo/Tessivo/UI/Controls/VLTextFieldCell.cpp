// The vertically centred title rectangle of text fields.
#include "UI/Controls/VLTextFieldCell.h"

namespace VLTextFieldCell {

QRectF titleRect(const QRectF& r, qreal textHeight) {
  return QRectF(r.x(), r.y() + (r.height() - textHeight) * 0.5, r.width(), textHeight);
}

}  // namespace VLTextFieldCell
