// Shared looks of the dialogs and alert contents: buttons whose whole face is an artwork image,
// the alert button face, and labels in a theme text and colour style.
#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>

#include "UI/Styles/VLStyleEnums.h"

class QLabel;
class QPushButton;
class QWidget;

namespace tessivo {

class LazyImage;

// A flat button without border, title or focus ring, `size` large.
QPushButton* makeImageButton(QWidget* parent, QSize size);
// The image fills the button's face at any device pixel ratio.
void setButtonImage(QPushButton* button, const LazyImage& image);
// The dialogs' button face: the theme's "Main / Green" (else (39, 174, 96)) when `green`, else
// "Black / 40", with the title `titleKey` localised.
void setDialogButtonImage(QPushButton* button, bool green, const QString& titleKey, bool highlight = true);
// The alert button face: light grey (0.949, 0.965, 0.973) as black3, the theme's "Main / Blue
// 100" and "White / 100", `title` as given.
LazyImage alertButtonImage(QSizeF size, const QString& title, bool highlight);
// The label's font and text colour from the theme; a style the theme lacks leaves that part.
void styleLabel(QLabel* label, VLTextStyleEnum font, VLColorStyleEnum color);

}  // namespace tessivo
