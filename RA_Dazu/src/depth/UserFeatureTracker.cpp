// UserFeatureTracker: candidate checks, user creation, ageing, head redetection, the head-box and
// point-filter paths, the face trackers and the head gap merge.
#include "depth/UserFeatureTracker.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/DepthConnectedComponent.h"
#include "depth/KFPoint.h"
#include "depth/UserTrack.h"
#include "head/FaceClassifier.h"
#include "head/FaceTracker.h"
#include "head/FeatureDetection.h"
#include "head/FeatureDetectionColor.h"
#include "ue/ParamReaders.h"
#include "users/BlobSums.h"
#include "users/UserInformation.h"

namespace {

// Advances the set of tracked users by one depth frame. Candidate components of plausible size
// with a head, or with a face on the point path, become users, and their ids reach the label plane
// when it is rewritten from the component labels. Users with enough pixels are then measured, and
// the box path or the point path turns this step's feature into the smoothed tracked_feature,
// which the face trackers and the gap merge read afterwards. Creation therefore has to precede
// relabelling, and the merge has to follow the head updates.
void Empty(FeatureRecord& f) {
  f.found = false;
  f.box = FeatureBox::Empty();
}

void SetBounds(FeatureBox& b, int top, int bottom, int right, int left) {
  b.top = top;
  b.bottom = bottom;
  b.right = right;
  b.left = left;
}

// Three quarters of the new bound and a quarter of the previous one, truncated.
int32_t BlendBound(int32_t incoming, int32_t previous) {
  // For example, 100 after 60 gives 75 + 15 = 90. Truncation swallows a rise of one pixel (101
  // after 100 gives 100.75, so 100) but lets a fall of one pixel through (99 after 100 gives
  // 99.25, so 99).
  return static_cast<int32_t>(0.75f * static_cast<float>(incoming) + 0.25f * static_cast<float>(previous));
}

cv::Point Centre(const FeatureBox& b) { return {(b.left + b.right) / 2, (b.top + b.bottom) / 2}; }

// The Mat is a header over the labeller's own buffer, not a copy, so it must not outlive that
// buffer.
cv::Mat WrapIndex(DepthConnectedComponent& labeller) {
  return cv::Mat(labeller.Height(), labeller.Width(), CV_32SC1, labeller.ComponentIndex().data());
}

}  // namespace

UserFeatureTracker::UserFeatureTracker(const vmo::SetupInfo& setup, const ParamMap& params)
    : UserFeatureTracker(setup, params, nullptr) {}

UserFeatureTracker::UserFeatureTracker(const vmo::SetupInfo& setup, const ParamMap& params,
                                       std::unique_ptr<FaceClassifier> classifier) {
  // Parameters come first, so a missing key or a zero rate throws before either detector is built.
  ReadParams(params);
  params_ = params;
  setup_ = setup;
  width_ = setup.depthWidth;
  height_ = setup.depthHeight;
  area_ = static_cast<int32_t>(int64_t(width_) * height_);
  colourWidth_ = setup.colorWidth;
  colourHeight_ = setup.colorHeight;
  colourArea_ = static_cast<int32_t>(int64_t(colourWidth_) * colourHeight_);
  colourFx_ = setup.colorFx;
  colourFy_ = setup.colorFy;
  headDetector_ = std::make_unique<FeatureDetection>(setup, params);
  faceDetector_ = classifier ? std::make_unique<FeatureDetectionColor>(setup, params, std::move(classifier))
                             : std::make_unique<FeatureDetectionColor>(setup, params);
  mask_.create(std::max(height_, 1), std::max(width_, 1), CV_8UC1);
  frameCount_ = 0;
}

UserFeatureTracker::~UserFeatureTracker() = default;

