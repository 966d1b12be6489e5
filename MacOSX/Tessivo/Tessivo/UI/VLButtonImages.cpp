// Image-faced buttons.
#include "UI/VLButtonImages.h"

#include <QtWidgets/QPushButton>

#include "StyleKit/LazyImage.h"

namespace tessivo {

QPushButton* makeImageButton(QWidget* parent, QSize size) {
  auto* button = new QPushButton(parent);
  button->setFlat(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setFixedSize(size);
  button->setIconSize(size);
  // The face is the image alone: no frame, no pressed shading from the style.
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
  return button;
}

void setButtonImage(QPushButton* button, const LazyImage& image) {
  if (!button) return;
  button->setIcon(image.toIcon());
  button->setIconSize(button->size());
}

}  // namespace tessivo
