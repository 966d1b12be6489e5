// PrepareRegions: morphology, disagreement with the colour history, far-uncertain drop, erosions, per-user head rectangles, chessboard distance maps.
#include "legacy/PrepareRegions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "data/BufferReadyGuard.h"
#include "data/DataFactory.h"
#include "data/FindSizedBuffer.h"
#include "data/UE_Buffer.h"
#include "data/UE_Data.h"
#include "legacy/ColorClassifyModule.h"
#include "legacy/ColorHistoryModel.h"
#include "legacy/HueHistogramModel.h"
#include "legacy/PrepareMorphModule.h"
#include "ue/UE_Config.h"

namespace {

// Turns the morphology module's label map into a region map with an uncertain band between
// background and foreground, plus two distance maps. CreateModules must come before Run, which
// copies the morphology result into the output and then takes one of two paths, chosen by whether
// a hue model was built. The default path checks labels against the colour classification and
// measures distances on the morphology result, while the hue path follows head windows from frame
// to frame and measures distances on its finished map. The planes are allocated once and
// overwritten by each Run, so results last until the next one.
constexpr uint8_t kBackground = 1;
constexpr uint8_t kUncertain = 2;
constexpr uint8_t kCutBackground = 4;
constexpr uint8_t kForeground = 8;
// The codes are single bits, so one AND with 1 | 4 = 5 tests for either kind of background.
constexpr uint8_t kBackgroundBits = kBackground | kCutBackground;
constexpr int64_t kMaxPixels = int64_t(1) << 28;

MorphReach Reach(const std::array<int32_t, 4>& d) { return {d[0], d[1], d[2], d[3]}; }

// Truncation toward zero, held inside int32 so hostile windows cannot overflow the arithmetic.
int64_t Trunc(double v) {
  // Only NaN differs from itself. It would pass through the clamp, and converting it to an integer
  // is undefined.
  if (!(v == v)) return 0;
  return int64_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The limit itself is allowed because callers use the results as exclusive ends as well as starts.
int64_t Clip(int64_t v, int64_t hi) { return std::clamp<int64_t>(v, 0, hi); }

float Distance(float x0, float y0, float x1, float y1) { return std::sqrt((x0 - x1) * (x0 - x1) + (y0 - y1) * (y0 - y1)); }

UE_Buffer* Find(UE_Data* set, const char* name, int64_t width, int64_t height, int64_t elementBytes) {
  return FindSizedBuffer(set, name, width, height, elementBytes, "PrepareRegions");
}

// Only the windows and their valid flags move; the id and body of the target stay its own.
void TakeWindows(userInfo& to, const userInfo& from) {
  std::copy(std::begin(from.windows), std::end(from.windows), std::begin(to.windows));
  std::copy(std::begin(from.windowValid), std::end(from.windowValid), std::begin(to.windowValid));
}

}  // namespace

PrepareRegions::PrepareRegions(int width, int height, const UE_Config* config)
    : config_(config), width_(width), height_(height), area_(0) {
  if (!config) throw std::invalid_argument("PrepareRegions: no configuration");
  if (width < 1 || height < 1 || int64_t(width) * height > kMaxPixels)
    throw std::invalid_argument("PrepareRegions: bad size " + std::to_string(width) + "x" + std::to_string(height));
  // The limit of 2^28 checked above keeps this product inside int32.
  area_ = width * height;
  const size_t n = size_t(area_);
  // make_unique zeroes the arrays, which is why the distances read 0 before the first Run.
  regionPlane_ = std::make_unique<uint8_t[]>(n);
  foregroundDistance_ = std::make_unique<int32_t[]>(n);
  backgroundDistance_ = std::make_unique<int32_t[]>(n);
  foregroundProximity_ = std::make_unique<int32_t[]>(n);
  morphology_.Init(width, height);
  // Decided once here: Run picks its path by this pointer, so switching the setting later has no
  // effect on an existing object.
  if (config->hue_model_enable) hueModel_ = std::make_unique<HueHistogramModel>(width, height);
}

// Defined here because the unique_ptr to the hue model needs the complete type, which the header
// only declares.
PrepareRegions::~PrepareRegions() = default;

void PrepareRegions::CreateModules(UE_Data_Factory* factory, std::string& sourceName,
                                   const ColorHistoryModel& colorHistory) {
  if (!factory) throw std::invalid_argument("PrepareRegions::CreateModules: no factory");
  const BufferDescription source = factory->GetBufferDescription(sourceName.c_str());
  if (source.width != width_ || source.height != height_ || source.type != 4)
    throw std::invalid_argument("PrepareRegions::CreateModules: " + sourceName + " is not a " +
                                std::to_string(width_) + "x" + std::to_string(height_) + " label map");
  if (colorHistory.Width() != width_ || colorHistory.Height() != height_)
    throw std::invalid_argument("PrepareRegions::CreateModules: colour history of another size");
  // Both modules stay in locals until everything that can throw is done, so a failure leaves the
  // members and sourceName unchanged. The morphology module also registers the depth buffer, whose
  // description is read below.
  auto morph = MakeModule<PrepareMorphModule>(factory, sourceName.c_str(), kDepthName);
  morph->fillEnable = config_->prepare_fill_enable;
  morph->fillRadius = config_->prepare_fill_radius;
  morph->dilateEnable = config_->prepare_band_enable;
  morph->reach = Reach(config_->prepare_band_grow);
  factory->AddBuffer(kOutputName, factory->GetBufferDescription(kDepthName));
  UE_ModulePtr<UE_Module> classify = colorHistory.CreateClassifyModule(factory);
  morphModule_ = std::move(morph);
  classifyModule_ = std::move(classify);
  sourceName = kOutputName;
}

void PrepareRegions::Run(const ColorHistoryModel*, std::span<const userInfo> users, UE_Data* current,
                         UE_Data* previous) {
  if (!current || !previous) throw std::invalid_argument("PrepareRegions::Run: no buffer set");
  if (!morphModule_ || !classifyModule_) throw std::logic_error("PrepareRegions::Run before CreateModules");
  UE_Buffer* output = current->GetBuffer(kOutputName);
  // Readers of the map must be released whatever happens below.
  BufferReadyGuard ready(output);
  // The returned buffer is not needed; the call is made for its size check, after the guard is in
  // place.
  Find(current, kOutputName, width_, height_, 1);
  morphModule_->Run(current, previous);
  const auto* depth =
      static_cast<const uint8_t*>(Find(current, kDepthName, width_, height_, 1)->Data());
  // The previous frame's preparation must have finished; its content is not used.
  Find(previous, kOutputName, width_, height_, 1)->Data();
  // The output becomes ready only when the guard ends with this call, so waiting for it here would
  // be waiting for ourselves.
  auto* out = static_cast<uint8_t*>(output->DataNoWait());
  // From here on only the copy is edited; the morphology result stays intact as the reference for
  // seeds and restores.
  std::memcpy(out, depth, size_t(area_));
  if (hueModel_)
    HuePath(out, depth, users, current);
  else
    DefaultPath(out, depth, users, current, previous);
}

void PrepareRegions::DefaultPath(uint8_t* out, const uint8_t* depth, std::span<const userInfo> users,
                                 UE_Data* current, UE_Data* previous) {
  const std::span<uint8_t> map(out, size_t(area_));
  classifyModule_->Run(current, previous);
  const auto* classification = static_cast<const uint8_t*>(
      Find(current, ColorHistoryModel::kClassifyBuffer, width_, height_, 1)->Data());
  MarkDisagreement(map, {classification, size_t(area_)});
  // Measured on the morphology result, so labels just marked as disagreeing do not shift these
  // distances.
  RegionDistances(depth);
  DropFarUncertain(out, depth);
  // Taken after the drop and before the erosions, so the restore below brings back eroded labels
  // but not dropped ones.
  std::memcpy(regionPlane_.get(), out, size_t(area_));
  ErodeRegions(map);
  for (const userInfo& u : users) {
    const Rect r = HeadRect(u, u.windowValid[0], false);
    // Undoes the general erosion inside the head rectangle, so that the per-user reaches below
    // apply instead of adding to it. Where rectangles overlap, a later user's restore also undoes
    // the earlier user's erosion.
    Restore(out, regionPlane_.get(), r);
    morphology_.ErodeRegionInRect(map, kBackgroundBits, kUncertain, Reach(config_->user_bg_erode), r.firstRow,
                                  r.endRow, r.firstColumn, r.endColumn);
    morphology_.ErodeRegionInRect(map, kForeground, kUncertain, Reach(config_->user_fg_erode), r.firstRow, r.endRow,
                                  r.firstColumn, r.endColumn);
  }
}

void PrepareRegions::HuePath(uint8_t* out, const uint8_t* depth, std::span<const userInfo> users, UE_Data* current) {
  const std::span<uint8_t> map(out, size_t(area_));
  const std::span<const uint8_t> color(
      static_cast<const uint8_t*>(Find(current, kColorName, width_, height_, 3)->Data()),
      size_t(area_) * 3);
  // On this path the snapshot precedes the far-uncertain drop too, so it equals the morphology
  // result.
  std::memcpy(regionPlane_.get(), out, size_t(area_));
  DropFarUncertain(out, depth);
  ErodeRegions(map);
  // Same order and length as users, so index i names the same person in both lists.
  workingUsers_.assign(users.begin(), users.end());
  for (size_t i = 0; i < users.size(); ++i) {
    const userInfo& u = users[i];
    // Records are matched by id: ids start at 2, so a position would miss or pick another user.
    const userInfo* found = FindConfirmed(u.id);
    // A copy, because TrackHeadWindow may reassign the confirmed list and leave the found pointer
    // dangling.
    const userInfo stored = found ? *found : userInfo{};
    TrackHeadWindow(u, stored, workingUsers_[i], users, color);
    const Rect r = windowFollowed_ ? HeadRect(workingUsers_[i], true, true) : HeadRect(u, false, true);
    // Pixels already dropped to background are no longer uncertain, so they are not brought back.
    // Only the background is eroded again; restored foreground keeps its full extent.
    Restore(out, depth, r);
    morphology_.ErodeRegionInRect(map, kBackgroundBits, kUncertain, Reach(config_->user_bg_erode), r.firstRow,
                                  r.endRow, r.firstColumn, r.endColumn);
  }
  // Unlike the default path, this reads the finished output, so the erosions and restores count in
  // the distances.
  RegionDistances(out);
  // Comes after the user loop, so every Update call of this frame runs before the model receives
  // the new image.
  hueModel_->SetImage(color);
}

// Chooses the head window for one user and leaves it in w: first the hue-tracked one, checked
// against this frame's detection if there is one, then the detection alone, then the last
// confirmed window for a limited number of steps. With none of these, windowFollowed_ ends false
// and HuePath falls back to the blob box.
void PrepareRegions::TrackHeadWindow(const userInfo& u, const userInfo& stored, userInfo& w,
                                     std::span<const userInfo> users, std::span<const uint8_t> color) {
  const UE_Config& cfg = *config_;
  // Confirms the whole frame as detected, not just this user. The two counters are likewise shared
  // by all users.
  auto confirmFrame = [&] {
    confirmedUsers_.assign(users.begin(), users.end());
    holdCount_ = trackCount_ = 0;
  };
  windowFollowed_ = true;
  // The order matters: Update writes into w, so it runs only when there is a confirmed frame and
  // tracking steps remain.
  if (!confirmedUsers_.empty() && trackCount_ < cfg.hue_track_max_frames &&
      hueModel_->Update(color, w.windows[0], w.windowValid[0], stored.windows[0])) {
    if (!u.windowValid[0]) {
      ++trackCount_;  // w keeps the window the hue model wrote
      return;
    }
    const ExtremityBox& uh = u.windows[0];
    const ExtremityBox& wh = w.windows[0];
    // The product is formed in 64 bits so that large boxes cannot overflow it.
    const float uArea = float(int64_t(uh.width) * uh.height);
    const float wArea = float(int64_t(wh.width) * wh.height);
    const float centres = Distance(float(uh.centerX), float(uh.centerY), float(wh.centerX), float(wh.centerY));
    const float mx = float(u.body.mean0), my = float(u.body.mean1);
    // A clearly larger detection wins. With a detected 40 x 40 box (1600) and a tracked 34 x 34
    // one (1156), the bound is 1502.8 and the detection is taken; with 36 x 36 (1296) it is 1684.8
    // and the next tests decide.
    if (uArea > 1.3f * wArea) {
      TakeWindows(w, u);
      confirmFrame();
    } else if (cfg.hue_track_match_distance >= centres) {
      // Tracking and detection agree, so the tracked window is confirmed; w is an element of
      // workingUsers_ and goes along with the copy.
      confirmedUsers_ = workingUsers_;
      // The tracked centre lies farther from the body's mean than the detected one, so the
      // detection is preferred.
      holdCount_ = trackCount_ = 0;
    } else if (Distance(float(wh.centerX), float(wh.centerY), mx, my) >
               Distance(float(uh.centerX), float(uh.centerY), mx, my)) {
      TakeWindows(w, u);
      confirmFrame();
    } else {
      // The tracked window stays despite the mismatch, but it uses up a step, so tracking cannot
      // go on unconfirmed without end.
      ++trackCount_;
    }
    return;
  }
  // Tracking was not possible or failed; copying the detected windows also replaces anything
  // Update left in w.
  if (u.windowValid[0]) {
    TakeWindows(w, u);
    confirmFrame();
    return;
  }
  // No detection either: the last confirmed windows are reused until the hold count reaches its
  // limit.
  const userInfo* held = FindConfirmed(u.id);
  if (holdCount_ < cfg.head_window_hold_frames && held) {
    TakeWindows(w, *held);
    ++holdCount_;
    return;
  }
  windowFollowed_ = false;
}

// The pointer leads into confirmedUsers_ and is invalid once that list is reassigned. With
// duplicate ids the first entry wins.
const userInfo* PrepareRegions::FindConfirmed(int32_t id) const {
  for (const userInfo& c : confirmedUsers_)
    if (c.id == id) return &c;
  return nullptr;
}

PrepareRegions::Rect PrepareRegions::HeadRect(const userInfo& user, bool fromWindow, bool huePath) const {
  const UE_Config& cfg = *config_;
  int64_t r0, r1, c0, c1;
  if (fromWindow) {
    const ExtremityBox& h = user.windows[0];
    // With width 40 and a factor of 0.25, ex is 10, so columns 100 .. 140 widen to 90 .. 150.
    const int64_t ex = Trunc(double(h.width) * cfg.head_window_widen_x);
    const int64_t ey = Trunc(double(h.height) * cfg.head_window_widen_y);
    c0 = int64_t(h.left) - ex;
    c1 = int64_t(h.right) + ex;
    r0 = int64_t(h.top) - ey;
    r1 = int64_t(h.bottom) + ey;
  } else {
    const blob& b = user.body;
    // For a box from row 100 to 300 with centre 190 and a fraction of 0.25, q is 50: the rows end
    // at 140 and start at 100, or at 50 on the hue path.
    const int64_t q = Trunc((double(b.bottom) - b.top) * cfg.head_band_fraction);
    c0 = b.left;
    c1 = b.right;
    r0 = huePath ? std::max<int64_t>(int64_t(b.top) - q, 0) : b.top;
    r1 = int64_t(b.centerY) - q;
  }
  // The sums above are 64-bit and are clipped before narrowing, so the casts lose nothing.
  Rect r{int32_t(Clip(r0, height_)), int32_t(Clip(r1, height_)), int32_t(Clip(c0, width_)), int32_t(Clip(c1, width_))};
  // An inverted or empty range becomes all zeros, which Restore's loops skip.
  if (r.firstRow >= r.endRow || r.firstColumn >= r.endColumn) r = Rect{};
  return r;
}

void PrepareRegions::Restore(uint8_t* out, const uint8_t* restore, const Rect& rect) const {
  for (int y = rect.firstRow; y < rect.endRow; ++y)
    for (int x = rect.firstColumn; x < rect.endColumn; ++x) {
      const size_t i = size_t(y) * size_t(width_) + size_t(x);
      if (out[i] == kUncertain) out[i] = restore[i];
    }
}

void PrepareRegions::MarkDisagreement(std::span<uint8_t> labels, std::span<const uint8_t> classification) const {
  if (labels.size() != size_t(area_) || classification.size() != size_t(area_))
    throw std::invalid_argument("PrepareRegions::MarkDisagreement: maps are not " + std::to_string(width_) + "x" +
                                std::to_string(height_));
  // Foreground stands if the classification says 8 or 1, background if it has bit 1 or 4, and
  // unlabelled 0 unless it says 4 or 8. So label 8 with class 4 becomes 2, while label 8 with
  // class 1 stays. Labels already uncertain are left alone.
  for (size_t i = 0; i < labels.size(); ++i) {
    const uint8_t o = labels[i], c = classification[i];
    bool disagree = false;
    if (o == kForeground)
      disagree = c != kForeground && c != kBackground;
    else if (o == kBackground || o == kCutBackground)
      disagree = (c & kBackgroundBits) == 0;
    else if (o == 0)
      disagree = c == kCutBackground || c == kForeground;
    if (disagree) labels[i] = kUncertain;
  }
}

void PrepareRegions::ErodeRegions(std::span<uint8_t> labels) const {
  // The foreground erosion that follows works on the map this call leaves behind.
  morphology_.ErodeRegion(labels, kBackgroundBits, kUncertain, Reach(config_->region_bg_erode));
  morphology_.ErodeRegion(labels, kForeground, kUncertain, Reach(config_->region_fg_erode));
}

// Each pass works in place and relies on neighbours it has already visited, so the scan directions
// must match the step functions. Pixels that update rejects keep their starting value: 0 makes
// them a source, kFar a barrier. In a one-row map 0, far, far the forward pass gives 0, 1, 2; a
// source at the right end is spread by the backward pass.
template <typename Update>
void PrepareRegions::DistancePasses(int32_t* plane, Update update) const {
  for (int y = 0, i = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x, ++i)
      if (update(i)) plane[i] = ForwardDistanceStep(i, x, y, plane);
  for (int y = height_ - 1, i = area_ - 1; y >= 0; --y)
    for (int x = width_ - 1; x >= 0; --x, --i)
      if (update(i)) plane[i] = BackwardDistanceStep(i, x, y, plane);
}

void PrepareRegions::RegionDistances(const uint8_t* labels) {
  int32_t* fd = foregroundDistance_.get();
  int32_t* bd = backgroundDistance_.get();
  for (int i = 0; i < area_; ++i) {
    // For the one-row map 1 2 8 8 8 the foreground distances come out as 0 0 1 2 3 and the
    // background distances as 1 0 0 0 0. Uncertain pixels hold 0 in both maps, and label 0 keeps
    // kFar in both, being neither source nor updated.
    fd[i] = labels[i] & (kBackgroundBits | kUncertain) ? 0 : kFar;
    bd[i] = labels[i] & (kUncertain | kForeground) ? 0 : kFar;
  }
  DistancePasses(fd, [&](int i) { return (labels[i] & kForeground) != 0; });
  DistancePasses(bd, [&](int i) { return (labels[i] & kBackgroundBits) != 0; });
}

void PrepareRegions::DropFarUncertain(uint8_t* out, const uint8_t* depth) {
  int32_t* p = foregroundProximity_.get();
  // Seeds come from depth, not out, so foreground that was since marked uncertain still counts as
  // distance 0 and survives.
  for (int i = 0; i < area_; ++i) p[i] = depth[i] == kForeground ? 0 : kFar;
  DistancePasses(p, [&](int i) { return out[i] == kUncertain; });
  const int64_t limit = config_->uncertain_max_distance;
  // With the row 8 2 2 2 and a limit of 2 the distances are 0 1 2 3, so only the last pixel turns
  // to background. Uncertain patches with no uncertain path to foreground stay at kFar and go as
  // well, for any limit below that.
  for (int i = 0; i < area_; ++i)
    if (out[i] == kUncertain && p[i] > limit) out[i] = kBackground;
}

void PrepareRegions::ClearOutput(UE_Data* data) const {
  if (!data) throw std::invalid_argument("PrepareRegions::ClearOutput: no buffer set");
  UE_Buffer* b = data->GetBuffer(kOutputName);
  // Set before the size check, so that readers are released even if the check throws.
  BufferReadyGuard ready(b);
  Find(data, kOutputName, width_, height_, 1);
  std::memset(b->DataNoWait(), 0, size_t(area_));
}

std::pair<int32_t, int32_t> PrepareRegions::GetDistances(int index) const {
  if (index < 0 || index >= area_) throw std::out_of_range("PrepareRegions::GetDistances: pixel outside the map");
  return {foregroundDistance_[size_t(index)], backgroundDistance_[size_t(index)]};
}

namespace {
// The plane is read only when inside is true, so callers may pass an index that lies off the map.
// A neighbour at kFar offers kFar + 1, which loses to a pixel's own kFar, so unreached pixels keep
// exactly that value.
int64_t Via(const int32_t* plane, int64_t index, bool inside) {
  return inside ? int64_t(plane[index]) + 1 : PrepareRegions::kFar;
}
}  // namespace

// 64-bit sums, so a neighbour at the int32 limit cannot overflow.
int32_t PrepareRegions::ForwardDistanceStep(int index, int x, int y, const int32_t* plane) const {
  // The 64-bit width also makes the index arithmetic below 64-bit. With own value kFar, left 3,
  // upper 1 and upper-left 4, the result is 2.
  const int64_t w = width_;
  int64_t best = plane[index];
  best = std::min(best, Via(plane, index - 1, x > 0));
  best = std::min(best, Via(plane, index - w, y > 0));
  best = std::min(best, Via(plane, index - w - 1, x > 0 && y > 0));
  best = std::min(best, Via(plane, index - w + 1, x < width_ - 1 && y > 0));
  // Fits in int32, since the result never exceeds the pixel's own value.
  return int32_t(best);
}

int32_t PrepareRegions::BackwardDistanceStep(int index, int x, int y, const int32_t* plane) const {
  const int64_t w = width_;
  // Starting from the pixel's own value keeps what the forward pass found unless a path from the
  // right or below is shorter.
  int64_t best = plane[index];
  best = std::min(best, Via(plane, index + 1, x < width_ - 1));
  best = std::min(best, Via(plane, index + w, y < height_ - 1));
  best = std::min(best, Via(plane, index + w - 1, x > 0 && y < height_ - 1));
  best = std::min(best, Via(plane, index + w + 1, x < width_ - 1 && y < height_ - 1));
  return int32_t(best);
}
