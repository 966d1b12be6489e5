// Stand-ins for the application's colour styles, opaque and far enough apart to tell by a probe.
#pragma once

#include <QtGui/QColor>

namespace artwork_test::style {

inline const QColor white100(255, 255, 255);
inline const QColor black100(20, 20, 24);
inline const QColor black80(58, 58, 64);
inline const QColor black60(102, 102, 110);
inline const QColor black20(200, 200, 206);
inline const QColor black10(226, 226, 230);
inline const QColor black3(246, 246, 248);
inline const QColor mainBlue100(36, 92, 220);
inline const QColor mainBlue60(124, 157, 234);
inline const QColor mainBlue40(167, 190, 241);
inline const QColor mainBlue6(240, 244, 253);
inline const QColor mainGreen(40, 190, 110);
inline const QColor mainGreenLight(200, 240, 218);
inline const QColor mainRed(232, 62, 56);
inline const QColor mainRedLight(252, 232, 231);

}  // namespace artwork_test::style
