// Buttons whose whole face is an artwork image.
#pragma once

#include <QtCore/QSize>

class QPushButton;
class QWidget;

namespace tessivo {

class LazyImage;

// A flat button without border, title or focus ring, `size` large.
QPushButton* makeImageButton(QWidget* parent, QSize size);
// The image fills the button's face at any device pixel ratio.
void setButtonImage(QPushButton* button, const LazyImage& image);

}  // namespace tessivo
