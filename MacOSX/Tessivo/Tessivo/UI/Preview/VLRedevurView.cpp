/*
 * Takes four-channel pictures, applies a colour effect and premultiplies them on a serial queue,
 * then paints the newest one stretched over the view. Three buffers circulate by swapping: feeders
 * fill back_ under feedLock_, the worker trades it for work_, and the finished work_ is traded for
 * shown_ under lock_. reinitBuffers() must set a size before a picture is accepted. The alpha of
 * shown_ also decides whether a press hits the person and shapes the window's input mask, which a
 * timer refreshes. A press that hits starts a window move and fades in a dashed outline.
 */
#include "UI/Preview/VLRedevurView.h"

#include <QtCore/QPropertyAnimation>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QGraphicsOpacityEffect>

// Qt's `emit` keyword would rewrite a member of TBB's headers.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

#include "UI/Base/VLThreadWake.h"
#include "VirtualCamera/TQSerialThread.h"
#include "vmo_api.h"

namespace {

// Rows per task of the effect and premultiply passes.
constexpr int kRedevurRowGrain = 16;

// Only the top needs a cap, since the sepia sums cannot be negative. White gives 1.351 * 255 =
// 344.5 for red, which would not fit the byte; the cast drops the fraction.
inline uint8_t redevurCapped(double value) { return static_cast<uint8_t>(std::min(value, 255.0)); }

// Every product of a weight and a byte, made once: the sums then take the same values, in the same
// order, as the weighted sums written out, without their multiplications.
struct RedevurEffectTables {
  float grey[3][256];
  // Three tables per output channel: 0 to 2 make blue, 3 to 5 green, 6 to 8 red, each trio indexed
  // by the input's blue, green and red.
  double sepia[9][256];
  RedevurEffectTables() {
    const float greyWeights[3] = {0.114f, 0.587f, 0.299f};
    const double sepiaWeights[9] = {0.131, 0.534, 0.272, 0.168, 0.686, 0.349, 0.189, 0.769, 0.393};
    for (int v = 0; v < 256; ++v) {
      for (int i = 0; i < 3; ++i) grey[i][v] = greyWeights[i] * static_cast<float>(v);
      for (int i = 0; i < 9; ++i) sepia[i][v] = sepiaWeights[i] * v;
    }
  }
};

const RedevurEffectTables& redevurTables() {
  static const RedevurEffectTables tables;
  return tables;
}

void redevurPremultiply(const uint8_t* from, uint8_t* to, int width, int height) {
  const size_t row = size_t(width) * 4;
  // A row belongs to exactly one task, so the tasks write without a lock.
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kRedevurRowGrain), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      const uint8_t* s = from + y * row;
      uint8_t* d = to + y * row;
      for (int x = 0; x < width; ++x, s += 4, d += 4) {
        // Kept before the writes, as the two buffers may be the same. A colour of 200 under alpha
        // 128 gives 25600 + 128 = 25728, and (25728 + 100) >> 8 = 100.
        const unsigned a = s[3];
        // v * a / 255, rounded (exact for bytes).
        const auto mul = [a](unsigned v) { unsigned t = v * a + 128; return static_cast<uint8_t>((t + (t >> 8)) >> 8); };
        d[0] = mul(s[0]);
        d[1] = mul(s[1]);
        d[2] = mul(s[2]);
        d[3] = static_cast<uint8_t>(a);
      }
    }
  });
}

}  // namespace

