// The settings panel's live preview: the application listens to its own virtual camera as a peer
// of the assistant, and the newest frame it received is painted aspect-filled.
#pragma once

#include <QtCore/QObject>
#include <QtGui/QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameSink.h"
#include "UI/Base/VLView.h"

class VLThreadWake;
namespace Zorvid {
class CamClient;
}

// Frames between the listener's connection thread and the painting view. The receiving side
// copies into a back buffer and never waits for painting; painting swaps it to the front when a
// newer frame is there, so frames that came in between are dropped.
class TQPreviewFrames {
 public:
  // Copies one frame; false (nothing kept) for a format that is not painted or a short buffer.
  bool put(const Zorvid::VideoFormat& format, const uint8_t* data, size_t size);
  // Main thread: the newest frame over the front buffer, valid until the next call; null
  // before any frame.
  QImage takeNewest();
  // Woken to repaint when a frame arrives (none: nothing is asked).
  void setTarget(VLThreadWake* wake);
  // While off, frames are dropped: the assistant may still relay to a peer that stopped listening.
  void setAccepting(bool accepting);
  // Frames kept so far.
  uint64_t framesTaken() const { return taken_; }
  // The painted pixel formats: the image format a virtual-camera code is painted in.
  static QImage::Format imageFormat(uint32_t fourcc);

 private:
  struct Buffer {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    qsizetype stride = 0;
    QImage::Format format = QImage::Format_Invalid;
  };
  std::mutex lock_;
  Buffer back_;
  Buffer front_;
  bool fresh_ = false;
  VLThreadWake* target_ = nullptr;  // guarded by lock_
  bool accepting_ = true;  // guarded by lock_
  std::atomic<uint64_t> taken_{0};
};

// The sink the preview's listener hands its frames to.
class TQPreviewFrameSink : public Zorvid::FrameSink {
 public:
  explicit TQPreviewFrameSink(std::shared_ptr<TQPreviewFrames> frames) : frames_(std::move(frames)) {}
  bool consume(const std::string& device, const Zorvid::VideoFormat& format, const uint8_t* data,
               size_t size) override;
  std::string describe() const override { return "preview"; }

 private:
  std::shared_ptr<TQPreviewFrames> frames_;
};

// Paints the newest preview frame scaled to fill its bounds (cropping the longer side), clipped
// to its rounded corners; the plain view's fill while there is none. A notice (no camera to show)
// is written in place of the picture while it is set.
class TQCameraPreviewView : public VLView {
  Q_OBJECT

 public:
  explicit TQCameraPreviewView(QWidget* parent = nullptr);
  ~TQCameraPreviewView() override;
  const std::shared_ptr<TQPreviewFrames>& frames() const { return frames_; }
  // Empty: the picture again.
  void setNotice(const QString& notice);
  const QString& notice() const { return notice_; }
  // Where the frame's source rectangle lands: the part of a w x h picture that fills `bounds`.
  static QRectF aspectFillSource(const QSizeF& picture, const QSizeF& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<TQPreviewFrames> frames_;
  QString notice_;
};

// The preview's session: a listener peer of the assistant, registered under the engine's own
// application name (so the engine counts it as no client application), listening to one device
// while it runs. When the assistant connection is interrupted it registers again and, when it was
// running, listens again.
class TQPreviewSession : public QObject {
  Q_OBJECT

 public:
  TQPreviewSession(std::unique_ptr<Zorvid::CamClient> client, std::string device,
                   std::shared_ptr<TQPreviewFrames> frames, QObject* parent = nullptr);
  ~TQPreviewSession() override;

  // Looks for `device` among the assistant's devices, as a listener registered under `appName`;
  // none when the assistant is not reachable or does not know the device.
  static std::unique_ptr<TQPreviewSession> open(const std::string& appName, const std::string& device,
                                                std::shared_ptr<TQPreviewFrames> frames,
                                                const std::string& serviceName);

  void startRunning();
  void stopRunning();
  bool isRunning() const { return running_; }
  const std::string& device() const { return device_; }
  uint64_t framesReceived() const;

 private:
  void registerAgain(int attemptsLeft);

  std::unique_ptr<Zorvid::CamClient> client_;
  std::string device_;
  std::shared_ptr<TQPreviewFrames> frames_;
  bool running_ = false;
};