void UserFeatureTracker::ReadParams(const ParamMap& params) {
  enableFaceDetection_ = RequireBoolParam(params, "enable_face_detection");
  enableFaceTracker_ = RequireBoolParam(params, "enable_face_tracker");
  checkUserThres_ = RequireIntParam(params, "check_user_thres");
  kalmanFilterPoint_ = RequireBoolParam(params, "enable_kalman_filter_point");
  userMaxAge_ = RequireIntParam(params, "user_max_age");
  userMinSize_ = RequireIntParam(params, "user_min_size");
  colourDetectionRate_ = RequireIntParam(params, "features_color_detection_rate");
  // The rate divides the step count.
  if (colourDetectionRate_ == 0)
    throw std::invalid_argument("UserFeatureTracker: features_color_detection_rate must not be 0");
  mergeDisconnectedHead_ = RequireBoolParam(params, "merge_disconnected_head_components");
  mergeExtendedHeightMm_ = RequireIntParam(params, "merge_cc_extended_height_in_mm");
  ccMaxZDifference_ = RequireIntParam(params, "cc_max_z_difference");
  userMinWidthMm_ = RequireIntParam(params, "features_user_min_width");
  userMinHeightMm_ = RequireIntParam(params, "features_user_min_height");
  userMaxDepth_ = RequireShortParam(params, "features_user_max_depth");
  checkDepthVariance_ = RequireBoolParam(params, "check_user_depth_variance");
  headCheckTexture_ = RequireBoolParam(params, "features_head_check_texture_enable");
}

bool UserFeatureTracker::FaceDetectionDue() const {
  // frameCount_ rises only at the end of Step, so each candidate and user of one step gets the
  // same answer. With a rate of 3, steps 0, 3 and 6 are due.
  return enableFaceDetection_ && frameCount_ % colourDetectionRate_ == 0;
}

bool UserFeatureTracker::InImage(const FeatureBox& b) const {
  // right and bottom are exclusive, so a box may end exactly at width_ or height_; an empty box
  // fails.
  return b.left < b.right && b.top < b.bottom && b.left >= 0 && b.top >= 0 && b.right <= width_ &&
         b.bottom <= height_ && b.left < width_ && b.top < height_;
}

void UserFeatureTracker::Step(const cv::Mat& depth, cv::Mat& labels, int frameMode, std::list<UserTrack>& users,
                              const std::vector<int32_t>& candidates, DepthConnectedComponent& labeller,
                              const cv::Mat& colour) {
  const cv::Mat componentIndex = WrapIndex(labeller);

  greyBuilt_ = false;
  if (!colour.empty() && (enableFaceDetection_ || headCheckTexture_)) {
    cv::cvtColor(colour, grey_, cv::COLOR_BGR2GRAY);
    greyBuilt_ = true;
  }

  // This has to run before the relabelling below: a new user's id is written to its component, and
  // the loop copies it to the pixels, so UpdateHistory already finds them in this step.
  for (int32_t c : candidates) TryCreateUser(c, depth, componentIndex, labeller, users);

  const std::span<const DepthComponent> components = labeller.Components();
  const int32_t* index = labeller.ComponentIndex().data();
  for (int y = 0; y < height_; ++y) {
    int32_t* l = labels.ptr<int32_t>(y);
    const int32_t* i = index + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) l[x] = components[i[x]].label;
  }

  for (auto it = users.begin(); it != users.end();) {
    UserTrack& u = *it;
    // Runs for unseen users too, so that their remembered pixels still lose confidence.
    u.UpdateHistory(depth, labels);
    if (!u.seen || u.blob.pixelCount <= userMinSize_) {
      --u.age;
      u.active = false;
    } else {
      u.UpdateMotion();
      // A new user is skipped because TryCreateUser has already run the detectors on this frame.
      if (!u.is_new) RedetectFeatures(u, frameMode, depth, labels);
      if (kalmanFilterPoint_) {
        UpdateHeadPoint(u, depth, colour, labels);
      } else {
        UpdateHeadBox(u, depth, colour, labels);
      }
      if (u.confirmed) {
        u.UpdateActive();
      } else {
        u.active = false;
      }
    }
    // Age 0 still survives. A user that starts at 5 and loses one per step is erased on the sixth
    // loss.
    it = u.age < 0 ? users.erase(it) : std::next(it);
  }

  // The face tracker reads the colour picture; without one there is nothing to follow.
  if (enableFaceTracker_ && !colour.empty()) {
    for (UserTrack& u : users) {
      if (!u.face_tracker) continue;
      TrackBox box{0, 0, 0, 0};
      if (u.tracked_feature.IsValid()) {
        const FeatureBox& f = u.tracked_feature.box;
        box = TrackBox{f.top, f.bottom, f.right, f.left};
      }
      u.face_tracker->Track(colour, labels, box);
    }
  }

  if (mergeDisconnectedHead_) MergeDisconnectedHead(users, depth, labels, labeller);
  ++frameCount_;
}