VLDashedView::VLDashedView(QWidget* parent) : QWidget(parent), animationTimer_(new QTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  animationTimer_->setInterval(kTickMilliseconds);
  connect(animationTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void VLDashedView::setVisible(bool visible) {
  QWidget::setVisible(visible);
  animationTimer_->stop();
  if (visible) animationTimer_->start();
}

void VLDashedView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(dashedColor, 1);
  pen.setDashPattern({4, 4});
  // The pattern repeats after 4 + 4 = 8 points, so the remainder gives the same picture as the
  // full count: at 10 the offset is 2.
  pen.setDashOffset(static_cast<qreal>(count_ % 8));
  painter.setPen(pen);
  // The one-point line is centred on its path; half a point inwards keeps its whole width inside
  // the widget.
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  ++count_;  // unsigned: wraps to 0
}

VLRedevurView::VLRedevurView(QWidget* parent)
    : QWidget(parent),
      dashedView_(new VLDashedView(this)),
      dashedFade_(nullptr),
      maskTimer_(new QTimer(this)),
      repaintWake_(new VLThreadWake([this] { update(); }, this)),
      renderQueue_(std::make_unique<TQSerialThread>("Redevur Render Queue")) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_NoSystemBackground);
  dashedView_->dashedColor = QColor::fromRgbF(0.114f, 0.655f, 1.0f, 1.0f);
  dashedView_->setGeometry(rect());
  dashedView_->setVisible(false);
  auto* opacity = new QGraphicsOpacityEffect(dashedView_);
  opacity->setOpacity(0);
  dashedView_->setGraphicsEffect(opacity);
  dashedFade_ = new QPropertyAnimation(opacity, "opacity", this);
  dashedFade_->setDuration(kOutlineFadeMilliseconds);
  // Faded in, the outline draws straight again; faded out, it is hidden, which stops its tick.
  connect(dashedFade_, &QPropertyAnimation::finished, this, [this, opacity] {
    // setIsDragging() changes dragging_ before it starts a fade, so the flag tells which way the
    // finished one went. A fade stopped halfway does not emit finished and so hides nothing.
    if (dragging_) {
      opacity->setEnabled(false);
    } else {
      dashedView_->setVisible(false);
    }
  });
  // The mask follows the clock, four times a second, and not the picture rate, because building it
  // scans the alpha channel.
  maskTimer_->setInterval(kMaskRefreshMilliseconds);
  connect(maskTimer_, &QTimer::timeout, this, &VLRedevurView::refreshInputMask);
  maskTimer_->start();
}

VLRedevurView::~VLRedevurView() {
  // The worker posts repaints to this view: it ends before the view does.
  renderQueue_.reset();
}

void VLRedevurView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dashedView_->setGeometry(rect());
}

double VLRedevurView::fadeAlpha() const { return fadeAlpha_; }
void VLRedevurView::setFadeAlpha(double alpha) { fadeAlpha_ = alpha; }

bool VLRedevurView::reinitBuffers(int width, int height) {
  // Widened before multiplying: 65536 by 65536 would overflow an int. 8192 by 8192 is exactly the
  // limit and passes.
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels) return false;
  std::lock_guard lk(feedLock_);
  if (width == width_ && height == height_) return true;
  width_ = width;
  height_ = height;
  back_.bytes.assign(size_t(width) * height * 4, 0);
  back_.width = width;
  back_.height = height;
  // A waiting picture of the old size is dropped, while shown_ stays on screen. Each Picture
  // carries its own size, so buffers of two sizes can circulate for a while.
  fresh_ = false;
  return true;
}

bool VLRedevurView::setRenderWithBuffer(const tq::ImageRecord& image) {
  {
    std::lock_guard lk(feedLock_);
    if (!image.data || image.channels != 4 || width_ == 0 || image.width != width_ || image.height != height_) {
      return false;
    }
    // The record's memory stays the caller's: the view copies it into its own back buffer.
    const size_t bytes = size_t(width_) * height_ * 4;
    // After a swap back_ holds whatever buffer the worker gave back, which may be empty or of an
    // earlier size.
    if (back_.bytes.size() != bytes) back_.bytes.resize(bytes);
    std::memcpy(back_.bytes.data(), image.data, bytes);
    back_.width = width_;
    back_.height = height_;
    fresh_ = true;
  }
  processImage();
  return true;
}

bool VLRedevurView::setRenderFrame(VmoFrame* frame) {
  {
    std::lock_guard lk(feedLock_);
    if (!frame || width_ == 0) return false;
    const size_t bytes = size_t(width_) * height_ * 4;
    if (back_.bytes.size() != bytes) back_.bytes.resize(bytes);
    // The library writes nothing when it refuses: a picture still waiting stays as it was.
    if (vmo_frame_get_enhanced_segmented(frame, VmoImage{back_.bytes.data(), width_, height_, 4}) != 0) return false;
    back_.width = width_;
    back_.height = height_;
    fresh_ = true;
  }
  processImage();
  return true;
}

// Several pictures handed over before the worker runs share one job: each overwrites back_, and
// the job takes the last.
void VLRedevurView::processImage() {
  // One preparation waits at a time; it takes the newest picture when it runs.
  if (prepareQueued_.exchange(true)) return;
  renderQueue_->post([this] { prepareImageData(); });
}

