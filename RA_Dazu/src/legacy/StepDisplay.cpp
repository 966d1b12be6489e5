// StepDisplay: step registration and selection, the picture kinds and the user overlay.
#include "legacy/StepDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "data/UE_Buffer.h"
#include "ue/UE_Config.h"

namespace {

// The limit keeps area_ within int and the three-byte image size within reach of size_t.
constexpr int64_t kMaxDisplayPixels = int64_t(1) << 28;

// Negative input wraps upward, -0.25 giving 0.75, which Hsl relies on when it takes a third off
// the hue.
float Fraction(float x) { return x - std::floor(x); }

// One colour channel of the usual HSL conversion: it climbs from p to q over the first sixth of
// the hue circle, holds q to one half, falls back to p by two thirds and stays there. With p = 0,
// q = 1 and t = 1/12 the value is 0.5, stored as 127 because the cast truncates.
uint8_t Channel(float p, float q, float t) {
  t = Fraction(t);
  float c;
  if (6.0f * t < 1.0f)
    c = p + (q - p) * 6.0f * t;
  else if (2.0f * t < 1.0f)
    c = q;
  else if (3.0f * t < 2.0f)
    c = p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
  else
    c = p;
  return uint8_t(std::clamp(c * 255.0f, 0.0f, 255.0f));
}

void Put(uint8_t* out, size_t i, uint8_t b0, uint8_t b1, uint8_t b2) {
  out[i * 3] = b0;
  out[i * 3 + 1] = b1;
  out[i * 3 + 2] = b2;
}

void Black(uint8_t* out, size_t i) { Put(out, i, 0, 0, 0); }

// A negative side counts as 0, so the loops over the pixels do nothing. Converting before
// multiplying keeps the product out of int.
size_t Pixels(int width, int height) { return size_t(std::max(width, 0)) * size_t(std::max(height, 0)); }

// The offset of 0.25 keeps near pixels from going black. With depth_clip 2500, depth 1250 gives
// 0.75, and from 1875 on the result is 1.0, which Hsl turns to white whatever the hue. A clip of 0
// or less also gives 1.0, avoiding the division.
float Lightness(int depth, const UE_Config& cfg) {
  if (cfg.depth_clip <= 0) return 1.0f;
  return std::min(1.0f, float(depth) / float(cfg.depth_clip) + 0.25f);
}

// Hues are spread evenly over the circle: of four labels, label 0 gets 0.25 and label 3 gets 1.0,
// which wraps to 0. The lower bound of 1 avoids dividing by zero.
float LabelHue(int32_t label, int labelCount) { return Fraction(float(label + 1) / float(std::max(labelCount, 1))); }

template <typename T>
void Grey(uint8_t* out, const T* values, double lo, double hi, int width, int height) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    const double v = double(values[i]);
    uint8_t g = 0;
    // Values at or below lo stay black, and so does a NaN, since the comparison fails. From 0 to
    // 1000, a value of 500 gives 127. When lo equals hi, anything above them divides to infinity
    // and is clamped to 255. Double holds the 32-bit integer types exactly.
    if (v > lo) g = uint8_t(std::clamp((v - lo) / (hi - lo) * 255.0, 0.0, 255.0));
    Put(out, i, g, g, g);
  }
}

// The one-pixel outline of rows top..bottom and columns left..right, clamped to the picture.
void Outline(uint8_t* out, int width, int height, int top, int bottom, int left, int right, const uint8_t colour[3]) {
  // std::clamp needs an upper bound no lower than its lower one, so an empty picture has to leave
  // before the clamps.
  if (width < 1 || height < 1) return;
  top = std::clamp(top, 0, height - 1);
  bottom = std::clamp(bottom, 0, height - 1);
  left = std::clamp(left, 0, width - 1);
  right = std::clamp(right, 0, width - 1);
  // A box with swapped edges is dropped, but one wholly outside the picture has been pulled onto
  // the border by the clamps and shows there as a line.
  if (top > bottom || left > right) return;
  for (int x = left; x <= right; ++x) {
    Put(out, size_t(top) * width + x, colour[0], colour[1], colour[2]);
    Put(out, size_t(bottom) * width + x, colour[0], colour[1], colour[2]);
  }
  for (int y = top; y <= bottom; ++y) {
    Put(out, size_t(y) * width + left, colour[0], colour[1], colour[2]);
    Put(out, size_t(y) * width + right, colour[0], colour[1], colour[2]);
  }
}

