// GestureRecognizer: near-blob extraction, greedy track assignment, motion classes and the gesture rule.
#include "GestureRecognizer.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "frames/LegacyFrame.h"
#include "users/LegacyUserInfo.h"

namespace vmo {
namespace {
constexpr int kNearMm = 200;
// The product grows with the real size of a blob, so a distant one may cover fewer pixels: at
// median 2000 the shorter side must be at least 11 pixels, at 4000 at least 6.
constexpr int kMinBlobSize = 20000;  // median depth x shorter side
constexpr int kMinUserPixels = 100;
constexpr int kBandHalfWidth = 50;
// The three times below are in seconds, the unit the clock must deliver.
constexpr double kTrackTimeout = 0.1;
constexpr double kGestureGap = 1.0;
constexpr double kClassifySpan = 0.25;
constexpr int32_t kIdModulo = 5000;

// Zero and negative readings count as no measurement. The upper limit also keeps later differences
// well inside 16 bits.
bool ValidDepth(int16_t z) { return z >= 1 && z <= 9999; }

cv::Point3d Centre(const GestureBlob& b) { return {double(b.x + b.width / 2), double(b.y + b.height / 2), double(b.depth)}; }
}  // namespace

void GestureTrack::Update(const GestureBlob& blob, double time) {
  // Positions and times are parallel queues and must grow and shrink together, since Classify
  // refuses to judge when their lengths differ. It runs before the oldest entry is dropped, so it
  // can see one entry more than kMaxPositions.
  positions.push_back(Centre(blob));
  times.push_back(time);
  state = Classify();
  if (positions.size() > kMaxPositions) {
    positions.pop_front();
    times.pop_front();
  }
  box = cv::Rect(blob.x, blob.y, blob.width, blob.height);
  depth = blob.depth;
}

int32_t GestureTrack::Classify() const {
  const size_t n = positions.size();
  if (n < 2 || times.size() != n) return kUndetermined;
  const double last = times[n - 1];
  if (last - times[0] < kClassifySpan) return kUndetermined;
  // The movement is measured from the latest sample more than 0.25 s older than the newest. For
  // times 0, 0.1, 0.2, 0.3 and 0.4 that is index 1. If none is strictly older, index 0 serves.
  size_t e = 0;
  for (size_t k = 0; k + 2 <= n; ++k)
    if (times[k] < last - kClassifySpan) e = k;
  const cv::Point3d& pe = positions[e];
  const cv::Point3d& pl = positions[n - 1];
  const int dx = static_cast<int>(pl.x - pe.x), dy = static_cast<int>(pl.y - pe.y);
  // Multiplying pixels by depth / 1000 makes the thresholds independent of distance: 20 pixels at
  // depth 2000 count as 40. Below 20 the track is still, and a vertical part above 24 rules out a
  // sideways motion.
  const float s = static_cast<float>(pl.z / 1000.0);
  if (std::sqrt(float(dx) * float(dx) + float(dy) * float(dy)) * s < 20.0f) return kStill;
  if (std::abs(static_cast<int>(float(dy) * s)) > 24) return kUndetermined;
  const int vx = static_cast<int>(float(dx) * s);
  // From the reference sample on, each x must strictly follow the direction; one repeated or
  // reversed position makes the motion undetermined. Sideways values from -30 to 30 that are not
  // still are undetermined too.
  auto monotone = [&](bool increasing) {
    for (size_t k = e; k + 1 < n; ++k)
      if (increasing ? !(positions[k + 1].x > positions[k].x) : !(positions[k + 1].x < positions[k].x)) return false;
    return true;
  };
  if (vx > 30) return monotone(true) ? kMovingRight : kUndetermined;
  if (vx < -30) return monotone(false) ? kMovingLeft : kUndetermined;
  return kUndetermined;
}

double GestureRecognizer::SystemClock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// An empty clock is replaced by the system clock because Detect calls clock_ without checking it.
GestureRecognizer::GestureRecognizer(Clock clock) : clock_(clock ? std::move(clock) : Clock(SystemClock)) {}

void GestureRecognizer::Update(const Frame* frame) {
  // One frame is held at a time: until GetGesture has consumed it, further frames are dropped. The
  // pictures are copied, so the caller's frame is not needed after this call.
  if (busy_ || frameReady_ || !frame) return;
  const auto* legacy = dynamic_cast<const LegacyFrame*>(frame);
  if (!legacy) return;
  const cv::Mat& depth = legacy->computedDepth.Mat();
  const cv::Mat& alpha = legacy->alphaOut.Mat();
  if (depth.empty() || depth.type() != CV_16SC1 || alpha.empty() || alpha.type() != CV_8UC1) return;
  depth.copyTo(depth_);
  // The mask is read pixel for pixel with the depth, so it must have the depth's size.
  if (alpha.size() == depth.size())
    alpha.copyTo(mask_);
  else
    cv::resize(alpha, mask_, depth.size(), 0, 0, cv::INTER_NEAREST);

  // Boxes of the previous frame go first, so a frame without users leaves none behind. The corners
  // are turned into width and height, which may come out negative; GetGesture filters those.
  userBoxes_.clear();
  if (legacy->legacyUsers)
    for (const ::userInfo& u : *legacy->legacyUsers)
      userBoxes_.emplace_back(u.body.left, u.body.top, u.body.right - u.body.left, u.body.bottom - u.body.top);
  // Set last, once depth, mask and boxes all belong to the same frame, since this flag is what
  // lets GetGesture read them.
  frameReady_ = true;
}

int32_t GestureRecognizer::GetGesture() {
  // Each stored frame is evaluated once; a second call before the next Update returns -1. The user
  // with the smallest mean depth is chosen, and the tracks live on in members between calls.
  if (!frameReady_) return -1;
  busy_ = true;
  const cv::Rect image(0, 0, depth_.cols, depth_.rows);
  int chosen = -1;
  float best = 0.0f;
  std::vector<cv::Rect> clipped(userBoxes_.size());
  for (size_t b = 0; b < userBoxes_.size(); ++b) {
    // Tracking may place a box partly outside the picture.
    const cv::Rect box = userBoxes_[b].width > 0 && userBoxes_[b].height > 0 ? userBoxes_[b] & image : cv::Rect();
    clipped[b] = box;
    if (box.empty()) continue;
    // The mean is taken over a band of up to 100 columns around the middle of the clipped box. For
    // a box spanning columns 300 to 499 these are columns 350 to 449, cut at the picture's edges.
    const int cx = box.x + box.width / 2;
    const int c0 = std::max(0, cx - kBandHalfWidth), c1 = std::min(depth_.cols, cx + kBandHalfWidth);
    int64_t sum = 0, count = 0;
    for (int r = box.y; r < box.y + box.height; ++r) {
      const int16_t* z = depth_.ptr<int16_t>(r);
      const uint8_t* m = mask_.ptr<uint8_t>(r);
      for (int c = c0; c < c1; ++c)
        if (m[c]) {
          sum += z[c];
          ++count;
        }
    }
    if (count <= kMinUserPixels) continue;
    const float mean = static_cast<float>(sum) / static_cast<float>(count);
    // The strict comparison keeps the earlier user when two means are equal.
    if (chosen < 0 || mean < best) {
      chosen = static_cast<int>(b);
      best = mean;
    }
  }
  const int32_t result =
      chosen < 0 ? -1 : Detect(depth_, mask_, clipped[size_t(chosen)], tracks_, nextTrackId_, lastGestureTime_);
  frameReady_ = false;
  busy_ = false;
  return result;
}

int32_t GestureRecognizer::MedianDepth(const cv::Mat& depth, const cv::Mat& mask, const cv::Rect& box) {
  const cv::Rect b = box & cv::Rect(0, 0, depth.cols, depth.rows);
  std::vector<int16_t> values;
  for (int r = b.y; r < b.y + b.height; ++r) {
    const int16_t* z = depth.ptr<int16_t>(r);
    const uint8_t* m = mask.ptr<uint8_t>(r);
    for (int c = b.x; c < b.x + b.width; ++c)
      if (m[c] && ValidDepth(z[c])) values.push_back(z[c]);
  }
  // -2 marks a box without any valid masked depth. ClosenessImage then stays all zero and
  // FindBlobs returns nothing, so Detect needs no special case. For an even count the upper middle
  // value is taken: 1000, 1100, 1200, 1300 gives 1200.
  if (values.empty()) return -2;
  auto mid = values.begin() + ptrdiff_t(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

cv::Mat GestureRecognizer::ClosenessImage(const cv::Mat& depth, const cv::Mat& mask, const cv::Rect& box,
                                          int32_t median) {
  // The result has the full picture size, so blob positions found in it are picture coordinates.
  // Pixels at or behind the median are 0, and a depth of 1700 with median 2000 gives 300.
  cv::Mat out = cv::Mat::zeros(depth.size(), CV_16SC1);
  const cv::Rect b = box & cv::Rect(0, 0, depth.cols, depth.rows);
  for (int r = b.y; r < b.y + b.height; ++r) {
    const int16_t* z = depth.ptr<int16_t>(r);
    const uint8_t* m = mask.ptr<uint8_t>(r);
    int16_t* o = out.ptr<int16_t>(r);
    for (int c = b.x; c < b.x + b.width; ++c)
      if (m[c] && ValidDepth(z[c])) o[c] = static_cast<int16_t>(std::max(0, median - int(z[c])));
  }
  return out;
}

std::vector<GestureBlob> GestureRecognizer::FindBlobs(const cv::Mat& closeness, int32_t median) {
  cv::Mat near = closeness > kNearMm;
  // Dilation widens each region by one pixel on every side, which joins fragments separated by a
  // small gap. The blob boxes and the size test below use the widened regions.
  cv::dilate(near, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(near, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  std::vector<GestureBlob> blobs;
  for (const auto& contour : contours) {
    const cv::Rect r = cv::boundingRect(contour);
    if (int64_t(median) * std::min(r.width, r.height) <= kMinBlobSize) continue;
    int64_t sum = 0, count = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
      const uint8_t* m = near.ptr<uint8_t>(y);
      const int16_t* c = closeness.ptr<int16_t>(y);
      for (int x = r.x; x < r.x + r.width; ++x)
        if (m[x]) {
          sum += c[x];
          ++count;
        }
    }
    if (count == 0) continue;
    GestureBlob b;
    b.x = r.x;
    b.y = r.y;
    b.width = r.width;
    b.height = r.height;
    // The mean closeness is turned back into a depth: with median 2000 and a mean of 350.7 the
    // blob gets 1650. The mean covers all near pixels within the bounding box, including those
    // added by dilation.
    b.depth = static_cast<int16_t>(median - static_cast<int>(static_cast<float>(sum) / static_cast<float>(count)));
    blobs.push_back(b);
  }
  return blobs;
}

int32_t GestureRecognizer::Detect(const cv::Mat& depth, const cv::Mat& mask, const cv::Rect& box,
                                  std::deque<GestureTrack>& tracks, int32_t& nextTrackId, double& lastGestureTime) {
  const int32_t median = MedianDepth(depth, mask, box);
  const cv::Mat closeness = ClosenessImage(depth, mask, box, median);
  const std::vector<GestureBlob> blobs = FindBlobs(closeness, median);
  const double now = clock_();

  // Scores stay valid through the assignment: a track's last time changes only once it is taken.
  const float cx = static_cast<float>(depth.cols) * 0.5f, cy = static_cast<float>(depth.rows) * 0.5f;
  // One row per existing track and one column per blob. Entries left at 0 can never be matched,
  // because the assignment demands a score above 0.
  std::vector<float> score(tracks.size() * blobs.size(), 0.0f);
  for (size_t t = 0; t < tracks.size(); ++t) {
    const GestureTrack& tr = tracks[t];
    if (tr.positions.empty() || tr.times.empty()) continue;
    const float tx = float(tr.positions.back().x), ty = float(tr.positions.back().y), tz = float(tr.positions.back().z);
    const float dt = static_cast<float>(now - tr.times.back());
    if (!(dt > 0.0f)) continue;  // a zero interval implies no speed at all
    for (size_t b = 0; b < blobs.size(); ++b) {
      const GestureBlob& bl = blobs[b];
      const float bx = float(bl.x + bl.width / 2), by = float(bl.y + bl.height / 2), bz = float(bl.depth);
      // Pixel offsets from the picture centre are multiplied by depth, so a distance means the
      // same near and far.
      const float dX = ((tx - cx) * tz - (bx - cx) * bz) / 10000.0f;
      const float dY = ((ty - cy) * tz - (by - cy) * bz) / 10000.0f;
      const float dZ = (tz - bz) / 10000.0f;
      const float d = std::sqrt(0.00565407f * dX * dX + 0.00577738f * dY * dY + 0.1480033f * dZ * dZ);
      // The score falls linearly with speed: 1 at rest, 0.75 at d / dt = 5 and 0 from 20 upwards,
      // which forbids implausible jumps.
      score[t * blobs.size() + b] = std::max(0.0f, 0.2f - 10.0f * d / dt / 1000.0f) / 0.2f;
    }
  }
  std::vector<bool> trackTaken(tracks.size(), false), blobTaken(blobs.size(), false);
  // Each round takes the best remaining pair and marks both partners, so a blob feeds at most one
  // track and the loop ends. On equal scores the earlier track wins.
  for (;;) {
    float best = 0.0f;
    size_t bt = 0, bb = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
      if (trackTaken[t]) continue;
      for (size_t b = 0; b < blobs.size(); ++b)
        if (!blobTaken[b] && score[t * blobs.size() + b] > best) {
          best = score[t * blobs.size() + b];
          bt = t;
          bb = b;
        }
    }
    if (!(best > 0.0f)) break;
    tracks[bt].Update(blobs[bb], now);
    trackTaken[bt] = blobTaken[bb] = true;
  }

  std::deque<GestureTrack> kept;
  // An unmatched track survives gaps of up to 0.1 s. This must run before new tracks are added, as
  // trackTaken is indexed by the old order.
  for (size_t t = 0; t < tracks.size(); ++t)
    if (trackTaken[t] || tracks[t].times.empty() || !(now - tracks[t].times.back() > kTrackTimeout))
      kept.push_back(std::move(tracks[t]));
  tracks = std::move(kept);

  for (size_t b = 0; b < blobs.size(); ++b) {
    if (blobTaken[b]) continue;
    GestureTrack tr;
    tr.id = nextTrackId % kIdModulo;
    nextTrackId = (nextTrackId + 1) % kIdModulo;  // same ids, no overflow
    tr.box = cv::Rect(blobs[b].x, blobs[b].y, blobs[b].width, blobs[b].height);
    tr.depth = blobs[b].depth;
    tr.positions.push_back(Centre(blobs[b]));
    tr.times.push_back(now);
    tracks.push_back(std::move(tr));
  }

  // Tracks have already been updated at this point, so their history continues through the
  // one-second pause after a gesture.
  if (tracks.size() < 2 || now - lastGestureTime < kGestureGap) return -1;

  // Tracks whose centre lies in the top third of the user's box are ignored. For y = 60 and height
  // 300 the line is row 160.
  const int line = box.y + box.height / 3;
  // The pairs point into tracks, so the deque must not change until the loop below has finished.
  std::vector<std::pair<const GestureTrack*, const GestureTrack*>> pairs;  // (left, right)
  for (size_t n = 0; n < tracks.size(); ++n) {
    const cv::Point3d& pn = tracks[n].positions.back();
    if (pn.y < line) continue;
    for (size_t i = n + 1; i < tracks.size(); ++i) {
      const cv::Point3d& pi = tracks[i].positions.back();
      if (pi.y < line) continue;
      const int zz = static_cast<int>(0.5 * pi.z + pn.z);
      if (std::trunc(double(zz) * std::fabs(pn.y - pi.y)) > 50000.0) continue;
      if (pi.x > pn.x)
        pairs.emplace_back(&tracks[n], &tracks[i]);
      else
        pairs.emplace_back(&tracks[i], &tracks[n]);
    }
  }
  for (const auto& [left, right] : pairs) {
    const int lx = static_cast<int>(left->positions.back().x), rx = static_cast<int>(right->positions.back().x);
    int32_t gesture = -1;
    // A gesture needs one still track and an outer one moving away from it: left gives 1, right
    // gives 2. The first qualifying pair wins.
    if (left->state == GestureTrack::kMovingLeft && right->state == GestureTrack::kStill) {
      const float s = static_cast<float>(right->positions.back().z / 1000.0);
      // The gap must exceed 50 after scaling with the still track's depth. At depth 2000, x = 200
      // and 240 give 480 > 450 and pass, while 200 and 220 give 440 and fail.
      if (float(rx) * s > float(lx) * s + 50.0f) gesture = 1;
    } else if (right->state == GestureTrack::kMovingRight && left->state == GestureTrack::kStill) {
      const float s = static_cast<float>(left->positions.back().z / 1000.0);
      if (float(rx) * s - 50.0f > float(lx) * s) gesture = 2;
    }
    if (gesture > 0) {
      lastGestureTime = now;
      return gesture;
    }
  }
  return -1;
}

}  // namespace vmo
