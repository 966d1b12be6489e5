/*
 * Carries camera frames from a listener's connection thread to a painting view, and keeps that
 * listener registered. The sink passes each frame to put, which copies it into the back buffer and
 * wakes the view; paintEvent then swaps the newest frame to the front and draws it. The frames
 * object is shared by sink, view and session, and its lock guards the handover between threads.
 * The session decides when frames are accepted: a new one starts switched off, startRunning opens
 * the flow and stopRunning closes it.
 */
#include "UI/Preview/TQCameraPreview.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cstring>

// Qt's keywords would rewrite members of the listener's headers.
#pragma push_macro("emit")
#pragma push_macro("slots")
#undef emit
#undef slots
#include "CamClient.h"
#pragma pop_macro("slots")
#pragma pop_macro("emit")
#include "Services/QQelvoWrapper.h"
#include "UI/Base/VLThreadWake.h"
#include "UI/Styles/VLStyleManager.h"

namespace {

constexpr int kPreviewReattachMilliseconds = 500;
// The first attempt is immediate, so 20 attempts contain 19 waits of 500 ms, about 9.5 seconds
// plus the time spent connecting.
constexpr int kPreviewReattachAttempts = 20;
constexpr int kPreviewNoticeMargin = 16;

}  // namespace

// Both formats hold three bytes a pixel, which the stride check in put relies on.
QImage::Format TQPreviewFrames::imageFormat(uint32_t fourcc) {
  switch (fourcc) {
    case Zorvid::PixelFormatBGR24: return QImage::Format_BGR888;
    case Zorvid::PixelFormatRGB24: return QImage::Format_RGB888;
    default: return QImage::Format_Invalid;
  }
}

bool TQPreviewFrames::put(const Zorvid::VideoFormat& format, const uint8_t* data, size_t size) {
  const QImage::Format imageFormat = TQPreviewFrames::imageFormat(format.fourcc());
  if (imageFormat == QImage::Format_Invalid || !data || format.width() <= 0 || format.height() <= 0) return false;
  const size_t stride = format.bypl(0);
  const size_t needed = stride * static_cast<size_t>(format.height());
  // Padded rows are accepted, short ones are not: a frame 640 wide and 480 high needs a stride of
  // at least 1920, and with exactly that, 921600 bytes.
  if (stride < static_cast<size_t>(format.width()) * 3 || size < needed) return false;
  {
    std::lock_guard lk(lock_);
    // A dropped frame still reports success, but it is not counted and wakes nobody.
    if (!accepting_) return true;
    // Grows or shrinks only when the frame size changes; a steady stream reuses the room.
    if (back_.bytes.size() != needed) back_.bytes.resize(needed);
    std::memcpy(back_.bytes.data(), data, needed);
    back_.width = format.width();
    back_.height = format.height();
    back_.stride = static_cast<qsizetype>(stride);
    back_.format = imageFormat;
    fresh_ = true;
    ++taken_;
    // The wake carries nothing: the frame itself passes through this lock. Wakes before the
    // repaint make one call, and frames before it only replace the back buffer.
    if (target_) target_->wake();
  }
  return true;
}

QImage TQPreviewFrames::takeNewest() {
  std::lock_guard lk(lock_);
  if (fresh_) {
    // Swapping exchanges the vectors' storage without copying pixels. The old front becomes the
    // next back buffer, and put resizes it if its size no longer fits.
    std::swap(back_, front_);
    fresh_ = false;
  }
  if (front_.bytes.empty()) return {};
  // The image points into front_ without copying. Since put writes only to back_, the caller can
  // paint after the lock is released. With no newer frame the same picture is returned again, as a
  // repaint after a resize needs.
  return QImage(front_.bytes.data(), front_.width, front_.height, front_.stride, front_.format);
}

void TQPreviewFrames::setAccepting(bool accepting) {
  std::lock_guard lk(lock_);
  accepting_ = accepting;
}

void TQPreviewFrames::setTarget(VLThreadWake* wake) {
  std::lock_guard lk(lock_);
  target_ = wake;
}

bool TQPreviewFrameSink::consume(const std::string&, const Zorvid::VideoFormat& format, const uint8_t* data,
                                 size_t size) {
  return frames_->put(format, data, size);
}

TQCameraPreviewView::TQCameraPreviewView(QWidget* parent)
    : VLView(parent), frames_(std::make_shared<TQPreviewFrames>()) {
  frames_->setTarget(new VLThreadWake([this] { update(); }, this));
}

// The frames object can outlive the view through the sink or session. Clearing the target under
// the lock, before the child wake is deleted, keeps put from calling a wake that is gone.
TQCameraPreviewView::~TQCameraPreviewView() { frames_->setTarget(nullptr); }

