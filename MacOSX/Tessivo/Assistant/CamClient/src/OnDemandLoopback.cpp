// The loopback listener on demand.
#include "OnDemandLoopback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zorvid {

namespace {

bool packedRgb(uint32_t fourcc) { return fourcc == PixelFormatBGR24 || fourcc == PixelFormatRGB24; }
bool packedYuv(uint32_t fourcc) { return fourcc == PixelFormatYUY2 || fourcc == PixelFormatUYVY; }

VideoFormat shapeOf(const VideoFormat& f) { return VideoFormat(f.fourcc(), f.width(), f.height()); }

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

private:
  OnDemandLoopback& owner_;
};

OnDemandLoopback::OnDemandLoopback(std::unique_ptr<LoopbackDevice> device, Peer peer, OnDemandTimes times, Say say, Complain complain)
    : device_(std::move(device)), peer_(std::move(peer)), times_(times), say_(std::move(say)), complain_(std::move(complain)) {}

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
  const VideoFormat shape = shapeOf(format);
  VideoFormat current = device_->format();
  // The module keeps its format while read; ask once per new shape, not once per frame.
  if (shape != shapeOf(current) && shape != askedFor_) {
    askedFor_ = shape;
    current = device_->setFormat(shape);
  }
  if (current.size() == 0) {
    complainOnce(device_->path() + " takes no " + VideoFormat::stringFromFourcc(format.fourcc()) + " frames");
    return false;
  }
  if (shape != shapeOf(current)) {
    if (!fitFrame(format, data, current, fitted_)) {
      complainOnce("cannot show " + VideoFormat::stringFromFourcc(format.fourcc()) + " frames on " + device_->path() + ", which is set to " +
                   VideoFormat::stringFromFourcc(current.fourcc()) + " " + std::to_string(current.width()) + "x" +
                   std::to_string(current.height()));
      return false;
    }
    data = fitted_.data();
    size = fitted_.size();
  } else if (size != current.size()) {
    return false;
  }
  switch (device_->write(data, size)) {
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
      complainOnce("writing to " + device_->path() + " failed");
      return false;
  }
}

void OnDemandLoopback::writeStill() {
  VideoFormat current = device_->format();
  // A fresh device answers some default format of the module's: ours is asked for once, and
  // kept by the module from the first frame on, so the engine's frames need no scaling.
  if (!formatAsked_ || current.size() == 0 || !(packedRgb(current.fourcc()) || packedYuv(current.fourcc()))) {
    formatAsked_ = true;
    askedFor_ = shapeOf(defaultFormat());
    current = device_->setFormat(defaultFormat());
  }
  if (current.size() == 0) {
    complainOnce(device_->path() + " takes no picture of ours");
    return;
  }
  if (shapeOf(current) != stillFormat_) {
    const VideoFormat picture(PixelFormatBGR24, current.width(), current.height());
    const auto bgr = stillPicture(current.width(), current.height());
    if (!fitFrame(picture, bgr.data(), current, still_)) {
      complainOnce("cannot show our picture on " + device_->path() + ", which is set to " + VideoFormat::stringFromFourcc(current.fourcc()));
      return;
    }
    stillFormat_ = shapeOf(current);
  }
  writeFrame(current, still_.data(), still_.size());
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
    int n;
    {
      std::lock_guard lk(deviceLock_);
      n = device_->readers();
    }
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
      if (!showingStill_ && !gone_) {
        say_("still " + VideoFormat::stringFromFourcc(stillFormat_.fourcc()) + " " + std::to_string(stillFormat_.width()) + "x" +
             std::to_string(stillFormat_.height()));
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

bool OnDemandLoopback::fitFrame(const VideoFormat& from, const uint8_t* data, const VideoFormat& to, std::vector<uint8_t>& out) {
  if (!packedRgb(from.fourcc()) || !(packedRgb(to.fourcc()) || packedYuv(to.fourcc()))) return false;
  if (from.width() <= 0 || from.height() <= 0 || to.width() <= 0 || to.height() <= 0) return false;
  out.assign(to.size(), 0);
  const size_t inLine = from.bypl(0), outLine = to.bypl(0);
  const int64_t fw = from.width(), fh = from.height(), tw = to.width(), th = to.height();
  const bool fromBgr = from.fourcc() == PixelFormatBGR24;
  // Red, green and blue of the source pixel nearest to target pixel (x, y).
  auto rgbAt = [&](int64_t x, int64_t y, int& r, int& g, int& b) {
    const uint8_t* p = data + static_cast<size_t>(y * fh / th) * inLine + static_cast<size_t>(x * fw / tw) * 3;
    r = fromBgr ? p[2] : p[0];
    g = p[1];
    b = fromBgr ? p[0] : p[2];
  };
  for (int64_t y = 0; y < th; ++y) {
    uint8_t* row = out.data() + static_cast<size_t>(y) * outLine;
    if (packedRgb(to.fourcc())) {
      const bool toBgr = to.fourcc() == PixelFormatBGR24;
      for (int64_t x = 0; x < tw; ++x) {
        int r, g, b;
        rgbAt(x, y, r, g, b);
        uint8_t* q = row + 3 * x;
        q[0] = static_cast<uint8_t>(toBgr ? b : r);
        q[1] = static_cast<uint8_t>(g);
        q[2] = static_cast<uint8_t>(toBgr ? r : b);
      }
      continue;
    }
    // Two pixels share their colour difference (BT.601, video range).
    const bool yuyv = to.fourcc() == PixelFormatYUY2;
    for (int64_t x = 0; x < tw; x += 2) {
      int r0, g0, b0, r1, g1, b1;
      rgbAt(x, y, r0, g0, b0);
      rgbAt(std::min(x + 1, tw - 1), y, r1, g1, b1);
      auto luma = [](int r, int g, int b) { return static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)); };
      const int r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2;
      const auto u = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
      const auto v = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
      uint8_t* q = row + 2 * x;
      if (yuyv) {
        q[0] = luma(r0, g0, b0), q[1] = u, q[2] = luma(r1, g1, b1), q[3] = v;
      } else {
        q[0] = u, q[1] = luma(r0, g0, b0), q[2] = v, q[3] = luma(r1, g1, b1);
      }
    }
  }
  return true;
}

}  // namespace Zorvid
