// Routines of the artwork class whose drawing is not built yet: each draws nothing. A routine leaves
// this file when its body is written.
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>

#include "StyleKit/StyleKitBrevast.h"

namespace tessivo {


}  // namespace tessivo
