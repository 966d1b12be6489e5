// Records the clip rectangles a routine sets, in natural units (y upward), on a device that paints
// nothing: where a nested group lands even when the routine nested in it draws nothing.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QPaintDevice>
#include <QtGui/QPaintEngine>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "StyleKit/ArtworkContext.h"

namespace artwork_test {

// QPainter hands a clip change to a paint engine of its own kind at once, with the painter's
// current transformation, so the clip's device bounds are known when it is set.
class ClipRecordingEngine final : public QPaintEngine {
 public:
  ClipRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    QPainter* painter = state.painter();
    if ((state.state() & (DirtyClipPath | DirtyClipRegion)) != 0 && painter != nullptr && painter->hasClipping() &&
        state.clipOperation() != Qt::NoClip) {
      clips.push_back(painter->combinedTransform().mapRect(painter->clipBoundingRect()));
    }
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  Type type() const override { return User; }

  std::vector<QRectF> clips;  // device coordinates, y downward
};

class ClipRecordingDevice final : public QPaintDevice {
 public:
  explicit ClipRecordingDevice(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<QRectF>& clips() const { return engine_.clips; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return size_.width();
      case PdmHeight:
        return size_.height();
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 72;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      case PdmDepth:
        return 32;
      default:
        return 0;
    }
  }

 private:
  QSize size_;
  mutable ClipRecordingEngine engine_;
};

// The clips `draw` sets in a y-up destination `size` units high, in the order set.
inline std::vector<QRectF> clipsSetBy(QSizeF size, const std::function<void(const tessivo::Ctx&)>& draw) {
  ClipRecordingDevice device(QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))));
  {
    QPainter painter(&device);
    draw(tessivo::beginDestination(painter, size.height(), false));
  }
  std::vector<QRectF> natural;
  for (const QRectF& clip : device.clips()) {
    natural.emplace_back(clip.x(), size.height() - clip.bottom(), clip.width(), clip.height());
  }
  return natural;
}

// Whether `clips` holds `want` to within `tolerance` units on every edge.
inline testing::AssertionResult hasClip(const std::vector<QRectF>& clips, const QRectF& want, qreal tolerance = 1e-6) {
  for (const QRectF& clip : clips) {
    if (std::abs(clip.left() - want.left()) <= tolerance && std::abs(clip.right() - want.right()) <= tolerance &&
        std::abs(clip.top() - want.top()) <= tolerance && std::abs(clip.bottom() - want.bottom()) <= tolerance) {
      return testing::AssertionSuccess();
    }
  }
  auto failure = testing::AssertionFailure() << "no clip (" << want.x() << ", " << want.y() << ", " << want.width()
                                             << ", " << want.height() << ") among";
  for (const QRectF& clip : clips) {
    failure << " (" << clip.x() << ", " << clip.y() << ", " << clip.width() << ", " << clip.height() << ")";
  }
  return failure;
}

}  // namespace artwork_test