void VLRedevurView::applyEffect(uint8_t* pixels, int width, int height, qsizetype stride, uint64_t effect,
                                bool showBackground) {
  // Fade and unknown values leave the pixels alone, and so does no effect without the background.
  if (effect == fade || effect > sepia || (effect == none && !showBackground)) return;
  const RedevurEffectTables& t = redevurTables();
  tbb::parallel_for(tbb::blocked_range<int>(0, height, kRedevurRowGrain), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      uint8_t* p = pixels + y * stride;
      uint8_t* const end = p + size_t(width) * 4;
      switch (effect) {
        case none:
          for (; p < end; p += 4) p[3] = 255;
          break;
        case grey:
          for (; p < end; p += 4) {
            // 0.114 blue + 0.587 green + 0.299 red, single precision.
            const auto g = static_cast<uint8_t>(t.grey[0][p[0]] + t.grey[1][p[1]] + t.grey[2][p[2]]);
            // The cast drops the fraction: pure red (0, 0, 255) sums to 76.245 and becomes 76 in
            // all three colours.
            p[0] = p[1] = p[2] = g;
            if (showBackground) p[3] = 255;
          }
          break;
        case sepia:
          for (; p < end; p += 4) {
            // Copied first, because the outputs overwrite the inputs. A pixel of 100, 100, 100
            // becomes 93, 120, 135.
            const uint8_t b = p[0], g = p[1], r = p[2];
            p[0] = redevurCapped(t.sepia[0][b] + t.sepia[1][g] + t.sepia[2][r]);
            p[1] = redevurCapped(t.sepia[3][b] + t.sepia[4][g] + t.sepia[5][r]);
            p[2] = redevurCapped(t.sepia[6][b] + t.sepia[7][g] + t.sepia[8][r]);
            if (showBackground) p[3] = 255;
          }
          break;
        default: break;
      }
    }
  });
}

void VLRedevurView::prepareImageData() {
  // Cleared before the picture is taken, so one that arrives later posts its own job. Cleared at
  // the end, it could leave such a picture waiting with no job to take it.
  prepareQueued_ = false;
  if (noUser_) return;
  {
    std::lock_guard lk(feedLock_);
    // Nothing waits when an earlier job already took the picture or a new size dropped it.
    if (!fresh_) return;
    std::swap(back_, work_);
    fresh_ = false;
  }
  const uint64_t effect = activeEffect_;
  if (effect == fade) {
    double alpha = fadeAlpha_;
    // Lowers the value to 0.5 at most (0.8 becomes 0.5, 0.3 stays). A failed exchange reloads
    // alpha, so a value set meanwhile is judged afresh and not overwritten.
    while (alpha > 0.5 && !fadeAlpha_.compare_exchange_weak(alpha, 0.5)) {
    }
  }
  // Before premultiplying: the effects need the straight colours, and a background of alpha 0
  // would already be black by the time its alpha became 255.
  applyEffect(work_.bytes.data(), work_.width, work_.height, qsizetype(work_.width) * 4, effect, showBackground_);
  // In place: each pixel is read before it is written. The shown picture's buffer comes back as
  // the next one to fill.
  redevurPremultiply(work_.bytes.data(), work_.bytes.data(), work_.width, work_.height);
  {
    std::lock_guard lk(lock_);
    std::swap(work_, shown_);
  }
  ++prepared_;
  // The wake carries nothing: the picture itself passes through lock_; wakes before the repaint
  // make one call.
  repaintWake_->wake();
}

void VLRedevurView::waitForPreparedPictures() {
  // The queue runs its jobs in order, so this marker runs after those already posted. Waiting from
  // a job of the same queue would never end.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  if (renderQueue_->post([done] { done->set_value(); })) finished.wait();
}

QImage VLRedevurView::currentImage() const {
  std::lock_guard lk(lock_);
  if (shown_.bytes.empty()) return {};
  // The inner image only borrows shown_'s memory; the copy is complete before lock_ is released.
  return QImage(shown_.bytes.data(), shown_.width, shown_.height, qsizetype(shown_.width) * 4,
                QImage::Format_ARGB32_Premultiplied)
      .copy();
}

void VLRedevurView::paintEvent(QPaintEvent*) {
  if (noUser_) return;
  QPainter painter(this);
  std::lock_guard lk(lock_);
  if (shown_.bytes.empty()) return;
  // Borrows the buffer without copying, so lock_ stays held until the drawing is done and the
  // worker's swap waits.
  const QImage picture(shown_.bytes.data(), shown_.width, shown_.height, qsizetype(shown_.width) * 4,
                       QImage::Format_ARGB32_Premultiplied);
  if (mirror_) {
    // Together these map x to width - x: in a view 400 wide, 100 lands on 300.
    painter.translate(width(), 0);
    painter.scale(-1, 1);
  }
  painter.drawImage(QRectF(rect()), picture);
}

void VLRedevurView::setMirror(bool mirror) {
  mirror_ = mirror;
  update();
}