// map and value belong together: the component index with a component id for a candidate, the
// label plane with a user id for a tracked user. The cheap size and extent tests on the blob come
// first; the pixels are read only when the extent is too large and the variance check is on.
bool UserFeatureTracker::CheckUserCandidate(const blob& b, int32_t value, const cv::Mat& depth, const cv::Mat& map) {
  // Size in millimetres is pixels times depth over focal length: 100 pixels at 2000 mm with a
  // focal length of 500 make 400 mm.
  const int32_t z = b.meanDepth;
  // Wide, far blobs pass 32767 mm, so the width stays in 32 bits.
  const int32_t widthMm =
      static_cast<int32_t>(static_cast<float>(int64_t(z) * (b.right - b.left)) / colourFx_);
  const int32_t heightMm =
      static_cast<int32_t>(static_cast<float>(int64_t(z) * (b.bottom - b.top)) / colourFy_);
  if (widthMm < userMinWidthMm_ || heightMm < userMinHeightMm_) return false;
  if (b.maxDepth - b.minDepth <= userMaxDepth_) return true;
  if (!checkDepthVariance_) return false;

  // The blob's box is clipped because taking a view outside a Mat throws.
  const int left = std::clamp(b.left, 0, width_), right = std::clamp(b.right, 0, width_);
  const int top = std::clamp(b.top, 0, height_), bottom = std::clamp(b.bottom, 0, height_);
  if (left >= right || top >= bottom) return false;
  const cv::Rect box(left, top, right - left, bottom - top);
  cv::Mat mask = mask_(box);
  cv::compare(map(box), cv::Scalar(value), mask, cv::CMP_EQ);
  if (cv::countNonZero(mask) == 0) return false;
  cv::Scalar mean, stddev;
  cv::meanStdDev(depth(box), mean, stddev, mask);
  const double m = mean[0], s = stddev[0];
  // Outliers are cut off before the extent is tested again. With depths from 1500 to 2300, mean
  // 2000 and deviation 50, the range shrinks to 1900..2100, so a limit of 500 that the full 800
  // exceeded is now met.
  const int16_t high = std::min<int16_t>(b.maxDepth, static_cast<int16_t>(m + 2 * s));
  const int16_t low = std::max<int16_t>(b.minDepth, static_cast<int16_t>(m - 2 * s));
  return high - low <= userMaxDepth_;
}

void UserFeatureTracker::TryCreateUser(int32_t component, const cv::Mat& depth, const cv::Mat& componentIndex,
                                       DepthConnectedComponent& labeller, std::list<UserTrack>& users) {
  DepthComponent& c = labeller.Components()[component];
  const blob& b = c.stats;
  bool head = false, face = false;
  FeatureRecord headRecord, faceRecord;
  BodyGeometry headBlob;
  bool headBlobFound = false;
  if (b.meanDepth < checkUserThres_ && CheckUserCandidate(b, component, depth, componentIndex)) {
    head = headDetector_->FindHead(depth, 0, componentIndex, component, b, headRecord, &headBlob, &headBlobFound);
    if (greyBuilt_ && FaceDetectionDue())
      face = faceDetector_->DetectFace(grey_, componentIndex, component, b, faceRecord);
  }
  // A face alone is enough only on the point path, since the box path takes its later detections
  // from depth_head alone.
  if (head || (face && kalmanFilterPoint_)) {
    UserTrack& u = AppendUserTrack(setup_, params_, users);
    u.depth_head = headRecord;
    u.colour_face = faceRecord;
    u.feature = head ? headRecord : faceRecord;
    u.head_blob = headBlob;
    u.head_blob_found = headBlobFound;
    u.blob = b;
    c.label = u.id;
  } else if (c.label > 0) {
    // A rejected candidate with a positive label gets 4, one of the labels MergeDisconnectedHead
    // may still join to a user.
    c.label = 4;
  }
}

