// The loopback listener on demand.
#include "OnDemandLoopback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zorvid {

namespace {

// Our mark in its own units (y down, centred): a speech bubble with three figures cut out and a
// lens beside it. 0 background, 1 white, 2 blue.
int markColourAt(double x, double y) {
  auto inCircle = [](double px, double py, double cx, double cy, double r) {
    return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
  };
  // The lens: a blue ring with a white centre.
  if (inCircle(x, y, 36, -6, 4)) return 1;
  if (inCircle(x, y, 36, -6, 17) && !inCircle(x, y, 36, -6, 9)) return 2;
  // The bubble: a rounded box with a tail at its lower left.
  const double left = -52, right = 16, top = -30, bottom = 18, radius = 11;
  const double cx = std::clamp(x, left + radius, right - radius), cy = std::clamp(y, top + radius, bottom - radius);
  bool bubble = x >= left && x <= right && y >= top && y <= bottom && inCircle(x, y, cx, cy, radius);
  if (!bubble && y > bottom - 1 && y <= bottom + 13) {
    // Tail: from (-40, 18) and (-26, 18) down to (-44, 31).
    const double t = (y - bottom) / 13.0;
    bubble = x >= -40 + t * (-44 + 40) && x <= -26 + t * (-44 + 26);
  }
  if (!bubble) return 0;
  // Three figures: a head and a rounded body each, cut out of the bubble.
  for (double fx : {-36.0, -18.0, 0.0}) {
    if (inCircle(x, y, fx, -12, 5.5)) return 0;
    const double dx = (x - fx) / 10.0, dy = (y - 9) / 11.0;
    if (y <= 9 && y >= -3 && dx * dx + dy * dy <= 1.0) return 0;
  }
  return 1;
}

}  // namespace

class OnDemandLoopback::Sink : public FrameSink {
public:
  explicit Sink(OnDemandLoopback& owner) : owner_(owner) {}
  bool consume(const std::string&, const VideoFormat& format, const uint8_t* data, size_t size) override {
    bool ok;
    {
      std::lock_guard lk(owner_.deviceLock_);
      ok = owner_.writeFrame(format, data, size);
    }
    if (ok) owner_.relayed_ = true;
    return ok;
  }
  std::string describe() const override { return "v4l2-on-demand:" + owner_.device_->path(); }
  bool wantsFormats() const override { return true; }
  void offerFormats(const std::vector<VideoFormat>& formats) override {
    std::lock_guard lk(owner_.deviceLock_);
    owner_.writer_.offerFormats(formats);
  }

private:
  OnDemandLoopback& owner_;
};

OnDemandLoopback::OnDemandLoopback(std::unique_ptr<LoopbackDevice> device, Peer peer, OnDemandTimes times, Say say, Complain complain,
                                   PixelChoice pixels)
    : device_(std::move(device)),
      writer_(*device_, pixels),
      peer_(std::move(peer)),
      times_(times),
      say_(std::move(say)),
      complain_(std::move(complain)) {}

OnDemandLoopback::~OnDemandLoopback() = default;

std::unique_ptr<FrameSink> OnDemandLoopback::sink() { return std::make_unique<Sink>(*this); }

VideoFormat OnDemandLoopback::defaultFormat() { return VideoFormat(PixelFormatBGR24, 960, 540); }

void OnDemandLoopback::complainOnce(const std::string& text) {
  if (text == lastComplaint_) return;
  lastComplaint_ = text;
  complain_(text);
}

bool OnDemandLoopback::writeFrame(const VideoFormat& format, const uint8_t* data, size_t size) {
  if (gone_) return false;
  std::string problem;
  switch (writer_.write(format, data, size, &problem)) {
    case LoopbackDevice::Write::Done:
      if (lastComplaint_.rfind("a reader", 0) == 0) lastComplaint_.clear();
      return true;
    case LoopbackDevice::Write::Dropped:
      complainOnce("a reader of " + device_->path() + " does not keep up; frames are dropped");
      return false;
    case LoopbackDevice::Write::Gone:
      gone_ = true;
      return false;
    case LoopbackDevice::Write::Failed:
    default:
      complainOnce(problem.empty() ? "writing to " + device_->path() + " failed" : problem);
      return false;
  }
}

