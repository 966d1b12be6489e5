// A borderless button that shows an artwork image (its alternate image while checked) and an
// optional styled title after it; a tag tells buttons of one group apart.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QAbstractButton>

#include "StyleKit/LazyImage.h"

class VLImageButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit VLImageButton(QWidget* parent = nullptr);

  void setImage(const tessivo::LazyImage& image);
  void setAlternateImage(const tessivo::LazyImage& image);
  const tessivo::LazyImage& image() const { return image_; }
  const tessivo::LazyImage& alternateImage() const { return alternateImage_; }
  // The title drawn after the image, in this font and colour.
  void setStyledTitle(const QString& title, const QFont& font, const QColor& color);

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  tessivo::LazyImage image_;
  tessivo::LazyImage alternateImage_;
  QFont titleFont_;
  QColor titleColor_;
  int tag_ = 0;
};
