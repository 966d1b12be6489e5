// Image-faced buttons, the alert button face and themed labels.
#include "UI/Dialogs/VLAlertStyling.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "Services/Localization.h"
#include "StyleKit/LazyImage.h"
#include "StyleKit/StyleKitBrevast.h"
#include "UI/Styles/VLStyleManager.h"

namespace tessivo {

// Gives dialogs buttons drawn entirely as images, and labels styled from the theme. A button made
// here has a fixed size, which setButtonImage later uses as the icon size, so sizing comes before
// the image. The image builders take theme colours, with a fixed fallback for each one the theme
// lacks.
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
  // Reads the button's current size, so a button resized later needs this call again to fill its
  // face.
  button->setIconSize(button->size());
}

void setDialogButtonImage(QPushButton* button, bool green, const QString& titleKey, bool highlight) {
  const VLStyleManager& theme = VLStyleManager::shared();
  // The fallback alphas follow the percentages: 102 of 255 is 40 percent, and 26 is about 10
  // percent.
  const QColor face = green ? theme.color(VLColorStyleEnum::mainGreen).value_or(QColor(39, 174, 96))
                            : theme.color(VLColorStyleEnum::black40).value_or(QColor(0, 0, 0, 102));
  // The title is looked up here, so callers pass a key; alertButtonImage takes finished text
  // instead.
  setButtonImage(button, StyleKitBrevast::imageOfUpgradeButtonCanvasWithMainGreen(
                             face, theme.color(VLColorStyleEnum::black10).value_or(QColor(0, 0, 0, 26)),
                             theme.color(VLColorStyleEnum::white100).value_or(Qt::white), localized(titleKey),
                             highlight));
}

LazyImage alertButtonImage(QSizeF size, const QString& title, bool highlight) {
  const VLStyleManager& theme = VLStyleManager::shared();
  return StyleKitBrevast::imageOfAlertButtonWithImageSize(
      size, QColor::fromRgbF(0.949f, 0.965f, 0.973f, 1.0f),
      theme.color(VLColorStyleEnum::mainBlue100).value_or(QColor(0, 122, 255)),
      theme.color(VLColorStyleEnum::white100).value_or(Qt::white), title, highlight);
}

void styleLabel(QLabel* label, VLTextStyleEnum font, VLColorStyleEnum color) {
  if (!label) return;
  const VLStyleManager& theme = VLStyleManager::shared();
  // Font and colour are applied independently, so a theme with only one of them still changes that
  // part.
  if (auto f = theme.font(font)) label->setFont(*f);
  if (auto c = theme.color(color)) {
    // Edits a copy of the label's own palette, so roles other than the text colour keep their
    // values.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *c);
    label->setPalette(palette);
  }
}

}  // namespace tessivo
