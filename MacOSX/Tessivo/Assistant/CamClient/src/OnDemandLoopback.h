// The loopback listener on demand: keeps the v4l2loopback device fed with a still picture of
// ours, so programs list the camera, and is a listener of the assistant only while another process
// reads the device (the engine, and the real camera, run only then).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceWriter.h"
#include "FrameSink.h"
#include "LoopbackDevice.h"

namespace Zorvid {

struct OnDemandTimes {
  std::chrono::milliseconds readerPoll{1000};    // how often the openers are looked at
  std::chrono::milliseconds releaseDelay{3000};  // readers gone this long: stop listening
  std::chrono::milliseconds stillInterval{250};  // the still picture's frame interval
  std::chrono::milliseconds stillAfter{1000};    // no relayed frame this long: the still again
};

class OnDemandLoopback {
public:
  using Clock = std::chrono::steady_clock;
  // The owner's side of the assistant: attach registers and starts listening (false when it
  // cannot now; tried again while readers remain); detach stops listening and unregisters.
  struct Peer {
    std::function<bool()> attach;
    std::function<void()> detach;
  };
  // One line per change, for the owner's output ("readers N", "still FORMAT WxH", "released").
  using Say = std::function<void(const std::string&)>;
  // One line per fault, for the log.
  using Complain = std::function<void(const std::string&)>;

  OnDemandLoopback(std::unique_ptr<LoopbackDevice> device, Peer peer, OnDemandTimes times, Say say, Complain complain,
                   PixelChoice pixels = PixelChoice::Yuyv);
  ~OnDemandLoopback();

  // The sink relayed frames go to (shares the device with the still picture).
  std::unique_ptr<FrameSink> sink();

  // One step at `now`: follows the readers, attaches or releases, writes the still picture when
  // due. False once the device is gone (the owner ends then).
  bool tick(Clock::time_point now = Clock::now());
  // The module signalled a change of readers: look at once on the next tick.
  void readersChanged();
  // The assistant went away: the listener is no longer registered (attached again while readers remain).
  void peerInterrupted();

  bool attached() const { return attached_; }
  // The device's reader-event descriptor, or -1 (see LoopbackDevice::readerEventFd).
  int readerEventFd() const { return device_->readerEventFd(); }
  // Ends listening if attached (on the way out).
  void release();

  // The still picture: our mark on a plain background, BGR24 of the given size.
  static std::vector<uint8_t> stillPicture(int32_t width, int32_t height);
  // The still picture's frame when the device has no format of its own (given by the format rule).
  static VideoFormat defaultFormat();

private:
  class Sink;
  // Under deviceLock_.
  bool writeFrame(const VideoFormat& format, const uint8_t* data, size_t size);
  void writeStill();
  void complainOnce(const std::string& text);

  std::mutex deviceLock_;  // the device's format and writes, the writer and the still picture
  std::unique_ptr<LoopbackDevice> device_;
  DeviceWriter writer_;
  std::vector<uint8_t> still_;
  VideoFormat stillFormat_;    // the still picture's frame
  DeviceFormat stillShown_;    // the device format it was last shown in
  bool formatAsked_ = false;
  std::string lastComplaint_;

  Peer peer_;
  const OnDemandTimes times_;
  Say say_;
  Complain complain_;

  std::atomic<bool> gone_{false};
  std::atomic<bool> checkNow_{true};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> relayed_{false};  // a frame was written since the last tick
  bool reportedGone_ = false;
  Clock::time_point lastRelayed_{};
  bool attached_ = false;
  bool showingStill_ = false;
  int readers_ = 0;
  Clock::time_point noReaderSince_{};
  Clock::time_point nextCheck_{};
  Clock::time_point nextAttach_{};
  Clock::time_point lastStill_{};
};

}  // namespace Zorvid