void UserFeatureTracker::RedetectFeatures(UserTrack& u, int frameMode, const cv::Mat& depth, const cv::Mat& labels) {
  // Both records are cleared before the size check, so an early return leaves no detection from
  // the previous step behind; BeginFrame does not clear them.
  u.depth_head = FeatureRecord();
  u.colour_face = FeatureRecord();
  if (!CheckUserCandidate(u.blob, u.id, depth, labels)) return;
  headDetector_->FindHead(depth, frameMode, labels, u.id, u.blob, u.depth_head, &u.head_blob, &u.head_blob_found);
  // Without a picture in this step the grey image would be an earlier frame's.
  if (greyBuilt_ && FaceDetectionDue()) {
    u.colour_face = FeatureRecord();
    faceDetector_->DetectFace(grey_, labels, u.id, u.blob, u.colour_face);
  }
}

// The order is predict, pick a measurement, update, then blend into tracked_feature. A user on
// this path is confirmed at once and gets its full age back each time it arrives here.
void UserFeatureTracker::UpdateHeadBox(UserTrack& u, const cv::Mat& depth, const cv::Mat& colour,
                                       const cv::Mat& labels) {
  u.age = userMaxAge_;
  u.confirmed = true;
  bool measured;
  if (u.is_new) {
    u.InitHeadFilter();
    measured = true;
  } else {
    u.feature = u.depth_head;
    measured = u.depth_head.IsValid();
  }
  u.PredictHead();
  bool update = false;
  if (!colour.empty()) {
    // The depth head is preferred. If it is absent or the filter rejects it, the head tracker
    // overwrites u.feature with its own result, which has to pass the filter as well. Without a
    // colour picture, update stays false.
    if (measured && u.CheckHeadFilter(true)) {
      u.StartHeadTracker(depth, colour, labels);
      update = true;
    } else if (u.TrackHead(depth, colour, labels)) {
      update = u.CheckHeadFilter(false);
    }
  }
  const bool ok = u.UpdateHeadFilter(update);
  if (!ok || !u.feature.IsValid()) {
    Empty(u.tracked_feature);
    u.ResetHeadFilter();
  } else {
    const FeatureBox& f = u.feature.box;
    if (!u.tracked_feature.IsValid()) {
      u.tracked_feature.box = f;
      u.tracked_feature.found = true;
    } else {
      // Starting from a copy keeps the box fields SetBounds does not touch, such as near and far.
      // If the blend leaves the image, the previous box stays.
      FeatureBox blended = u.tracked_feature.box;
      const FeatureBox& t = u.tracked_feature.box;
      SetBounds(blended, BlendBound(f.top, t.top), BlendBound(f.bottom, t.bottom), BlendBound(f.right, t.right),
                BlendBound(f.left, t.left));
      if (InImage(blended)) u.tracked_feature.box = blended;
    }
    // The box can be valid while the filter is not started, because UpdateHeadFilter falls back to
    // the feature's own validity; the filter then starts from this box.
    if (!u.IsHeadFilterStarted()) u.InitHeadFilter();
  }
  u.ResetHeadFilterIfLost();
}