// The larger ratio fills both sides. For a 1280 x 720 picture in 400 x 400, the scale is
// max(0.3125, 0.556), the visible part is 720 x 720, and it starts at x = 280, y = 0.
QRectF TQCameraPreviewView::aspectFillSource(const QSizeF& picture, const QSizeF& bounds) {
  if (picture.isEmpty() || bounds.isEmpty()) return {};
  const qreal scale = std::max(bounds.width() / picture.width(), bounds.height() / picture.height());
  const QSizeF part(bounds.width() / scale, bounds.height() / scale);
  return {(picture.width() - part.width()) / 2, (picture.height() - part.height()) / 2, part.width(), part.height()};
}

void TQCameraPreviewView::setNotice(const QString& notice) {
  if (notice_ == notice) return;
  notice_ = notice;
  update();
}

void TQCameraPreviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBackground(painter);
  if (!notice_.isEmpty()) {
    // No camera feeds the picture: a frame still held would be a stale one.
    const VLStyleManager& theme = VLStyleManager::shared();
    if (auto font = theme.font(VLTextStyleEnum::bodyMRegular)) painter.setFont(*font);
    painter.setPen(theme.color(VLColorStyleEnum::black60).value_or(QColor(97, 113, 126)));
    const QRect area = rect().adjusted(kPreviewNoticeMargin, kPreviewNoticeMargin, -kPreviewNoticeMargin, -kPreviewNoticeMargin);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, notice_);
    return;
  }
  // The front buffer stays ours until the next take, which only this paint makes.
  const QImage shown = frames_->takeNewest();
  if (shown.isNull()) return;
  const QRectF bounds(rect());
  // Limits the radius to half the shorter side: 40 in a 100 x 60 view becomes 30.
  const qreal radius = std::clamp(cornerRadius(), 0.0, std::min(bounds.width(), bounds.height()) / 2);
  QPainterPath clip;
  clip.addRoundedRect(bounds, radius, radius);
  painter.setRenderHint(QPainter::Antialiasing, radius > 0);
  painter.setClipPath(clip);
  painter.drawImage(bounds, shown, aspectFillSource(QSizeF(shown.size()), bounds.size()));
}

TQPreviewSession::TQPreviewSession(std::unique_ptr<Zorvid::CamClient> client, std::string device,
                                   std::shared_ptr<TQPreviewFrames> frames, QObject* parent)
    : QObject(parent), client_(std::move(client)), device_(std::move(device)), frames_(std::move(frames)) {
  // Frames accept by default, so this keeps the picture unchanged until startRunning.
  frames_->setAccepting(false);
  // Called on a connection thread; registering again happens on this object's thread.
  client_->setInterruptionHandler([this] {
    QMetaObject::invokeMethod(this, [this] { registerAgain(kPreviewReattachAttempts); }, Qt::QueuedConnection);
  });
}

TQPreviewSession::~TQPreviewSession() {
  if (running_) client_->removeListener(device_);
  // Ends the connection threads before this object goes, so no handler reaches it afterwards.
  client_->setInterruptionHandler(nullptr);
  client_->disconnect();
}

// The session returned is connected but not yet listening; the caller has to call startRunning.
std::unique_ptr<TQPreviewSession> TQPreviewSession::open(const std::string& appName, const std::string& device,
                                                         std::shared_ptr<TQPreviewFrames> frames,
                                                         const std::string& serviceName) {
  if (device.empty()) return nullptr;
  auto client = std::make_unique<Zorvid::CamClient>(appName, serviceName);
  // The sink is in place before connecting, so the client has somewhere to deliver from the start.
  client->setSink(std::make_unique<TQPreviewFrameSink>(frames));
  if (!client->connect()) return nullptr;
  const std::vector<std::string> devices = client->devices();
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
    client->disconnect();
    return nullptr;
  }
  return std::make_unique<TQPreviewSession>(std::move(client), device, std::move(frames));
}

uint64_t TQPreviewSession::framesReceived() const { return client_->framesReceived(); }

void TQPreviewSession::startRunning() {
  if (running_) return;
  running_ = true;
  // Accepting comes before listening, so the first frame is not dropped; stopRunning closes in the
  // same order, so late frames are. If listening fails, running_ stays true and a later
  // registerAgain tries again.
  frames_->setAccepting(true);
  if (!client_->addListener(device_)) TQ_LOG_DEBUG("The preview could not listen to " + device_);
}

void TQPreviewSession::stopRunning() {
  if (!running_) return;
  running_ = false;
  frames_->setAccepting(false);
  client_->removeListener(device_);
}

// Drops the old connection before making a new one. A stopped session reconnects without
// listening, and after the last failed attempt nothing more happens until the next interruption.
void TQPreviewSession::registerAgain(int attemptsLeft) {
  client_->disconnect();
  if (client_->connect()) {
    if (running_) client_->addListener(device_);
    return;
  }
  // The assistant may be starting again: try a while, as the stand-alone listener does.
  if (attemptsLeft > 1) {
    // With this object as the timer's context, a pending attempt is dropped when the session is
    // destroyed.
    QTimer::singleShot(kPreviewReattachMilliseconds, this, [this, attemptsLeft] { registerAgain(attemptsLeft - 1); });
  }
}