void Dot(uint8_t* out, int width, int height, int x, int y, uint8_t b0, uint8_t b1, uint8_t b2) {
  // A point outside is dropped, not moved to the border as Outline does with a box.
  if (x >= 0 && y >= 0 && x < width && y < height) Put(out, size_t(y) * width + x, b0, b1, b2);
}

constexpr uint8_t kWhite[3] = {255, 255, 255};
constexpr uint8_t kInner[3] = {0, 255, 0};
constexpr uint8_t kOuter[3] = {255, 255, 0};

void HeadMarks(uint8_t* out, int width, int height, const ExtremityBox& w, bool colourPicture, const UE_Config& cfg) {
  // A depth picture gets a single pixel, one column left of the window's centre, and none of the
  // widened boxes.
  if (!colourPicture) {
    Dot(out, width, height, w.centerX - 1, w.centerY, 255, 0, 0);
    return;
  }
  Dot(out, width, height, w.centerX, w.centerY, 0, 255, 255);
  // The widening is a share of the window's size, cut to whole pixels and added on both sides: 0.5
  // of a width of 40 adds 20 columns left and 20 right.
  const int wx = int(cfg.head_window_widen_x * float(w.width));
  const int wy = int(cfg.head_window_widen_y * float(w.height));
  // The inner box is widened upward and sideways only and keeps the window's bottom; the outer one
  // below is widened on all four sides.
  Outline(out, width, height, w.top - wy, w.bottom, w.left - wx, w.right + wx, kInner);
  const int ox = int(cfg.head_window_outer_widen_x * float(w.width));
  const int oy = int(cfg.head_window_outer_widen_y * float(w.height));
  Outline(out, width, height, w.top - oy, w.bottom + oy, w.left - ox, w.right + ox, kOuter);
}

void Overlay(uint8_t* out, int width, int height, const std::vector<userInfo>& users,
             const std::vector<userInfo>* fallback, bool colourPicture, const UE_Config& cfg) {
  for (const userInfo& u : users) {
    Outline(out, width, height, u.body.top, u.body.bottom, u.body.left, u.body.right, kWhite);
    for (int k = 0; k < 3; ++k) {
      const ExtremityBox* w = u.windowValid[k] ? &u.windows[k] : nullptr;
      // Only window 0 may be borrowed from the fallback list, from the first entry with the same
      // id and only if that window is valid there. The other windows are skipped when invalid.
      if (!w && k == 0 && fallback) {
        auto it = std::find_if(fallback->begin(), fallback->end(), [&](const userInfo& f) { return f.id == u.id; });
        if (it != fallback->end() && it->windowValid[0]) w = &it->windows[0];
      }
      if (!w) continue;
      Outline(out, width, height, w->top, w->bottom, w->left, w->right, kWhite);
      if (k == 0) HeadMarks(out, width, height, *w, colourPicture, cfg);
    }
  }
}

}  // namespace

StepDisplay::StepDisplay(int width, int height, const UE_Config* config) : config_(config) { SetSize(width, height); }

// Without a size there is no image, so Target returns null and nothing is drawn until SetSize
// succeeds.
StepDisplay::StepDisplay(const UE_Config* config) : config_(config) {}

StepDisplay::~StepDisplay() { Release(); }

// The old image goes first, so a refused size leaves the display with none instead of one that no
// longer fits. Registered steps and the selection are kept. A new image starts black, since
// make_unique zeroes it.
void StepDisplay::SetSize(int width, int height) {
  image_.reset();
  width_ = height_ = area_ = 0;
  if (width < 1 || height < 1 || int64_t(width) * height > kMaxDisplayPixels) return;
  width_ = width;
  height_ = height;
  area_ = width * height;
  image_ = std::make_unique<uint8_t[]>(size_t(area_) * 3);
}