// The filter is corrected with centres only, while the box size comes from this step's detections
// or from the head tracker. A new user just starts the filter and gets no tracked box until a
// later step.
void UserFeatureTracker::UpdateHeadPoint(UserTrack& u, const cv::Mat& depth, const cv::Mat& colour,
                                         const cv::Mat& labels) {
  if (u.is_new) {
    u.age = userMaxAge_;
    u.InitPointFilter();
    Empty(u.tracked_feature);
    u.confirmed = false;
    return;
  }
  auto fail = [&] {
    Empty(u.tracked_feature);
    // Until it is confirmed, a user pays one year of age per failed step, so one whose filter does
    // not settle is erased by Step. A confirmed user loses its box here but no age.
    if (!u.confirmed) --u.age;
  };
  const bool hasHead = u.depth_head.IsValid(), hasFace = u.colour_face.IsValid();
  const FeatureBox& h = u.depth_head.box;
  const FeatureBox& f = u.colour_face.box;
  u.kf_point->Predict();
  cv::Point p(0, 0);
  if (hasHead) {
    p = Centre(h);
    u.kf_point->Correct(p);
  }
  if (hasFace) {
    p = Centre(f);
    u.kf_point->Correct(p);
  }
  bool trackerCorrected = false;
  // The head tracker is a fallback for confirmed users with neither detection, and it needs a
  // model that StartHeadTracker built earlier.
  if (!hasHead && !hasFace && u.confirmed && !colour.empty() && u.TrackHead(depth, colour, labels)) {
    p = Centre(u.feature.box);
    u.kf_point->Correct(p);
    trackerCorrected = true;
  }
  if (!u.kf_point->IsSettled()) return fail();

  int hh, hw;
  if (hasHead && hasFace) {
    // A quarter of the sum is half of the average: heights 40 and 60 give 25, half of 50.
    hh = ((h.bottom - h.top) + (f.bottom - f.top)) / 4;
    hw = ((h.right - h.left) + (f.right - f.left)) / 4;
  } else if (hasHead || hasFace) {
    const FeatureBox& one = hasHead ? h : f;
    hh = (one.bottom - one.top) / 2;
    hw = (one.right - one.left) / 2;
  } else if (trackerCorrected) {
    hh = (u.feature.box.bottom - u.feature.box.top) / 2;
    hw = (u.feature.box.right - u.feature.box.left) / 2;
  } else {
    return fail();
  }
  FeatureBox box;
  SetBounds(box, std::max(0, p.y - hh), std::min(height_ - 1, p.y + hh), std::min(width_ - 1, p.x + hw),
            std::max(0, p.x - hw));

  if (hasHead || hasFace) {
    // The feature must be filled before StartHeadTracker, which builds its model from it.
    SetBounds(u.feature.box, box.top, box.bottom, box.right, box.left);
    u.feature.found = true;
    if (!colour.empty()) u.StartHeadTracker(depth, colour, labels);
    // A head one pixel high gives hh = 0, so top equals bottom and the step fails.
    if (box.bottom <= box.top) return fail();
  }
  if (box.left < box.right && box.bottom <= height_ && box.right <= width_ && box.left < width_ && box.top < height_) {
    // fail() leaves this flag set, so from here on the user may use the head tracker fallback.
    u.confirmed = true;
    SetBounds(u.feature.box, box.top, box.bottom, box.right, box.left);
    u.feature.found = true;
    if (u.tracked_feature.IsValid()) {
      FeatureBox blended = u.tracked_feature.box;
      const FeatureBox& t = u.tracked_feature.box;
      SetBounds(blended, BlendBound(box.top, t.top), BlendBound(box.bottom, t.bottom),
                BlendBound(box.right, t.right), BlendBound(box.left, t.left));
      if (InImage(blended)) u.tracked_feature.box = blended;
    } else {
      SetBounds(u.tracked_feature.box, box.top, box.bottom, box.right, box.left);
    }
    u.tracked_feature.found = true;
    return;
  }
  fail();
}

