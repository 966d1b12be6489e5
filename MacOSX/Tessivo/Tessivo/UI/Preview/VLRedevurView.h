// The person preview: the segmented picture (blue, green, red, alpha) over a transparent
// background, optionally mirrored and with a colour effect, prepared on its own worker and
// painted on the interface's thread. Pressing the person moves the window; elsewhere, presses go
// through to the windows below (the window's input mask follows the picture's alpha).
#pragma once

#include <QtGui/QColor>
#include <QtGui/QRegion>
#include <QtWidgets/QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "VirtualCamera/ExtractionApi.h"

class QPropertyAnimation;
class QTimer;
class TQSerialThread;
class VLThreadWake;

// The animated dashed outline shown while the person is dragged.
class VLDashedView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTickMilliseconds = 150;

  explicit VLDashedView(QWidget* parent = nullptr);
  QColor dashedColor;
  // The dash phase, one point further at every tick.
  uint64_t count() const { return count_; }
  // Showing starts the repeating tick; hiding stops it.
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* animationTimer_;
  uint64_t count_ = 0;
};

class VLRedevurView : public QWidget {
  Q_OBJECT

 public:
  enum Effect : uint64_t { none = 0, grey = 1, fade = 2, sepia = 3 };
  // The largest picture taken: 64 megapixels.
  static constexpr int64_t kMaxPixels = int64_t(64) << 20;
  // The input mask's cell, in picture pixels, and how often it is refreshed.
  static constexpr int kMaskCell = 8;
  static constexpr int kMaskRefreshMilliseconds = 250;

  explicit VLRedevurView(QWidget* parent = nullptr);
  ~VLRedevurView() override;

  // Sizes the picture buffers (allocated once per size, owned by the view). A zero, negative or
  // over-64-megapixel size is refused (false) and the old picture kept.
  bool reinitBuffers(int width, int height);
  // Copies a ready picture (4 channels, the buffers' size) and prepares it on the worker. The
  // caller's memory is read only during the call. A null pointer or a record of another shape is
  // refused (false), keeping the old picture.
  bool setRenderWithBuffer(const tq::ImageRecord& image);
  // Copies the person of a frame of the extraction library (its enhanced segmented picture, at the
  // buffers' size) and prepares it on the worker. The frame is read only during the call. A null
  // frame, unsized buffers or a frame the library refuses (another size) are refused (false),
  // keeping the old picture.
  bool setRenderFrame(VmoFrame* frame);

  // While set, no picture is prepared or painted.
  bool noUser() const { return noUser_; }
  void setNoUser(bool noUser) { noUser_ = noUser; }
  bool showBackground() const { return showBackground_; }
  void setShowBackground(bool show) { showBackground_ = show; }
  uint64_t activeEffect() const { return activeEffect_; }
  void setActiveEffect(uint64_t effect) { activeEffect_ = effect; }
  double fadeAlpha() const;
  void setFadeAlpha(double alpha);
  bool mirror() const { return mirror_; }
  void setMirror(bool mirror);

  // Whether the picture's pixel under a point belongs to the person. The point is in the view's
  // coordinates with y upwards from its bottom edge; false without a picture.
  bool isClickOnRedevurAt(const QPointF& point) const;
  // Fades the outline in (true) or out (false) over kOutlineFadeMilliseconds; isDragging() follows
  // at once.
  static constexpr int kOutlineFadeMilliseconds = 150;
  void setIsDragging(bool dragging);
  bool isDragging() const { return dragging_; }
  void disableMove();
  VLDashedView* dashedView() const { return dashedView_; }

  // The picture as painted (effect applied); null before the first one.
  QImage currentImage() const;
  // Where presses reach the view: the picture's non-transparent cells, in view coordinates.
  QRegion inputMask() const;
  // Blocks until every picture handed over so far is prepared (tests and benchmarks).
  void waitForPreparedPictures();
  // Pictures prepared so far.
  uint64_t preparedPictures() const { return prepared_; }

  // One effect pass over 4-byte pixels (rows of `stride` bytes), rows spread over the worker
  // threads the caller's arena offers.
  static void applyEffect(uint8_t* pixels, int width, int height, qsizetype stride, uint64_t effect,
                          bool showBackground);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Picture {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
  };
  void processImage();
  void prepareImageData();
  void refreshInputMask();
  static QRegion maskOf(const Picture& picture, const QSize& viewSize, bool mirrored);

  // The caller's side: written under feedLock_, taken by the worker.
  mutable std::mutex feedLock_;
  Picture back_;
  bool fresh_ = false;
  // The worker's own picture, then the painted one (premultiplied), swapped under lock_.
  Picture work_;
  mutable std::mutex lock_;
  Picture shown_;

  std::atomic<bool> noUser_{true};
  std::atomic<bool> showBackground_{false};
  std::atomic<uint64_t> activeEffect_{none};
  std::atomic<double> fadeAlpha_{0};
  std::atomic<bool> mirror_{false};
  std::atomic<bool> prepareQueued_{false};
  std::atomic<uint64_t> prepared_{0};
  // The size the caller feeds; 0 until the buffers are sized.
  int width_ = 0;
  int height_ = 0;

  VLDashedView* dashedView_;
  QPropertyAnimation* dashedFade_;
  bool dragging_ = false;
  QTimer* maskTimer_;
  VLThreadWake* repaintWake_;
  QPointF lastPoint_;
  std::unique_ptr<TQSerialThread> renderQueue_;
};