void StepDisplay::Release() {
  image_.reset();
  // order_ holds pointers into steps_, so it must not outlive the entries cleared next.
  order_.clear();
  steps_.clear();
  stepCount_ = 0;
  selected_ = 0;
  width_ = height_ = area_ = 0;
}

// A name gets its index the first time it is seen and keeps it, so index is also its place in
// order_. Since order_ stores addresses of entries in steps_, that container must leave its
// elements in place when others are added.
StepDisplay::StepEntry& StepDisplay::RegisterStep(const std::string& name) {
  auto [it, inserted] = steps_.try_emplace(name);
  if (inserted) {
    it->second.name = name;
    it->second.index = stepCount_++;
    order_.push_back(&it->second);
  }
  return it->second;
}

void StepDisplay::NextStep() {
  if (!enabled_ || stepCount_ < 1) return;
  // The selection stops at the last step instead of wrapping round. Only steps that have already
  // been registered by a show call can be reached.
  selected_ = std::min(selected_ + 1, stepCount_ - 1);
  const StepEntry& e = *order_[size_t(selected_)];
  // Indexes start at 0, but the printed number starts at 1.
  std::cout << "Display step " << e.index + 1 << "/" << stepCount_ << ": " << e.name << std::endl;
}

void StepDisplay::PreviousStep() {
  if (!enabled_ || stepCount_ < 1) return;
  selected_ = std::max(selected_ - 1, 0);
  const StepEntry& e = *order_[size_t(selected_)];
  std::cout << "Display step " << e.index + 1 << "/" << stepCount_ << ": " << e.name << std::endl;
}

// The gate for the show operations: it gives the image only to the selected step, and callers draw
// nothing on null. Steps that are not selected are registered all the same, so that NextStep can
// reach them later.
uint8_t* StepDisplay::Target(const std::string& name, int width, int height) {
  // The fit is judged by pixel count, not by side: a 480x640 picture is accepted by a 640x480
  // image. A picture that does not fit is turned away before its name is registered.
  if (!enabled_ || !image_ || !config_ || width < 0 || height < 0 || int64_t(width) * height > area_) return nullptr;
  if (RegisterStep(name).index != selected_) return nullptr;
  // The picture may be smaller than the image, so its own size is kept with it; its rows are
  // packed at this width.
  shownWidth_ = width;
  shownHeight_ = height;
  return image_.get();
}

// The channels are the same curve read a third of the circle apart. Hue 0 with l = 0.5 and s = 1
// gives q = 1 and p = 0, so the result is 255, 0, 0. With s = 0, p and q both equal l and the
// pixel is grey.
void StepDisplay::Hsl(float h, float l, float s, uint8_t out[3]) {
  const float q = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  out[0] = Channel(p, q, h + 1.0f / 3.0f);
  out[1] = Channel(p, q, h);
  out[2] = Channel(p, q, h - 1.0f / 3.0f);
}

// --- static twins ---

void StepDisplay::RenderDepth(uint8_t* out, const int16_t* depth, int width, int height, const UE_Config& cfg) {
  const size_t n = Pixels(width, height);
  const float range = float(std::max(cfg.max_depth, 1));
  for (size_t i = 0; i < n; ++i) {
    // The hue runs round once per max_depth: at 1500, depths 750 and 2250 both get hue 0.5. Depths
    // outside 1 to 9999 are black.
    if (depth[i] >= 1 && depth[i] <= 9999)
      Hsl(Fraction(float(depth[i]) / range), 0.5f, 1.0f, out + i * 3);
    else
      Black(out, i);
  }
}

void StepDisplay::RenderDepthUsers(uint8_t* out, const int16_t* depth, const int32_t* labels, int labelCount,
                                   int width, int height, const UE_Config& cfg) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    const float l = Lightness(depth[i], cfg);
    // Negative labels have no hue and become grey, with the depth still shown by the lightness.
    if (labels[i] < 0)
      Hsl(0.0f, l, 0.0f, out + i * 3);
    else
      Hsl(LabelHue(labels[i], labelCount), l, 1.0f, out + i * 3);
  }
}