// Looks in a window around and above the head box for the one component that best continues the
// user, bridges the gap column by column and then raises the top of the box. Users are handled in
// list order, and each sees what the earlier ones changed.
void UserFeatureTracker::MergeDisconnectedHead(std::list<UserTrack>& users, const cv::Mat& depth, cv::Mat& labels,
                                               DepthConnectedComponent& labeller) {
  const std::span<DepthComponent> components = labeller.Components();
  const std::span<const int32_t> roots = labeller.Roots();
  int32_t* index = labeller.ComponentIndex().data();
  for (UserTrack& u : users) {
    if (!u.tracked_feature.IsValid()) continue;
    const int32_t z = u.smoothed.meanDepth;
    if (z <= 0) continue;  // no depth to size the search by
    FeatureBox& t = u.tracked_feature.box;
    // The extended height is turned into pixels at the user's depth: 400 mm with a focal length of
    // 500 at 2000 mm is 100 pixels. A box 60 pixels high then has a gap of 40, and the window
    // starts 40 rows above its top.
    const int32_t extended =
        static_cast<int32_t>(static_cast<float>(mergeExtendedHeightMm_) * colourFy_ / static_cast<float>(z));
    const int32_t gap = extended - (t.bottom - t.top);
    if (gap <= 0) continue;
    const int y0 = std::max(0, t.top - gap);
    const int y1 = std::min(t.bottom, height_);
    const int x0 = std::max(0, t.left), x1 = std::min(t.right, width_);
    if (y0 >= y1 || x0 >= x1) continue;
    const int64_t windowArea = int64_t(y1 - y0) * (x1 - x0);

    int32_t best = -1, bestCount = 0;
    for (int32_t r : roots) {
      const DepthComponent& c = components[r];
      const blob& b = c.stats;
      // The component's centre must lie in the window and its label must be this user's own, 3 or
      // 4. The largest one smaller than the window wins, and on a tie the first root stays.
      if (b.mean0 < x0 || b.mean0 >= x1 || b.mean1 < y0 || b.mean1 >= y1) continue;
      if (c.label != u.id && c.label != 3 && c.label != 4) continue;
      if (b.pixelCount <= bestCount || b.pixelCount >= windowArea) continue;
      if (std::abs(b.meanDepth - z) >= ccMaxZDifference_) continue;
      best = r;
      bestCount = b.pixelCount;
    }

    if (best >= 0) {
      DepthComponent& c = components[best];
      // With this label the component no longer qualifies for the users that follow.
      c.label = u.id;
      for (int x = x0; x < x1; ++x) {
        int leave = -1, reach = -1;
        // leave is the first row below the component and reach the first later row where the
        // user's pixels begin. With the component in rows 10 to 14 and the user from row 18, leave
        // is 15 and reach is 18, so rows 15 to 17 are filled. A column lacking either end is left
        // alone.
        for (int y = y0 + 1; y < y1; ++y) {
          const size_t p = size_t(y) * width_ + x;
          if (leave < 0) {
            if (index[p - width_] == best && index[p] != best) leave = y;
          } else if (labels.ptr<int32_t>(y - 1)[x] != u.id && labels.ptr<int32_t>(y)[x] == u.id) {
            reach = y;
            break;
          }
        }
        if (leave < 0 || reach < 0) continue;
        for (int y = leave; y < reach; ++y) {
          int32_t& l = labels.ptr<int32_t>(y)[x];
          // Labels from 5 up are user ids, so pixels a user already holds are not overwritten.
          if (l >= 5) continue;
          index[size_t(y) * width_ + x] = best;
          l = u.id;
          // The gap takes the user's depth so the later stages see one surface.
          const_cast<int16_t*>(depth.ptr<int16_t>(y))[x] = static_cast<int16_t>(z);
        }
      }
      AddBlob(u.smoothed, c.stats);  // means and centres stay
    }

    // This runs even when nothing was merged, so the box can also grow to the user's own highest
    // pixel in the window. The top only ever moves up.
    int highest = -1;
    for (int y = y0; y < y1 && highest < 0; ++y) {
      const int32_t* l = labels.ptr<int32_t>(y);
      for (int x = x0; x < x1; ++x)
        if (l[x] == u.id) {
          highest = y;
          break;
        }
    }
    FeatureBox moved = t;
    if (highest >= 0) moved.top = std::min(moved.top, highest);
    if (InImage(moved)) {
      t = moved;
      u.tracked_feature.found = true;
    }
  }
}
