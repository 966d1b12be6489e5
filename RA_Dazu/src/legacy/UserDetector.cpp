// UserDetector: segment matching, user creation, smoothing, gate, extremity trackers and gestures.
#include "legacy/UserDetector.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>

#include "depth/WindowModels.h"
#include "legacy/DepthPixelHistory.h"
#include "legacy/DepthPlanes.h"
#include "legacy/DepthSegmentTable.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"
#include "users/BlobSums.h"

namespace {

constexpr const char* kWho = "UserDetector::Run";

// Clamps a 64-bit result into 32 bits, so 3,000,000,000 becomes 2,147,483,647 instead of wrapping
// to a negative number.
int32_t Saturate(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The Mat is only a header over the caller's depth samples: nothing is copied, so the planes must
// outlive it. The const_cast is there because this cv::Mat constructor takes a non-const pointer;
// a write through the Mat would change the frame.
cv::Mat DepthMat(const DepthPlanes& planes, int width, int height) {
  return cv::Mat(height, width, CV_16SC1, const_cast<int16_t*>(planes.depth.data()));
}

// Widens the user's current blob by a further segment of the frame; sums saturate.
void AddToBlob(blob& b, const blob& s) {
  BlobSums mine{b.sum0, b.sum1, b.sumDepth, b.sum3};
  mine.Merge(b, s, BlobSums{s.sum0, s.sum1, s.sumDepth, s.sum3});
  mine.Finish(b);
}

// The bounds stay; only the counts, sums and what derives from them shrink.
void RemoveFromBlob(blob& b, const blob& s) {
  // The differences are formed in 64 bits before saturation, so the subtraction itself cannot
  // overflow. UpdateDerived has to come last because it works from the reduced counts and sums.
  b.pixelCount = Saturate(int64_t(b.pixelCount) - s.pixelCount);
  b.sum0 = Saturate(int64_t(b.sum0) - s.sum0);
  b.sum1 = Saturate(int64_t(b.sum1) - s.sum1);
  b.sumDepth = Saturate(int64_t(b.sumDepth) - s.sumDepth);
  b.sum3 = Saturate(int64_t(b.sum3) - s.sum3);
  b.UpdateDerived();
}

// The first segment of the frame starts the user's current blob, later ones widen it.
void AddSegment(DetectedUser& u, const DepthSegment& s) {
  // Run clears seen and current before matching starts. A user created in this frame already has
  // seen set and its segment stored, so a further segment widens it rather than replacing it.
  if (u.seen)
    AddToBlob(u.current, s.stats);
  else
    u.current = s.stats;
  u.seen = 1;
}

// The magnitude of the limit is used, so its sign in the configuration does not matter: with -50 a
// value of 80 becomes 50. std::clamp needs its bounds in ascending order, which the absolute value
// provides.
int32_t Limit(int32_t v, int32_t limit) {
  const int32_t m = std::abs(limit);
  return std::clamp(v, -m, m);
}

// Three quarters of the new position and one quarter of the old, truncated toward zero: window 100
// and shape 110 give 107.
int32_t Mix(int32_t window, int32_t shape) {
  return int32_t(0.25 * window + 0.75 * shape);
}

}  // namespace

// Existing users go first because their depth histories were sized for the previous picture. If
// Make throws, the detector stays in the released state.
void UserDetector::Init(int width, int height, const UE_Config* config, float focalX, float focalY) {
  Release();
  geometry_ = DepthGeometry::Make(width, height, config, focalX, focalY, "UserDetector");
  motion_.Init(width, height, config);
  classifier_.Init(width, height, config, focalX, focalY);
  hands_.Init(width, height, config, focalX, focalY);
  frameCounter_ = 0;
}

void UserDetector::Release() {
  while (head_) RemoveUser(head_);
  userCount_ = 0;
  motion_.Free();
  classifier_.Release();
  geometry_ = DepthGeometry();  // a Run after Release is refused as before Init
}

// Keeps the geometry, so Run can follow directly. With the counter at 0 the next frame is a full
// match.
int UserDetector::Reset() {
  while (head_) RemoveUser(head_);
  userCount_ = 0;
  frameCounter_ = 0;
  return 0;
}

// User ids start at 2, so the labels -1, 0 and 1 give null here.
DetectedUser* UserDetector::FindUser(int32_t id) const {
  for (DetectedUser* u = head_; u; u = u->next)
    if (u->id == id) return u;
  return nullptr;
}

// Starting from 1 makes the first id 2, clear of the labels 0 and 1 that mean background and
// unexplained foreground. Listed ids 2 and 5 give 6; once the user with the largest id is removed,
// that id can be given out again.
DetectedUser& UserDetector::AddUser() {
  int32_t largest = 1;
  for (const DetectedUser* u = head_; u; u = u->next) largest = std::max(largest, u->id);
  // The unique_ptr holds the user until its depth history is set up, so an exception there leaks
  // nothing and leaves the list unchanged.
  auto fresh = std::make_unique<DetectedUser>();
  fresh->depthHistory.Init(geometry_.width, geometry_.height, geometry_.config);
  fresh->id = largest + 1;
  // One frame of grace: a new user whose blob is too small for UpdateUsers survives that frame and
  // is removed at the next miss.
  fresh->keepCounter = 1;
  fresh->seen = 1;
  fresh->isNew = 1;
  DetectedUser* u = fresh.release();  // the list owns it from here; RemoveUser frees it
  u->previous = tail_;
  if (tail_)
    tail_->next = u;
  else
    head_ = u;
  tail_ = u;
  ++userCount_;
  return *u;
}

// Unlinks the user and frees it on return, so u dangles afterwards. A caller walking the list has
// to read next beforehand.
void UserDetector::RemoveUser(DetectedUser* u) {
  std::unique_ptr<DetectedUser> owned(u);
  if (u->previous)
    u->previous->next = u->next;
  else
    head_ = u->next;
  if (u->next)
    u->next->previous = u->previous;
  else
    tail_ = u->previous;
  --userCount_;
  for (ExtremityTracker& t : u->trackers) t.Free();
  u->depthHistory.Free();
}

void UserDetector::CheckInputs(const DepthPlanes& planes, std::span<const int32_t> labels,
                               const DepthSegmentTable& segments, const DepthPixelHistory& pixelHistory) const {
  if (!geometry_.config) throw std::logic_error("UserDetector::Run before Init");
  const int w = geometry_.width, h = geometry_.height;
  CheckPlaneSize(planes.x.size(), w, h, kWho, "x plane");
  CheckPlaneSize(planes.y.size(), w, h, kWho, "y plane");
  CheckPlaneSize(planes.depth.size(), w, h, kWho, "depth plane");
  // The infrared plane may be empty when use_ir is off; UpdateTrackers then hands the trackers a
  // null pointer for it.
  if (geometry_.config->use_ir) CheckPlaneSize(planes.infrared.size(), w, h, kWho, "infrared plane");
  CheckPlaneSize(labels.size(), w, h, kWho, "label map");
  if (segments.Width() != w || segments.Height() != h)
    throw std::invalid_argument("UserDetector::Run: segment table of another size");
  if (pixelHistory.Width() != w || pixelHistory.Height() != h)
    throw std::invalid_argument("UserDetector::Run: pixel depth history of another size");
}

void UserDetector::Run(const DepthPlanes& planes, std::span<int32_t> labels, std::vector<userInfo>& output,
                       DepthSegmentTable& segments, DepthPixelHistory& pixelHistory) {
  // All sizes are checked before any user is touched, so a refused frame leaves the detector as it
  // was.
  CheckInputs(planes, labels, segments, pixelHistory);
  const FrameInputs in{&planes, labels, &segments, &pixelHistory};
  for (DetectedUser* u = head_; u; u = u->next) {
    // Per-frame state is cleared before matching: the flags describe this frame, and a shape or
    // search left from the last frame would pass for a fresh result in UpdateTrackers.
    u->seen = u->isNew = u->entered = 0;
    u->current = blob();
    u->shape = ShapeResult();
    u->search = ShapeSearch();
  }
  // The lower bound of 1 avoids a modulo by zero. An interval of 3 runs the full match on frames
  // 0, 3 and 6.
  const int interval = std::max(geometry_.config->segment_match_interval, 1);
  if (frameCounter_ % interval != 0) {
    // Between full matches segments follow the matcher's prediction; nothing is created.
    std::span<DepthSegment> records = segments.Segments();
    for (int32_t root : segments.Roots()) {
      const DepthSegment& s = records[root];
      if (s.label < 2) continue;
      // The label may name a user that has since been removed; such a segment is skipped.
      if (DetectedUser* u = FindUser(s.label)) AddSegment(*u, s);
    }
  } else {
    MatchSegments(in);
  }
  UpdateUsers(in, output);
  // Advanced after UpdateUsers, so the match interval and the reclassify interval are tested
  // against the same frame number.
  ++frameCounter_;
}

// Combines the sideways offset, converted from pixels at the user's depth, with the depth
// difference; the vertical offset is ignored. Example: 40 pixels at depth 2000 with focal length
// 500 is 160, and with a depth difference of 120 the distance is 200.
int32_t UserDetector::Distance(const DepthSegment& s, const DetectedUser& u) const {
  const int16_t userDepth = int16_t(u.smoothed.meanDepth);
  const int64_t dx = std::abs(int64_t(s.stats.mean0) - u.smoothed.mean0);
  const float lateralMm = float(dx * userDepth) / geometry_.focalX;
  // The clamp keeps the float inside the int32_t range, since converting a larger one would be
  // undefined.
  const int64_t lateral = int16_t(int32_t(std::clamp(lateralMm, -2.0e9f, 2.0e9f)));
  const int64_t dz = std::abs(int64_t(s.stats.meanDepth) - u.smoothed.meanDepth);
  // 64-bit squares: depth differences past 46 m would wrap in 32 bits.
  return int32_t(std::sqrt(float(lateral * lateral + dz * dz)));
}

// Returns the first fitting user in list order, not the nearest one. kBox wants the whole segment
// inside the smoothed box and in front of its farthest depth; kCentre looks only at the mean
// column and mean depth, so height in the picture does not count.
DetectedUser* UserDetector::FindUserFor(const DepthSegment& s, FindMode mode) const {
  const blob& b = s.stats;
  for (DetectedUser* u = head_; u; u = u->next) {
    // A user created earlier in this frame is not established: its smoothed blob has not been
    // filled yet and cannot be compared with.
    if (u->id == s.label || !u->established) continue;
    const blob& m = u->smoothed;
    const bool placed = mode == FindMode::kBox
                            ? b.left >= m.left && b.right <= m.right && b.top >= m.top && b.bottom <= m.bottom &&
                                  b.maxDepth < m.maxDepth
                            : b.mean0 >= m.left && b.mean0 <= m.right && b.meanDepth <= m.maxDepth;
    if (!placed) continue;
    // A moving segment needs no distance test once it is placed; a still one must also be close to
    // the user.
    if (s.moving || Distance(s, *u) < geometry_.config->user_match_distance) return u;
  }
  return nullptr;
}

// Turns a segment into a new user if it is near enough and the classifier finds a head. On failure
// neither the segment nor the list changes, so the caller decides what label remains.
bool UserDetector::TryCreateUser(const FrameInputs& in, int32_t root, DepthSegment& s) {
  if (s.stats.meanDepth >= geometry_.config->user_max_depth) return false;
  // In the segment map pixels carry their root, not a label, so the root is the value to look for.
  // The search details are not needed here, hence the null.
  const ShapeResult shape = classifier_.Classify(in.segments->SegmentMap(), root, s.stats, nullptr);
  if (!shape.headFound) return false;
  DetectedUser& u = AddUser();
  u.current = s.stats;
  u.shape = shape;
  s.label = u.id;
  return true;
}

// The plane and value together pick the pixels: the segment map with a root while matching, or the
// label map with a user id once the labels are rewritten.
void UserDetector::ClearPixelHistoryNear(const FrameInputs& in, std::span<const int32_t> plane, int32_t value,
                                         const blob& box) {
  // The box's last row and column are not visited; the window is clipped to the picture.
  const int r0 = std::max(box.top, 0), r1 = std::min(box.bottom, geometry_.height);
  const int c0 = std::max(box.left, 0), c1 = std::min(box.right, geometry_.width);
  if (r0 >= r1 || c0 >= c1) return;
  in.pixelHistory->ClearNearLabel(DepthMat(*in.planes, geometry_.width, geometry_.height), plane, value, r0, r1, c0,
                                  c1);
}

// The segment may already bear its new label; its pixels are still found because the segment map
// holds the root. Later segments of the same frame are measured against the reduced smoothed blob.
void UserDetector::GiveUp(const FrameInputs& in, DetectedUser& from, int32_t root, const DepthSegment& s) {
  from.depthHistory.ClearAround(*in.planes, in.segments->SegmentMap(), root, s.stats.top, s.stats.bottom,
                                s.stats.left, s.stats.right);
  RemoveFromBlob(from.smoothed, s.stats);
}

void UserDetector::MatchPredicted(const FrameInputs& in, int32_t root, DepthSegment& s) {
  DetectedUser* predicted = FindUser(s.label);
  if (!predicted) return;  // a label naming no listed user is left alone
  const UE_Config& cfg = *geometry_.config;
  // Too far from the predicted user: the segment goes to another user, then to a new one, and
  // failing both becomes unexplained foreground. The predicted user gives it up in each of these
  // cases.
  if (Distance(s, *predicted) > cfg.user_max_jump) {
    if (DetectedUser* u = FindUserFor(s, FindMode::kCentre)) {
      s.label = u->id;
      AddSegment(*u, s);
    } else if (!TryCreateUser(in, root, s)) {
      s.label = 1;
    }
    GiveUp(in, *predicted, root, s);
    return;
  }
  // Even within the allowed jump, the first other established user closer than user_match_distance
  // takes the segment, without comparing that distance with the predicted user's.
  for (DetectedUser* u = head_; u; u = u->next) {
    if (u->id == predicted->id || !u->established) continue;
    if (Distance(s, *u) < cfg.user_match_distance) {
      s.label = u->id;
      AddSegment(*u, s);
      GiveUp(in, *predicted, root, s);
      return;
    }
  }
  AddSegment(*predicted, s);
}

// Decides each root segment by its incoming label and records the decision in the segment, while
// the pixel labels stay untouched until the end.
void UserDetector::MatchSegments(const FrameInputs& in) {
  DepthSegmentTable& table = *in.segments;
  motion_.Update(*in.planes, table);
  std::span<DepthSegment> records = table.Segments();
  const std::span<const int32_t> segmentMap = table.SegmentMap();
  for (int32_t root : table.Roots()) {
    DepthSegment& s = records[root];
    // A segment labelled background that lies within a user's box is taken back into that user.
    // The background memory near it is cleared as well, as those pixels would otherwise go on
    // matching the background.
    if (s.label == 0) {
      if (DetectedUser* u = FindUserFor(s, FindMode::kBox)) {
        s.label = u->id;
        AddSegment(*u, s);
        ClearPixelHistoryNear(in, segmentMap, root, s.stats);
      } else if (s.moving) {
        // The result is ignored on purpose: if no person is found the segment stays background.
        TryCreateUser(in, root, s);
      }
    } else if (s.label == 1) {
      if (s.small) continue;
      if (DetectedUser* u = FindUserFor(s, FindMode::kCentre)) {
        s.label = u->id;
        AddSegment(*u, s);
      } else {
        TryCreateUser(in, root, s);
      }
    } else if (s.label >= 2) {
      MatchPredicted(in, root, s);
    }
  }
  // Runs after all segments are decided, so pixels get the final labels. Each map entry is used as
  // an index into the records: a pixel whose entry is 517 takes records[517].label.
  for (size_t i = 0; i < in.labels.size(); ++i) in.labels[i] = records[segmentMap[i]].label;
}

void UserDetector::UpdateUsers(const FrameInputs& in, std::vector<userInfo>& output) {
  const UE_Config& cfg = *geometry_.config;
  output.clear();
  DetectedUser* next = nullptr;
  for (DetectedUser* u = head_; u; u = next) {
    // Read before the body runs, because RemoveUser may free u.
    next = u->next;
    u->depthHistory.Update(*in.planes, in.labels, u->id);
    // An unseen or too small user is kept for a while without being reported. With
    // user_keep_frames at 10, ten misses count down to 0 and the eleventh removes it; a good frame
    // restores the full count.
    if (!(u->seen && u->current.pixelCount > cfg.user_min_pixels)) {
      if (u->keepCounter > 0)
        --u->keepCounter;
      else
        RemoveUser(u);
      continue;
    }
    u->keepCounter = cfg.user_keep_frames;
    if (u->armed) {
      // Against the smoothed blob of the previous frame, before this frame's blend.
      const uint8_t wasInside = u->inside;
      u->inside = u->smoothed.meanDepth < u->gateDepth;
      // Set only on the step from outside to inside, so a user that stays within the gate is not
      // reported as entering again.
      if (!wasInside && u->inside) u->entered = 1;
    } else {
      u->inside = 0;
    }
    u->current.UpdateDerived();
    if (u->established) {
      // Measured before Blend pulls the smoothed blob toward the current one, which would shorten
      // the motion. The limits keep a jump in the blob from becoming a large predicted shift.
      u->motionX = Limit(u->current.mean0 - u->smoothed.mean0, cfg.user_max_motion_x);
      u->motionY = Limit(u->current.mean1 - u->smoothed.mean1, cfg.user_max_motion_y);
      u->motionZ = Limit(u->current.meanDepth - u->smoothed.meanDepth, cfg.user_max_motion_z);
      blob::Blend(u->smoothed, u->current);
      if (frameCounter_ % std::max(cfg.reclassify_interval, 1) == 0) Reclassify(in, *u);
    } else {
      // The first frame with enough pixels has nothing to blend with, so the current blob is taken
      // whole and the background memory around the user is cleared.
      u->smoothed = u->current;
      ClearPixelHistoryNear(in, in.labels, u->id, u->smoothed);
      u->established = 1;
      if (!cfg.gesture_arming) {
        // Without gesture arming the user is armed at once, with the general depth limit as its
        // gate. A user that starts inside gets no entered flag.
        u->gateDepth = int16_t(cfg.user_max_depth);
        u->armed = 1;
        u->inside = u->smoothed.meanDepth < u->gateDepth;
      }
    }
    // The gesture check reads the windows the trackers have just refreshed. A user armed here
    // still has inside at 0, so it can appear in the output from the next frame; one disarmed here
    // is left out at once.
    UpdateTrackers(in, *u);
    CheckGesture(*u);
    if (u->armed && u->inside) {
      userInfo info;
      info.id = u->id;
      info.body = u->smoothed;
      std::copy(std::begin(u->windows), std::end(u->windows), info.windows);
      std::copy(std::begin(u->windowValid), std::end(u->windowValid), info.windowValid);
      info.isNew = u->isNew;
      info.entered = u->entered;
      output.push_back(info);
    }
  }
}

void UserDetector::Reclassify(const FrameInputs& in, DetectedUser& u) {
  const UE_Config& cfg = *geometry_.config;
  // The costlier hand search runs only if the configuration asks for it or a gesture could change
  // this user's armed state.
  const bool hands = cfg.reclassify_with_extremities || (cfg.gesture_arming && !u.armed) ||
                     (cfg.gesture_disarming && u.armed);
  u.shape = hands ? classifier_.ClassifyWithHands(*in.planes, in.labels, u.id, u.current, &u.search)
                  : classifier_.Classify(in.labels, u.id, u.current, &u.search);
}

void UserDetector::UpdateTrackers(const FrameInputs& in, DetectedUser& u) {
  const int w = geometry_.width, h = geometry_.height;
  ModelPlanes planes;
  planes.plane[0] = in.planes->x.data();
  planes.plane[1] = in.planes->y.data();
  planes.plane[2] = in.planes->depth.data();
  planes.plane[3] = in.planes->infrared.empty() ? nullptr : in.planes->infrared.data();
  planes.width = w;
  planes.height = h;
  const bool useIr = geometry_.config->use_ir;
  for (int k = 0; k < 3; ++k) {
    ExtremityTracker& t = u.trackers[k];
    ExtremityBox& box = u.ShapeBox(k);
    bool& found = u.ShapeFound(k);
    // A box found by the classifier in this frame overrides tracking: both models and the tracker
    // are rebuilt from it, so drift does not build up.
    if (found) {
      t.Free();
      try {
        t.reference = MakeWindowModel(useIr, w, h, box.top, box.bottom, box.left, box.right);
        t.candidate = MakeWindowModel(useIr, w, h, box.top, box.bottom, box.left, box.right);
        t.tracker = std::make_unique<MeanShift>(planes, t.reference.get(), t.candidate.get(), w, h, box.top,
                                                box.bottom, box.left, box.right);
        t.valid = 1;
      } catch (const std::invalid_argument&) {
        // A box too thin for a mean-shift window: the extremity stays found, untracked.
        t.Free();
      }
    } else if (t.valid) {
      // Without a fresh box the mean-shift tracker moves the old one, and the box is rebuilt
      // around the new centre. Centre 100 and width 15 give columns 93 to 107.
      t.tracker->Track(planes, t.reference.get(), t.candidate.get());
      box.centerX = t.tracker->Cx();
      box.centerY = t.tracker->Cy();
      box.width = t.tracker->WindowWidth();
      box.height = t.tracker->WindowHeight();
      box.left = box.centerX - box.width / 2;
      box.right = box.centerX + box.width / 2;
      box.top = box.centerY - box.height / 2;
      box.bottom = box.centerY + box.height / 2;
      // A tracked window is kept only while at least one pixel in it, clipped to the picture,
      // carries this user's id.
      bool holds = false;
      for (int y = std::max(box.top, 0); y < std::min(box.bottom, h) && !holds; ++y)
        for (int x = std::max(box.left, 0); x < std::min(box.right, w); ++x)
          if (in.labels[size_t(y) * size_t(w) + size_t(x)] == u.id) {
            holds = true;
            break;
          }
      // On a frame where the shape search succeeded, a tracked extremity other than the first is
      // dropped if its centre has slid onto the body or the head.
      if (holds && k > 0 && u.search.valid)
        holds = !u.search.InBody(box.centerX, box.centerY) && !u.search.InHead(box.centerX, box.centerY);
      if (!holds) t.Free();
      // found is a reference, so this also updates the user's shape result.
      found = holds;
    }
    ExtremityBox& window = u.windows[k];
    // Losing the extremity clears its window, so that the next find starts from the new box rather
    // than blending with an old position.
    if (!found) {
      window = ExtremityBox();
      u.windowValid[k] = false;
    } else if (u.windowValid[k]) {
      window = {Mix(window.top, box.top),         Mix(window.bottom, box.bottom), Mix(window.right, box.right),
                Mix(window.left, box.left),       Mix(window.centerX, box.centerX), Mix(window.centerY, box.centerY),
                Mix(window.width, box.width),     Mix(window.height, box.height)};
    } else {
      window = box;
      u.windowValid[k] = true;
    }
  }
}

// An unarmed user can only be armed and an armed one only disarmed, so one call makes at most one
// change. When neither gesture applies, the hand analysis is not run.
void UserDetector::CheckGesture(DetectedUser& u) {
  const UE_Config& cfg = *geometry_.config;
  const bool arming = cfg.gesture_arming && !u.armed;
  const bool disarming = !arming && cfg.gesture_disarming && u.armed;
  if (!arming && !disarming) return;
  const int32_t result = int32_t(hands_.Check(u.windows, u.windowValid, u.firstHandTrack, u.secondHandTrack, u.smoothed));
  if (arming) {
    if (result != cfg.gesture_arm_result) return;
    u.armed = 1;
    // The gate either stays just behind where the user stood when arming, or is the general limit.
    // A smoothed depth of 1800 with a margin of 300 puts it at 2100.
    u.gateDepth = int16_t(cfg.gate_follows_user ? u.smoothed.meanDepth + cfg.gate_margin : cfg.user_max_depth);
  } else if (result == cfg.gesture_disarm_result) {
    u.armed = 0;
  }
}