void StepDisplay::RenderDepthClasses(uint8_t* out, const int16_t* depth, const uint8_t* classes, int width, int height,
                                     const UE_Config& cfg) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    float h = 0.0f, s = 0.0f;
    // The values match the classes of SegmentDensityFilter: 2 is greenish, 4 blue and 8 red.
    // Others, 1 among them, keep saturation 0 and show as grey.
    switch (classes[i]) {
      case 2: h = 0.26f, s = 1.0f; break;
      case 4: h = 0.64f, s = 1.0f; break;
      case 8: h = 0.0f, s = 1.0f; break;
      default: break;
    }
    Hsl(h, Lightness(depth[i], cfg), s, out + i * 3);
  }
}

// The first and third channels change places on the way out.
void StepDisplay::RenderBgr(uint8_t* out, const uint8_t* colour, int width, int height) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) Put(out, i, colour[i * 3 + 2], colour[i * 3 + 1], colour[i * 3]);
}

void StepDisplay::RenderColourCopy(uint8_t* out, const uint8_t* colour, int width, int height) {
  std::memcpy(out, colour, Pixels(width, height) * 3);
}

void StepDisplay::RenderBgr16(uint8_t* out, const uint16_t* colour, int width, int height) {
  const size_t n = Pixels(width, height);
  // Only the high byte of a sample is kept, so 0x1234 becomes 0x12; the channels are swapped as in
  // RenderBgr.
  for (size_t i = 0; i < n; ++i)
    Put(out, i, uint8_t(colour[i * 3 + 2] >> 8), uint8_t(colour[i * 3 + 1] >> 8), uint8_t(colour[i * 3] >> 8));
}

void StepDisplay::RenderColourUsers(uint8_t* out, const uint8_t* colour, const int32_t* labels, int labelCount,
                                    int width, int height) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* c = colour + i * 3;
    if (labels[i] < 0) {
      // Pixels without a user are halved, so the tinted ones stand out.
      Put(out, i, c[2] / 2, c[1] / 2, c[0] / 2);
      continue;
    }
    uint8_t tint[3];
    Hsl(LabelHue(labels[i], labelCount), 0.5f, 1.0f, tint);
    // The sum is formed in int and reaches at most 510, so halving it always fits a byte. The
    // source channels are swapped to match the order of the tint.
    Put(out, i, uint8_t((c[2] + tint[0]) / 2), uint8_t((c[1] + tint[1]) / 2), uint8_t((c[0] + tint[2]) / 2));
  }
}

void StepDisplay::RenderColourClasses(uint8_t* out, const uint8_t* colour, const uint8_t* classes, int width,
                                      int height) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    uint8_t tint[3] = {0, 0, 0};
    if (classes[i] == 2) tint[1] = 255;
    if (classes[i] == 4) tint[2] = 255;
    if (classes[i] == 8) tint[0] = 255;
    // The channels keep the order of the input here, unlike in RenderColourUsers. A class without
    // a tint adds 0, which halves the pixel's brightness.
    for (int k = 0; k < 3; ++k) out[i * 3 + k] = uint8_t((colour[i * 3 + k] + tint[k]) / 2);
  }
}

void StepDisplay::RenderColourMask(uint8_t* out, const uint8_t* colour, const uint8_t* mask, int width, int height) {
  const size_t n = Pixels(width, height);
  // The mask goes into the first output channel only: a mask of 255 over a source value of 100
  // gives 177, while the other two channels are halved.
  for (size_t i = 0; i < n; ++i)
    Put(out, i, uint8_t((mask[i] + colour[i * 3 + 2]) / 2), colour[i * 3 + 1] / 2, colour[i * 3] / 2);
}

void StepDisplay::RenderFloatHue(uint8_t* out, const float* values, int width, int height) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    if (values[i] > 0.0f)
      Hsl(values[i] * 100.0f / 150.0f, 0.5f, 1.0f, out + i * 3);
    else
      Black(out, i);
  }
}