bool VLRedevurView::isClickOnRedevurAt(const QPointF& point) const {
  if (width() <= 0) return false;
  std::lock_guard lk(lock_);
  if (shown_.bytes.empty()) return false;
  const double scale = double(shown_.width) / width();
  // A mirrored picture is shown right to left: the point hits the column it shows there.
  const double x = mirror_ ? width() - point.x() : point.x();
  const double column = scale * x;
  // Turns the upward y into a row counted from the top. For an 800 by 600 picture in a 400 by 300
  // view, the point (100, 50) is column 200, row 500.
  const double row = shown_.height - scale * point.y();
  if (!(column >= 0 && row >= 0 && column < shown_.width && row < shown_.height)) return false;
  const size_t at = (size_t(row) * shown_.width + size_t(column)) * 4 + 3;
  return shown_.bytes[at] != 0;
}

void VLRedevurView::setIsDragging(bool dragging) {
  if (dragging == dragging_) return;
  dragging_ = dragging;
  if (dragging) dashedView_->setVisible(true);
  // From wherever a fade the other way left the outline.
  dashedFade_->stop();
  auto* opacity = static_cast<QGraphicsOpacityEffect*>(dashedView_->graphicsEffect());
  opacity->setEnabled(true);
  // Starting at the present opacity avoids a jump when a fade is reversed halfway. The effect was
  // enabled again above, since a finished fade-in switches it off.
  dashedFade_->setStartValue(opacity->opacity());
  dashedFade_->setEndValue(dragging ? 1.0 : 0.0);
  dashedFade_->start();
}

void VLRedevurView::disableMove() {
  setIsDragging(false);
  lastPoint_ = QPointF(0, 0);
}

void VLRedevurView::mousePressEvent(QMouseEvent* event) {
  // Qt counts y downwards, while isClickOnRedevurAt() expects it upwards from the bottom edge.
  const QPointF upward(event->position().x(), height() - event->position().y());
  if (event->button() != Qt::LeftButton || !isClickOnRedevurAt(upward)) {
    disableMove();
    event->ignore();
    return;
  }
  setIsDragging(true);
  lastPoint_ = upward;
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  event->accept();
}

QRegion VLRedevurView::maskOf(const Picture& picture, const QSize& viewSize, bool mirrored) {
  QRegion region;
  if (picture.bytes.empty() || viewSize.isEmpty()) return region;
  const double sx = double(viewSize.width()) / picture.width;
  const double sy = double(viewSize.height()) / picture.height;
  const auto toView = [&](int x0, int y0, int x1, int y1) {
    // Rounded outwards so that scaled cells leave no gaps: at a scale of 0.3125 the columns 8 to
    // 16 become 2.5 to 5 and cover 2 to 5.
    const int left = int(std::floor(x0 * sx)), right = int(std::ceil(x1 * sx));
    const int top = int(std::floor(y0 * sy)), bottom = int(std::ceil(y1 * sy));
    // QRect's two corners are both inside the rectangle, hence the minus one.
    QRect r(QPoint(left, top), QPoint(right - 1, bottom - 1));
    // The right edge becomes the left one: 2 to 5 in a view 250 wide moves to 245 to 248.
    if (mirrored) r.moveLeft(viewSize.width() - right);
    return r;
  };
  const size_t row = size_t(picture.width) * 4;
  for (int cy = 0; cy < picture.height; cy += kMaskCell) {
    const int cellBottom = std::min(cy + kMaskCell, picture.height);
    int runStart = -1;
    for (int cx = 0; cx <= picture.width; cx += kMaskCell) {
      bool opaque = false;
      if (cx < picture.width) {
        const int cellRight = std::min(cx + kMaskCell, picture.width);
        for (int y = cy; y < cellBottom && !opaque; ++y) {
          const uint8_t* p = picture.bytes.data() + y * row + size_t(cx) * 4 + 3;
          for (int x = cx; x < cellRight; ++x, p += 4)
            if (*p) {
              opaque = true;
              break;
            }
        }
      }
      if (opaque && runStart < 0) runStart = cx;
      if (!opaque && runStart >= 0) {
        region += toView(runStart, cy, std::min(cx, picture.width), cellBottom);
        runStart = -1;
      }
    }
  }
  return region;
}

QRegion VLRedevurView::inputMask() const {
  std::lock_guard lk(lock_);
  return maskOf(shown_, size(), mirror_);
}

void VLRedevurView::refreshInputMask() {
  // Presses outside the person reach the windows below. An empty mask would mean no mask at
  // all, so a picture without a person keeps one point.
  QWindow* handle = window()->windowHandle();
  if (!handle || noUser_) return;
  QRegion mask = inputMask().translated(mapTo(window(), QPoint(0, 0)));
  if (mask.isEmpty()) mask = QRegion(0, 0, 1, 1);
  // Set only when it differs, so an unchanged picture does not touch the native window at each
  // tick.
  if (handle->mask() != mask) handle->setMask(mask);
}