void OnDemandLoopback::writeStill() {
  DeviceFormat current = device_->format();
  // A fresh device answers some default format of the module's: ours is asked for once, and
  // kept by the module from the first frame on, so the engine's frames need no scaling.
  if (!formatAsked_ || current.size() == 0) {
    formatAsked_ = true;
    current = writer_.ask(defaultFormat());
  }
  if (current.size() == 0) {
    complainOnce(device_->path() + " takes no picture of ours");
    return;
  }
  // The picture at the device's size, drawn once per size.
  if (stillFormat_.width() != current.width || stillFormat_.height() != current.height) {
    stillFormat_ = VideoFormat(PixelFormatBGR24, current.width, current.height);
    still_ = stillPicture(current.width, current.height);
  }
  writeFrame(stillFormat_, still_.data(), still_.size());
  stillShown_ = device_->format();
}

void OnDemandLoopback::readersChanged() { checkNow_ = true; }
void OnDemandLoopback::peerInterrupted() { interrupted_ = true; }

void OnDemandLoopback::release() {
  if (!attached_) return;
  peer_.detach();
  attached_ = false;
  say_("released");
}

bool OnDemandLoopback::tick(Clock::time_point now) {
  if (reportedGone_) return false;
  if (relayed_.exchange(false)) lastRelayed_ = now;
  if (interrupted_.exchange(false) && attached_) {
    // The registration went with the assistant; drop what is left of it and attach again below.
    peer_.detach();
    attached_ = false;
    nextAttach_ = now;
  }
  if (checkNow_.exchange(false) || now >= nextCheck_) {
    // Outside the device lock: a look through /proc takes a while, and frames go on meanwhile.
    const int n = device_->readers();
    nextCheck_ = now + times_.readerPoll;
    if (n < 0) {
      gone_ = true;
    } else {
      if (n != readers_) say_("readers " + std::to_string(n));
      // The delay counts from the first look that found nobody.
      if (n == 0 && readers_ != 0) noReaderSince_ = now;
      readers_ = n;
    }
  }
  auto wentAway = [&] {
    reportedGone_ = true;
    complain_(device_->path() + " went away (was the v4l2loopback module unloaded?)");
    release();
    return false;
  };
  if (gone_) return wentAway();
  if (readers_ > 0 && !attached_ && now >= nextAttach_) {
    attached_ = peer_.attach();
    if (!attached_) nextAttach_ = now + times_.readerPoll;
  }
  if (attached_ && readers_ == 0 && now - noReaderSince_ >= times_.releaseDelay) release();

  if (lastRelayed_ == Clock::time_point{} || now - lastRelayed_ >= times_.stillAfter) {
    if (now - lastStill_ >= times_.stillInterval) {
      lastStill_ = now;
      std::lock_guard lk(deviceLock_);
      writeStill();
      if (!showingStill_ && !gone_ && stillShown_.size() > 0) {
        say_("still " + stillShown_.describe());
        showingStill_ = true;
      }
    }
  } else {
    showingStill_ = false;
  }
  return gone_ ? wentAway() : true;
}

std::vector<uint8_t> OnDemandLoopback::stillPicture(int32_t width, int32_t height) {
  const VideoFormat format(PixelFormatBGR24, width, height);
  std::vector<uint8_t> out(format.size());
  if (width <= 0 || height <= 0) return out;
  const size_t line = format.bypl(0);
  // BGR: a dark plain background, white and our blue.
  const uint8_t colours[3][3] = {{36, 28, 24}, {255, 255, 255}, {255, 167, 29}};
  // The mark spans about 110 units across; it takes half the picture's smaller side.
  const double scale = 110.0 / (0.5 * std::min(width, 2 * height));
  const double ox = width / 2.0, oy = height / 2.0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * line;
    for (int32_t x = 0; x < width; ++x) {
      // Four samples a pixel for smooth edges.
      int sum[3] = {0, 0, 0};
      for (int s = 0; s < 4; ++s) {
        const double ux = (x + 0.25 + 0.5 * (s & 1) - ox) * scale - 8, uy = (y + 0.25 + 0.5 * (s >> 1) - oy) * scale;
        const uint8_t* c = colours[markColourAt(ux, uy)];
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
      }
      for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<uint8_t>((sum[k] + 2) / 4);
    }
  }
  return out;
}

}  // namespace Zorvid