void StepDisplay::RenderFloatGrey(uint8_t* out, const float* values, float lo, float hi, int width, int height) {
  Grey(out, values, lo, hi, width, height);
}
void StepDisplay::RenderByteGrey(uint8_t* out, const uint8_t* values, uint8_t lo, uint8_t hi, int width, int height) {
  Grey(out, values, lo, hi, width, height);
}
void StepDisplay::RenderIntGrey(uint8_t* out, const int32_t* values, int32_t lo, int32_t hi, int width, int height) {
  Grey(out, values, lo, hi, width, height);
}
void StepDisplay::RenderUInt16Grey(uint8_t* out, const uint16_t* values, uint16_t lo, uint16_t hi, int width,
                                   int height) {
  Grey(out, values, lo, hi, width, height);
}
void StepDisplay::RenderUInt32Grey(uint8_t* out, const uint32_t* values, uint32_t lo, uint32_t hi, int width,
                                   int height) {
  Grey(out, values, lo, hi, width, height);
}

void StepDisplay::RenderMask(uint8_t* out, const uint8_t* mask, int width, int height) {
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    // Any non-zero mask value becomes full white, whatever its size.
    const uint8_t g = mask[i] ? 255 : 0;
    Put(out, i, g, g, g);
  }
}

void StepDisplay::RenderDepthWithUsers(uint8_t* out, const int16_t* depth, const std::vector<userInfo>& users,
                                       int width, int height, const UE_Config& cfg) {
  const size_t n = Pixels(width, height);
  const float range = float(std::max(cfg.max_depth, 1));
  for (size_t i = 0; i < n; ++i) {
    // There is no upper limit here, so depths above 9999 are coloured too, unlike in RenderDepth.
    if (depth[i] > 0)
      Hsl(Fraction(float(depth[i]) / range), 0.5f, 1.0f, out + i * 3);
    else
      Black(out, i);
  }
  // The overlay comes last because the loop above writes every pixel. No fallback list is used,
  // and the head mark is the single-pixel kind.
  Overlay(out, width, height, users, nullptr, false, cfg);
}

void StepDisplay::RenderColourWithUsers(uint8_t* out, const uint8_t* colour, const std::vector<userInfo>& users,
                                        int width, int height, const UE_Config& cfg) {
  RenderBgr(out, colour, width, height);
  Overlay(out, width, height, users, nullptr, true, cfg);
}

void StepDisplay::RenderColourWithUserLists(uint8_t* out, const uint8_t* colour, const std::vector<userInfo>& users,
                                            const std::vector<userInfo>& fallback, int width, int height,
                                            const UE_Config& cfg) {
  RenderBgr(out, colour, width, height);
  // The fallback supplies a head window for users whose own is not valid in this list.
  Overlay(out, width, height, users, &fallback, true, cfg);
}

// --- show operations ---

void StepDisplay::ShowDepth(const std::string& name, const int16_t* depth, int width, int height) {
  // The show operations differ only in the twin they call. The source is read only when Target
  // gives an image, and its length is not checked, so it must hold width x height pixels.
  if (uint8_t* out = Target(name, width, height)) RenderDepth(out, depth, width, height, *config_);
}

void StepDisplay::ShowDepthUsers(const std::string& name, const int16_t* depth, const int32_t* labels, int labelCount,
                                 int width, int height) {
  if (uint8_t* out = Target(name, width, height))
    RenderDepthUsers(out, depth, labels, labelCount, width, height, *config_);
}

void StepDisplay::ShowDepthClasses(const std::string& name, const int16_t* depth, const uint8_t* classes, int width,
                                   int height) {
  if (uint8_t* out = Target(name, width, height)) RenderDepthClasses(out, depth, classes, width, height, *config_);
}

void StepDisplay::ShowBgr(const std::string& name, const uint8_t* colour, int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderBgr(out, colour, width, height);
}

void StepDisplay::ShowColourCopy(const std::string& name, const uint8_t* colour, int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderColourCopy(out, colour, width, height);
}

void StepDisplay::ShowBgr16(const std::string& name, const uint16_t* colour, int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderBgr16(out, colour, width, height);
}

void StepDisplay::ShowColourUsers(const std::string& name, const uint8_t* colour, const int32_t* labels,
                                  int labelCount, int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderColourUsers(out, colour, labels, labelCount, width, height);
}

