// The sign-in window's backdrop: the base view with the sign-in logo drawn over it.
#pragma once

#include "UI/Base/VLView.h"

class VLLoginBackgroundView : public VLView {
  Q_OBJECT

 public:
  using VLView::VLView;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