void StepDisplay::ShowColourClasses(const std::string& name, const uint8_t* colour, const uint8_t* classes, int width,
                                    int height) {
  if (uint8_t* out = Target(name, width, height)) RenderColourClasses(out, colour, classes, width, height);
}

void StepDisplay::ShowBufferClasses(const std::string& name, const uint8_t* colour, UE_Buffer& classes) {
  const int64_t w = classes.Width(), h = classes.Height();
  // Readiness is tested before DataNoWait is called. The sides must fit int for Target, and the
  // size must equal width times height, because the data is read as one byte per pixel. The colour
  // picture has to cover the same size.
  if (!classes.IsReady() || w > INT32_MAX || h > INT32_MAX || classes.Size() != w * h) return;
  if (uint8_t* out = Target(name, int(w), int(h)))
    RenderColourClasses(out, colour, static_cast<const uint8_t*>(classes.DataNoWait()), int(w), int(h));
}

void StepDisplay::ShowColourMask(const std::string& name, const uint8_t* colour, const uint8_t* mask, int width,
                                 int height) {
  if (uint8_t* out = Target(name, width, height)) RenderColourMask(out, colour, mask, width, height);
}

void StepDisplay::ShowFloatHue(const std::string& name, const float* values, int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderFloatHue(out, values, width, height);
}

void StepDisplay::ShowFloatGrey(const std::string& name, const float* values, float lo, float hi, int width,
                                int height) {
  if (uint8_t* out = Target(name, width, height)) RenderFloatGrey(out, values, lo, hi, width, height);
}

void StepDisplay::ShowByteGrey(const std::string& name, const uint8_t* values, uint8_t lo, uint8_t hi, int width,
                               int height) {
  if (uint8_t* out = Target(name, width, height)) RenderByteGrey(out, values, lo, hi, width, height);
}

void StepDisplay::ShowIntGrey(const std::string& name, const int32_t* values, int32_t lo, int32_t hi, int width,
                              int height) {
  if (uint8_t* out = Target(name, width, height)) RenderIntGrey(out, values, lo, hi, width, height);
}

void StepDisplay::ShowUInt16Grey(const std::string& name, const uint16_t* values, uint16_t lo, uint16_t hi, int width,
                                 int height) {
  if (uint8_t* out = Target(name, width, height)) RenderUInt16Grey(out, values, lo, hi, width, height);
}

void StepDisplay::ShowUInt32Grey(const std::string& name, const uint32_t* values, uint32_t lo, uint32_t hi, int width,
                                 int height) {
  if (uint8_t* out = Target(name, width, height)) RenderUInt32Grey(out, values, lo, hi, width, height);
}

void StepDisplay::ShowMask(const std::string& name, const uint8_t* mask, int width, int height) {
  uint8_t* out = Target(name, width, height);
  if (!out) return;
  const size_t n = Pixels(width, height);
  for (size_t i = 0; i < n; ++i) {
    // Unlike RenderMask, the grey depends on the value: 1 gives 255, 2 gives 254 and 255 gives 1.
    // Zero is handled apart and stays black.
    const uint8_t g = mask[i] ? uint8_t(256 - mask[i]) : 0;
    Put(out, i, g, g, g);
  }
}

void StepDisplay::ShowDepthWithUsers(const std::string& name, const int16_t* depth, const std::vector<userInfo>& users,
                                     int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderDepthWithUsers(out, depth, users, width, height, *config_);
}

void StepDisplay::ShowColourWithUsers(const std::string& name, const uint8_t* colour,
                                      const std::vector<userInfo>& users, int width, int height) {
  if (uint8_t* out = Target(name, width, height)) RenderColourWithUsers(out, colour, users, width, height, *config_);
}

void StepDisplay::ShowColourWithUserLists(const std::string& name, const uint8_t* colour,
                                          const std::vector<userInfo>& users, const std::vector<userInfo>& fallback,
                                          int width, int height) {
  // config_ can be dereferenced here because Target returns null when there is none.
  if (uint8_t* out = Target(name, width, height))
    RenderColourWithUserLists(out, colour, users, fallback, width, height, *config_);
}
