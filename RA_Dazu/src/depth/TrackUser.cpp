// TrackUser: warped users, labelling, moving components, match/split/attach, user update with
// single-user mode and picks, uncertain users and region absorption.
#include "depth/TrackUser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "depth/DepthConnectedComponent.h"
#include "depth/UserFeatureTracker.h"
#include "depth/UserTrack.h"
#include "head/FaceClassifier.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"
#include "users/BlobSums.h"
#include "users/UserInformation.h"
#include "vmolog.h"

namespace {

// Turns one frame's label map into user ids. Track checks the planes, optionally rebuilds the
// users from a warped map, and has the labeller cut the map into components. Each root component
// then goes to a user, becomes a candidate for the feature tracker, or is left alone. These
// decisions change component labels, and the last pass of AbsorbRegionComponents copies them to
// the pixels. Motion flags must be set before matching, because the box tests read them. Frame
// counters, the previous depth and infrared planes and the warped-user flag carry over between
// calls.
vmo::logapi::Logger gTrackUserLog("velmora_api");

// Used for the warped maps, where a mismatch is logged and skipped; the planes checked by
// CheckPlanes go through RequirePlane instead.
bool IsPlaneOf(const cv::Mat& m, int type, cv::Size size) {
  return m.dims == 2 && m.type() == type && m.size() == size;
}

// The 64-bit arguments keep the squares from overflowing: 50000 squared is already beyond 32 bits.
// The root is cut to a whole number, so 100 and 100 give 141.
int32_t Hypot(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::sqrt(static_cast<double>(a * a + b * b)));
}

// Labels that are never counted as moving nor flagged: no depth, never-a-user and the first user.
bool SkipsMotion(int32_t label) { return label == -1 || label == 1 || label == 5; }

}  // namespace

TrackUser::TrackUser(const vmo::SetupInfo& setup, const ParamMap& params) : TrackUser(setup, params, nullptr) {}

TrackUser::TrackUser(const vmo::SetupInfo& setup, const ParamMap& params, std::unique_ptr<FaceClassifier> classifier)
    : width_(setup.depthWidth),
      height_(setup.depthHeight),
      area_(static_cast<int32_t>(int64_t(setup.depthWidth) * setup.depthHeight)),
      colourWidth_(setup.colorWidth),
      colourHeight_(setup.colorHeight),
      colourArea_(static_cast<int32_t>(int64_t(setup.colorWidth) * setup.colorHeight)),
      setup_(setup),
      depthFx_(setup.depthFx),
      depthFy_(setup.depthFy),
      colourFx_(setup.colorFx),
      colourFy_(setup.colorFy),
      depthCx_(setup.depthCx),
      depthCy_(setup.depthCy),
      colourCx_(setup.colorCx),
      colourCy_(setup.colorCy) {
  // The labeller must exist before ReadTrackUserParams, which passes the parameters on to it and
  // resets its count.
  labeller_ = DepthConnectedComponent::Create(width_, height_);  // refuses a size without pixels
  // previousIr_ stays zero until a call brings infrared, so the first infrared comparison measures
  // the rise from 0.
  previousDepth_ = cv::Mat::zeros(height_, width_, CV_16SC1);
  previousIr_ = cv::Mat::zeros(height_, width_, CV_16SC1);
  regionCount_.Create(width_, height_);
  ReadTrackUserParams(params);
  featureTracker_ = std::make_unique<UserFeatureTracker>(setup, params, std::move(classifier));
}

// Defined here, where the labeller and feature tracker types are complete; the header only
// forward-declares them, and unique_ptr needs the full type to delete them.
TrackUser::~TrackUser() = default;

// Reads the settings, then computes the values derived from them and restarts the counters. A
// later call does not rebuild the feature tracker or clear the previous depth and infrared planes.
// The map is kept in params_ because new user tracks are created from it.
void TrackUser::ReadTrackUserParams(const ParamMap& params) {
  params_ = params;
  minUsefulIr_ = RequireShortParam(params, "min_useful_ir");
  motionZDiff_ = RequireIntParam(params, "motion_z_diff");
  motionZDecrease_ = RequireIntParam(params, "motion_z_decrease");
  motionIrIncrease_ = RequireIntParam(params, "motion_ir_increase");
  motionZThres_ = RequireIntParam(params, "motion_z_thres");
  motionMinPoints_ = RequireIntParam(params, "motion_min_points");
  motionMinPercent_ = RequireFloatParam(params, "motion_min_percent");
  userMinSize_ = RequireIntParam(params, "user_min_size");
  userMaxAge_ = RequireIntParam(params, "user_max_age");
  userDetectFeature_ = RequireIntParam(params, "user_detect_feature");
  checkUserThres_ = RequireIntParam(params, "check_user_thres");
  userLocateFeature_ = RequireBoolParam(params, "user_locate_feature");
  splitXThres_ = RequireIntParam(params, "user_blob_split_x_thres");
  splitXZThres_ = RequireIntParam(params, "user_blob_split_x_z_thres");
  removeFloorBlobs_ = RequireBoolParam(params, "remove_floor_blobs");
  regionBlobExpand_ = RequireIntParam(params, "region_blob_expand");
  regionCheckComponent_ = RequireFloatParam(params, "region_check_component");
  mergeInsideUserBox_ = RequireBoolParam(params, "enable_merge_blobs_inside_user_box");
  mergeCloseNonUser_ = RequireBoolParam(params, "enable_merge_close_non_user");
  const int32_t rate = RequireIntParam(params, "closest_cc_check_rate");
  // The rate divides the call count.
  if (rate == 0) throw std::invalid_argument("TrackUser: closest_cc_check_rate must not be 0");
  // Stored only after the zero test, so a refused rate never reaches the modulo in
  // AttachNonUserComponent.
  closestCcCheckRate_ = rate;
  closestCcExpandSize_ = RequireIntParam(params, "closest_cc_expand_size");
  closestCcDepthDistance_ = RequireIntParam(params, "closest_cc_depth_distance");
  singleUserZDiffThreshold_ = RequireIntParam(params, "single_user_z_diff_threshold");
  detectUncertainUser_ = RequireBoolParam(params, "enable_detect_uncertain_user");
  uncertainMinHeightMm_ = RequireIntParam(params, "uncertain_user_min_height_in_mm");
  noUserFrameThreshold_ = RequireIntParam(params, "no_user_frame_number_threshold");
  bottomLineMinRatio_ = RequireFloatParam(params, "uncertain_user_bottom_line_min_ratio");
  bottomLineMaxRatio_ = RequireFloatParam(params, "uncertain_user_bottom_line_max_ratio");
  alignDepth_ = RequireBoolParam(params, "align_depth");
  warpedDepthDifference_ = RequireIntParam(params, "user_warped_depth_difference_threshold_in_mm");

  // The ratios become pixel counts along the bottom row: 0.25 of a width of 640 is 160.
  // DetectUncertainUser includes the lower limit and excludes the upper one.
  bottomLineMin_ = static_cast<int32_t>(bottomLineMinRatio_ * static_cast<float>(width_));
  bottomLineMax_ = static_cast<int32_t>(bottomLineMaxRatio_ * static_cast<float>(width_));
  // Depth aligned to the colour image lies on the colour camera's pixel grid, so its focal lengths
  // and centre must be used for millimetres.
  if (alignDepth_) {
    fx_ = colourFx_, fy_ = colourFy_, cx_ = colourCx_, cy_ = colourCy_;
  } else {
    fx_ = depthFx_, fy_ = depthFy_, cx_ = depthCx_, cy_ = depthCy_;
  }
  // Mode 2 adds the search for nearby user pixels to the box test; mode 0 leaves the box test
  // alone. Mode 1 is chosen per component in AttachNonUserComponent.
  nonUserMergeMode_ = mergeCloseNonUser_ ? 2 : 0;
  labeller_->ReadParams(params);
  labeller_->ResetCount();
  useWarpedUser_ = false;
  framesWithUsers_ = frameCount_ = noUserFrames_ = 0;
}

// Restarts the counters but keeps the previous planes and the warped-user flag. With
// framesWithUsers_ at 0, motion counting pauses until a frame ends with a user.
void TrackUser::Reset() {
  labeller_->ResetCount();
  framesWithUsers_ = frameCount_ = noUserFrames_ = 0;
}

// Pinhole projection: the offset from the optical centre times depth over focal length. The offset
// is first cut to whole pixels, so column 400 with a centre of 320.5 gives 79, and at 2000 mm with
// fx 500 the result is 316 mm.
int32_t TrackUser::ToMmX(int32_t column, int32_t z) const {
  const int64_t offset = static_cast<int64_t>(static_cast<float>(column) - cx_);
  return static_cast<int32_t>(static_cast<float>(offset * z) / fx_);
}

int32_t TrackUser::ToMmY(int32_t row, int32_t z) const {
  const int64_t offset = static_cast<int64_t>(static_cast<float>(row) - cy_);
  return static_cast<int32_t>(static_cast<float>(offset * z) / fy_);
}

// Both columns are taken at the one depth z, so a depth difference must be added by the caller.
// Columns 300 and 350 at 2000 mm with fx 500 are 200 mm apart.
int32_t TrackUser::Lateral(int32_t z, int32_t column, int32_t otherColumn) const {
  return static_cast<int32_t>(static_cast<float>(int64_t(z) * std::abs(int64_t(column) - otherColumn)) / fx_);
}

void TrackUser::CheckPlanes(const cv::Mat& depth, const cv::Mat& inverseDepth, const cv::Mat& labels,
                            const cv::Mat* ir, const cv::Mat& colour) const {
  const cv::Size size(width_, height_);
  RequirePlane(depth, size, CV_16SC1, "TrackUser::Track", "depth");
  RequirePlane(labels, size, CV_32SC1, "TrackUser::Track", "labels");
  // Inverse depth may be empty when the labeller does not use it, but a plane that is passed must
  // still have the right shape.
  if (labeller_->UseInverseDepth() || !inverseDepth.empty())
    RequirePlane(inverseDepth, size, CV_32FC1, "TrackUser::Track", "inverse depth");
  if (ir && !ir->empty()) RequirePlane(*ir, size, CV_16SC1, "TrackUser::Track", "infrared");
  if (!colour.empty()) RequirePlane(colour, size, CV_8UC3, "TrackUser::Track", "colour");
}

int TrackUser::Track(const cv::Mat& depth, const cv::Mat& inverseDepth, cv::Mat& labels, int frameMode,
                     std::list<UserTrack>& users, bool singleUser, cv::Point* selection, const cv::Mat* ir,
                     const cv::Mat& colour, const vmo::WarpedUser* warped) {
  CheckPlanes(depth, inverseDepth, labels, ir, colour);
  // An empty infrared plane counts as none, so the later steps need to test only this pointer.
  const cv::Mat* infrared = ir && !ir->empty() ? ir : nullptr;
  singleUser_ = singleUser;
  // Only the pointer is kept, and UpdateUsers reads it later in this call, so the point must
  // outlive the call.
  selectionPoint_ = selection;

  bool restored = false;
  if (warped) {
    const cv::Size size(width_, height_);
    if (IsPlaneOf(warped->labels, CV_32SC1, size) && IsPlaneOf(warped->depth, CV_16SC1, size)) {
      // Must run before the labeller, because it writes the warped ids into the label map that the
      // labeller then splits.
      restored = RestoreWarpedUsers(*warped, depth, labels, users);
      // The flag outlasts this call: later frames without a warped user also skip non-user
      // components, until SetUseWarpedUser or ReadTrackUserParams clears it.
      useWarpedUser_ = true;
    } else {
      VMOLOG(gTrackUserLog, 3,
             "Warped user ignored: its maps are " << warped->labels.cols << "x" << warped->labels.rows << " and "
                                                  << warped->depth.cols << "x" << warped->depth.rows
                                                  << ", the label map " << width_ << "x" << height_);
    }
  }

  labeller_->Run(depth, inverseDepth, labels, infrared);
  const std::span<DepthComponent> components = labeller_->Components();
  // MarkMovingComponents only adds to movingCount, so the counts have to start at zero here.
  for (int32_t r : labeller_->Roots()) {
    components[r].moving = 0;
    components[r].movingCount = 0;
  }

  for (UserTrack& u : users) {
    // RestoreWarpedUsers fills only the smoothed blob. The current blob comes from the component
    // that carries the user's id, which exists only now that the labeller has run.
    if (restored) {
      for (int32_t r : labeller_->Roots()) {
        if (components[r].label != u.id) continue;
        u.blob = components[r].stats;
        u.UpdateMotion();
      }
    }
    u.BeginFrame();
  }

  if (detectUncertainUser_) {
    // An uncertain user lasts one frame. Removing it before the count below lets noUserFrames_
    // keep growing, so the detection is repeated on the next frame. With a threshold of 10, the
    // eleventh frame without users is the first that can produce one.
    users.remove_if([](const UserTrack& u) { return u.uncertain == 1; });
    noUserFrames_ = users.empty() ? noUserFrames_ + 1 : 0;
  }

  AssignComponents(depth, labels, infrared, users);
  UpdateUsers(depth, labels, frameMode, users, colour);
  AbsorbRegionComponents(labels, infrared, users);

  VMOLOG(gTrackUserLog, 0, "Number of users: " << users.size());
  // Also opens the gate for motion counting in the next call.
  if (!users.empty()) ++framesWithUsers_;
  ++frameCount_;
  return 0;
}

// Carries users over by pixel agreement: a pixel takes the warped label when both depths are
// positive, they differ by less than the threshold and its present label is above 2. With a
// threshold of 100, depths 2000 and 2080 agree, while 2000 and 2100 do not.
bool TrackUser::RestoreWarpedUsers(const vmo::WarpedUser& warped, const cv::Mat& depth, cv::Mat& labels,
                                   std::list<UserTrack>& users) {
  std::map<int32_t, blob> restored;
  for (int y = 0; y < height_; ++y) {
    const int16_t* zRow = depth.ptr<int16_t>(y);
    const int16_t* wRow = warped.depth.ptr<int16_t>(y);
    const int32_t* warpedLabel = warped.labels.ptr<int32_t>(y);
    int32_t* l = labels.ptr<int32_t>(y);
    for (int x = 0; x < width_; ++x) {
      const int32_t z = zRow[x], w = wRow[x];
      if (z <= 0 || w <= 0 || std::abs(z - w) >= warpedDepthDifference_ || l[x] <= 2) continue;
      const int32_t id = warpedLabel[x];
      // The warped label is taken over even when it is below 5; such pixels change the map but add
      // to no user.
      l[x] = id;
      if (id < 5) continue;
      auto [it, added] = restored.try_emplace(id);
      blob& b = it->second;
      if (added) {
        b.pixelCount = 1;
        b.top = b.bottom = b.centerY = b.mean1 = y;
        b.left = b.right = b.centerX = b.mean0 = x;
        b.minDepth = b.maxDepth = static_cast<int16_t>(z);
        b.centerDepth = b.meanDepth = z;
        b.sum0 = x, b.sum1 = y, b.sumDepth = z, b.sum3 = 0;
        continue;
      }
      ++b.pixelCount;
      b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
      b.left = std::min(b.left, x), b.right = std::max(b.right, x);
      b.minDepth = std::min<int16_t>(b.minDepth, static_cast<int16_t>(z));
      b.maxDepth = std::max<int16_t>(b.maxDepth, static_cast<int16_t>(z));
      // Added in 64 bits, so the sum cannot wrap before SaturateSum receives it.
      b.sum0 = SaturateSum(int64_t(b.sum0) + x);
      b.sum1 = SaturateSum(int64_t(b.sum1) + y);
      b.sumDepth = SaturateSum(int64_t(b.sumDepth) + z);
    }
  }
  // The incoming list is replaced even when no pixel agreed; the users are then empty and the
  // result is false.
  users.clear();
  for (const auto& [id, b] : restored) {
    UserTrack& u = AppendUserTrack(setup_, params_, users);
    // The warped id replaces the one on the new track, so it matches the labels just written to
    // the map.
    u.id = id;
    u.smoothed = b;
    u.confirmed = true;
  }
  return !restored.empty();
}

// Flags motion first, then visits each root once. A component relabelled on the way is not visited
// again under its new label. While the warped-user flag is set, components labelled below 5 are
// neither attached nor offered as candidates.
void TrackUser::AssignComponents(const cv::Mat& depth, const cv::Mat& labels, const cv::Mat* ir,
                                 std::list<UserTrack>& users) {
  candidates_.clear();
  MarkMovingComponents(depth, ir);
  const std::span<DepthComponent> components = labeller_->Components();
  for (int32_t r : labeller_->Roots()) {
    if (components[r].label >= 5) {
      MatchUserComponent(r, depth, users);
    } else if (!useWarpedUser_) {
      AttachNonUserComponent(r, labels, users);
    }
  }
}

void TrackUser::MarkMovingComponents(const cv::Mat& depth, const cv::Mat* ir) {
  DepthComponent* components = labeller_->Components().data();
  const int32_t* index = labeller_->ComponentIndex().data();
  // Until a frame has ended with a user no pixel is counted, but the planes are still saved below
  // so that the next call compares against this frame.
  if (framesWithUsers_ != 0) {
    for (int y = 0; y < height_; ++y) {
      const int16_t* z = depth.ptr<int16_t>(y);
      const int16_t* previous = previousDepth_.ptr<int16_t>(y);
      const int32_t* i = index + size_t(y) * width_;
      if (ir) {
        const int16_t* infrared = ir->ptr<int16_t>(y);
        const int16_t* previousIr = previousIr_.ptr<int16_t>(y);
        for (int x = 0; x < width_; ++x) {
          DepthComponent& c = components[i[x]];
          if (c.excluded || SkipsMotion(c.label)) continue;
          const int16_t change = static_cast<int16_t>(z[x] - previous[x]);
          // With infrared, motion means a brighter pixel at nearly the same depth: the new value
          // must be useful, its rise large and the depth change small.
          if (infrared[x] > minUsefulIr_ && infrared[x] - previousIr[x] > motionIrIncrease_ &&
              std::abs(static_cast<int32_t>(change)) < motionZDiff_)
            ++c.movingCount;
        }
      } else {
        for (int x = 0; x < width_; ++x) {
          DepthComponent& c = components[i[x]];
          if (c.excluded || SkipsMotion(c.label)) continue;
          // Without infrared, motion means a valid, near enough pixel that came closer. With a
          // limit of 100, going from 2500 to 2300 counts, and going from 2300 to 2500 does not.
          if (z[x] > 0 && z[x] < motionZThres_ && previous[x] - z[x] > motionZDecrease_) ++c.movingCount;
        }
      }
    }
  }
  // Saved only after the comparison, which needs the older values. On a call without infrared,
  // previousIr_ keeps the last infrared plane received.
  if (ir) ir->copyTo(previousIr_);
  depth.copyTo(previousDepth_);
  for (int32_t r : labeller_->Roots()) {
    DepthComponent& c = components[r];
    if (SkipsMotion(c.label)) continue;
    const int32_t count = c.stats.pixelCount;
    // The percent setting is compared with a fraction: 120 moving pixels of 1000 give 0.12, which
    // passes a setting of 0.1. The count test before the division excludes empty components.
    c.moving = c.movingCount > motionMinPoints_ && count > 0 &&
               static_cast<float>(c.movingCount) / static_cast<float>(count) > motionMinPercent_;
  }
}

// Decides whether a component carrying the user's id lies too far from the user's smoothed blob to
// belong to it. The sideways distance is measured at the user's depth.
bool TrackUser::IsSplitFromUser(const blob& c, const UserTrack& u) const {
  const blob& s = u.smoothed;
  const int32_t lateral = Lateral(s.meanDepth, c.mean0, s.mean0);
  const int32_t dz = c.meanDepth - s.meanDepth;
  // Rows grow downwards, so this is a component behind the user, lying wholly above the user's
  // mean row and far to the side.
  if (!removeFloorBlobs_ && dz > closestCcDepthDistance_ && c.bottom < s.mean1 && lateral > splitXThres_) return true;
  // With floor removal, a component far to the side splits off if it is at a similar depth or low
  // in the image, which for a height of 480 means a mean row beyond 288.
  if (removeFloorBlobs_ && lateral > splitXThres_ &&
      (std::abs(dz) < closestCcDepthDistance_ || static_cast<float>(c.mean1) > 0.6f * static_cast<float>(height_)))
    return true;
  // Otherwise the combined distance decides: 300 mm sideways and 400 mm in depth count as 500.
  return Hypot(lateral, std::abs(dz)) > splitXZThres_;
}

// The first component to arrive while seen is false replaces the old blob; further ones are added
// to it. A user can so be put together from several components.
void TrackUser::AddComponentToUser(UserTrack& u, const blob& c) {
  if (!u.seen) {
    u.blob = c;
    u.seen = true;
    return;
  }
  // Means and centres follow in UserTrack::UpdateMotion.
  AddBlob(u.blob, c);
}

// Settles a component that carries a user id. It stays with its user, moves to another user, or
// becomes a candidate. In the last two cases its pixels are also taken out of the old user's
// smoothed blob and history.
void TrackUser::MatchUserComponent(int32_t component, const cv::Mat& depth, std::list<UserTrack>& users) {
  DepthComponent& c = labeller_->Components()[component];
  const int32_t label = c.label;
  const auto owner = std::find_if(users.begin(), users.end(), [&](const UserTrack& u) { return u.id == label; });
  // The user may have been erased while an earlier component was matched. The component then keeps
  // its label and is not offered as a candidate.
  if (owner == users.end()) return;
  UserTrack& u = *owner;
  const blob& cb = c.stats;

  if (!IsSplitFromUser(cb, u)) {
    UserTrack* other = nullptr;
    for (UserTrack& v : users) {
      if (v.id == label) continue;
      const int32_t lateral = Lateral(v.smoothed.meanDepth, cb.mean0, v.smoothed.mean0);
      // Even a component that fits its own user goes to the first other user in list order closer
      // than the split threshold.
      if (Hypot(lateral, std::abs(cb.meanDepth - v.smoothed.meanDepth)) < splitXThres_) {
        other = &v;
        break;
      }
    }
    if (!other) {
      AddComponentToUser(u, cb);
      return;
    }
    c.label = other->id;
    AddComponentToUser(*other, cb);
  } else {
    UserTrack* inside = nullptr;
    if (mergeInsideUserBox_) {
      for (UserTrack& v : users) {
        if (v.id != label && IsInsideUserBox(v, c)) {
          inside = &v;
          break;
        }
      }
    }
    if (inside) {
      c.label = inside->id;
      AddComponentToUser(*inside, cb);
    } else {
      // The candidate keeps its old label for now; only its root id is handed on.
      candidates_.push_back(component);
    }
  }

  // The component has left its user.
  if (u.smoothed.pixelCount < 2 * cb.pixelCount) {
    // The user is dropped when the component holds more than half of its pixels: with 1000 pixels,
    // a component of 600 erases it and one of 500 does not. The reference u is dead after the
    // erase, so the method has to return.
    users.erase(owner);
    return;
  }
  // This header wraps the labeller's index without copying, so it is valid only while that buffer
  // stays in place.
  const cv::Mat index(height_, width_, CV_32SC1, labeller_->ComponentIndex().data());
  // The blob's bounds are inclusive; the history clears rows and columns up to one before the end.
  u.ClearNearUser(depth, index, component, cb.top, cb.bottom + 1, cb.left, cb.right + 1);
  blob& s = u.smoothed;
  // The user has at least twice the component's pixels here, so the remaining count cannot fall
  // below the component's own.
  s.pixelCount -= cb.pixelCount;
  s.sum0 = SaturateSum(int64_t(s.sum0) - cb.sum0);
  s.sum1 = SaturateSum(int64_t(s.sum1) - cb.sum1);
  s.sumDepth = SaturateSum(int64_t(s.sumDepth) - cb.sumDepth);
  s.sum3 = SaturateSum(int64_t(s.sum3) - cb.sum3);
  s.UpdateDerived();  // the box stays
}

// Looks only at the component's mean point, which must lie in the user's box and not behind its
// farthest depth. A moving component then passes at once; a still one must also have its mean near
// the user's in X and Y.
bool TrackUser::IsInsideUserBox(const UserTrack& u, const DepthComponent& c) const {
  const blob& b = u.smoothed;
  const blob& s = c.stats;
  if (s.mean0 < b.left || s.mean0 > b.right || s.mean1 < b.top || s.mean1 > b.bottom || s.meanDepth > b.maxDepth)
    return false;
  if (c.moving) return true;
  const int32_t dx = ToMmX(s.mean0, s.meanDepth) - ToMmX(b.mean0, b.meanDepth);
  const int32_t dy = ToMmY(s.mean1, s.meanDepth) - ToMmY(b.mean1, b.meanDepth);
  return Hypot(dx, dy) < splitXThres_;
}

// Stricter than IsInsideUserBox: the whole rectangle must fit in the user's box, all depths must
// be nearer than its farthest one, and depth counts in the distance. Offsets of 100, 200 and 200
// mm give 300.
bool TrackUser::IsWithinUserBox(const UserTrack& u, const DepthComponent& c) const {
  const blob& b = u.smoothed;
  const blob& s = c.stats;
  if (s.left < b.left || s.right > b.right || s.top < b.top || s.bottom > b.bottom || s.maxDepth >= b.maxDepth)
    return false;
  if (c.moving) return true;
  const int32_t dx = ToMmX(s.mean0, s.meanDepth) - ToMmX(b.mean0, b.meanDepth);
  const int32_t dy = ToMmY(s.mean1, s.meanDepth) - ToMmY(b.mean1, b.meanDepth);
  const int64_t dz = int64_t(s.meanDepth) - b.meanDepth;
  return static_cast<int32_t>(std::sqrt(static_cast<double>(int64_t(dx) * dx + int64_t(dy) * dy + dz * dz))) <
         splitXThres_;
}

// Looks for a pixel with the user's id in the component's rectangle, widened by a margin given in
// millimetres. The map still has the labels from before matching, so components attached during
// this call do not extend a user's reach.
bool TrackUser::IsNearUserPixels(const UserTrack& u, const DepthComponent& c, const cv::Mat& labels) const {
  const blob& b = u.smoothed;
  const blob& s = c.stats;
  const int32_t z = s.meanDepth;
  // Without depth the margin has no size in pixels.
  if (z <= 0) return false;
  // With floor removal the depth gap is limited in both directions; without it only a component
  // too far behind the user is refused.
  if (removeFloorBlobs_) {
    if (std::abs(z - b.meanDepth) >= closestCcDepthDistance_) return false;
  } else if (z >= b.meanDepth + closestCcDepthDistance_) {
    return false;
  }
  // The margin shrinks with distance: 100 mm with fx 500 is 25 pixels at 2000 mm and 12 at 4000
  // mm.
  const int32_t ex = static_cast<int32_t>(fx_ * static_cast<float>(closestCcExpandSize_) / static_cast<float>(z));
  const int32_t ey = static_cast<int32_t>(static_cast<float>(closestCcExpandSize_) * fy_ / static_cast<float>(z));
  const int y0 = static_cast<int>(std::max<int64_t>(0, int64_t(s.top) - ey));
  const int y1 = static_cast<int>(std::min<int64_t>(height_ - 1, int64_t(s.bottom) + ey));
  const int x0 = static_cast<int>(std::max<int64_t>(0, int64_t(s.left) - ex));
  const int x1 = static_cast<int>(std::min<int64_t>(width_ - 1, int64_t(s.right) + ex));
  for (int y = y0; y < y1; ++y) {
    const int32_t* l = labels.ptr<int32_t>(y);
    for (int x = x0; x < x1; ++x)
      if (l[x] == u.id) return true;
  }
  return false;
}

// Tries to give a component without a user id to the first user that accepts it. Label 0 has to
// pass the strict box test, other labels the looser one or, in mode 2, the pixel search.
void TrackUser::AttachNonUserComponent(int32_t component, const cv::Mat& labels, std::list<UserTrack>& users) {
  DepthComponent& c = labeller_->Components()[component];
  const int32_t label = c.label;
  if (label == -1 || label == 1 || c.excluded) return;
  int mode = label == 0 ? 1 : nonUserMergeMode_;
  // Limits the costly pixel search to some frames: a rate of 5 runs it at frame counts 0, 5, 10
  // and so on.
  if (mode == 2 && frameCount_ % closestCcCheckRate_ != 0) mode = 0;

  UserTrack* found = nullptr;
  for (UserTrack& u : users) {
    if (u.id == label) continue;
    const bool hit = mode == 1 ? mergeInsideUserBox_ && IsWithinUserBox(u, c)
                               : (mergeInsideUserBox_ && IsInsideUserBox(u, c)) ||
                                     (mode == 2 && IsNearUserPixels(u, c, labels));
    if (hit) {
      found = &u;
      break;
    }
  }
  if (found) {
    c.label = found->id;
    // Only the component's label has changed so far; its pixels follow in the final pass.
    AddComponentToUser(*found, c.stats);
  } else if (label > 0 || c.moving) {
    candidates_.push_back(component);
  }
}

void TrackUser::UpdateUsers(const cv::Mat& depth, cv::Mat& labels, int frameMode, std::list<UserTrack>& users,
                            const cv::Mat& colour) {
  // Runs first, since it can change the user list; an uncertain user is considered only if the
  // list is still empty afterwards.
  featureTracker_->Step(depth, labels, frameMode, users, candidates_, *labeller_, colour);
  if (detectUncertainUser_ && users.empty() && noUserFrames_ > noUserFrameThreshold_)
    DetectUncertainUser(labels, users);

  if (singleUser_ && !users.empty()) {
    // The first user is the starting choice, and a later active one replaces it only when nearer
    // by at least the threshold. With 300 and a first user at 2500 mm, one at 2300 is deactivated
    // and one at 2000 takes over. The losers stay in the list.
    UserTrack* best = &users.front();
    int32_t bestDepth = best->smoothed.meanDepth;
    for (auto it = std::next(users.begin()); it != users.end(); ++it) {
      if (!it->active) continue;
      const int32_t d = it->smoothed.meanDepth;
      if (bestDepth - d < singleUserZDiffThreshold_) {
        it->active = false;
      } else {
        best->active = false;
        best = &*it;
        bestDepth = d;
      }
    }
  } else if (selectionPoint_) {
    // A pick is read only outside single-user mode or when there are no users. It toggles, so
    // picking the same user again reverts the change.
    const cv::Point p = *selectionPoint_;
    if (p.x >= 0 && p.y >= 0 && p.x < width_ && p.y < height_) {
      const int32_t picked = labels.ptr<int32_t>(p.y)[p.x];
      for (UserTrack& u : users)
        if (u.id == picked) u.enabled = !u.enabled;
    }
  }
}

// Guesses a user from the component that covers most of the image's bottom row, provided its
// coverage, depth and size fit the limits. On a tie the earlier root stays.
void TrackUser::DetectUncertainUser(cv::Mat& labels, std::list<UserTrack>& users) {
  const std::span<DepthComponent> components = labeller_->Components();
  bottomCounts_.assign(components.size(), 0);
  // Points at the start of the last row of the component index, matching the label row below it.
  const int32_t* index = labeller_->ComponentIndex().data() + size_t(height_ - 1) * width_;
  const int32_t* l = labels.ptr<int32_t>(height_ - 1);
  for (int x = 0; x < width_; ++x)
    if (l[x] >= 3) ++bottomCounts_[index[x]];

  int32_t chosen = -1;
  for (int32_t r : labeller_->Roots()) {
    const int32_t count = bottomCounts_[r];
    const blob& b = components[r].stats;
    if (count < bottomLineMin_ || count >= bottomLineMax_ || b.meanDepth > checkUserThres_ ||
        b.pixelCount < userMinSize_)
      continue;
    if (chosen < 0 || count > bottomCounts_[chosen]) chosen = r;
  }
  if (chosen < 0) return;
  DepthComponent& c = components[chosen];
  const blob& b = c.stats;
  // Rows times depth over focal length: 200 rows at 2000 mm with fy 500 make 800 mm. Only the
  // chosen component is measured, so if it is too short no other is tried.
  const int32_t heightMm =
      static_cast<int32_t>(static_cast<float>(int64_t(b.bottom - b.top) * b.meanDepth) / fy_);
  if (heightMm < uncertainMinHeightMm_) return;
  UserTrack& u = AppendUserTrack(setup_, params_, users);
  u.age = userMaxAge_;
  u.blob = b;
  u.smoothed = b;
  u.active = true;
  // This mark makes Track remove the user at the start of a later call with detection enabled.
  u.uncertain = 1;
  c.label = u.id;
}

// Gives components labelled 2 or 3 to a user whose pixels fill enough of their surroundings and
// labels the rest 4. It must run last, because it also writes the component labels into the map.
void TrackUser::AbsorbRegionComponents(cv::Mat& labels, const cv::Mat* ir, std::list<UserTrack>& users) {
  const int32_t* plane = nullptr;
  // The counter gets a bare pointer and so needs rows without gaps; a map that is a view into a
  // wider image is copied first.
  if (labels.isContinuous()) {
    plane = labels.ptr<int32_t>(0);
  } else {
    labels.copyTo(labelsCopy_);
    plane = labelsCopy_.ptr<int32_t>(0);
  }
  regionCount_.BuildAtLeast(plane, 5);

  const std::span<DepthComponent> components = labeller_->Components();
  for (int32_t r : labeller_->Roots()) {
    DepthComponent& c = components[r];
    if (c.label != 2 && c.label != 3) continue;
    const blob& s = c.stats;
    // Clamping to width and height rather than to the last index keeps the right and bottom ends
    // exclusive, as the area formula below expects.
    const int32_t x0 = std::clamp(s.left - regionBlobExpand_, 0, width_);
    const int32_t y0 = std::clamp(s.top - regionBlobExpand_, 0, height_);
    const int32_t x1 = std::clamp(s.right + regionBlobExpand_, 0, width_);
    const int32_t y1 = std::clamp(s.bottom + regionBlobExpand_, 0, height_);
    // The component's own pixels are left out: a 60 by 50 rectangle around 1800 of them leaves
    // 1200. If 480 pixels there belong to users, the share is 0.4.
    const int64_t free = int64_t(x1 - x0) * (y1 - y0) - s.pixelCount;
    int32_t taken = -1;
    for (const UserTrack& u : users) {
      if (!u.active) continue;
      const blob& b = u.smoothed;
      if (!(b.left < s.mean0 && s.mean0 < b.right && b.top < s.mean1 && s.mean1 < b.bottom)) continue;
      if (ir && s.mean3 <= minUsefulIr_) continue;
      // A component that fills its whole rectangle has no surroundings to judge by.
      if (free <= 0) continue;
      // The count covers pixels of all users, not just u; the box test above ties the component to
      // u.
      const int32_t userPixels = regionCount_.RectSum(x0, y0, x1, y1);
      // There is no break, so when several users qualify the last one in the list gets the
      // component.
      if (static_cast<float>(userPixels) / static_cast<float>(free) >= regionCheckComponent_) taken = u.id;
    }
    c.label = taken >= 0 ? taken : 4;
  }

  // Every pixel takes its component's label, which makes the reassignments of this call visible in
  // the caller's map.
  const int32_t* index = labeller_->ComponentIndex().data();
  for (int y = 0; y < height_; ++y) {
    int32_t* l = labels.ptr<int32_t>(y);
    const int32_t* i = index + size_t(y) * width_;
    for (int x = 0; x < width_; ++x) l[x] = components[i[x]].label;
  }
}

// The caller owns the stage and sees only the interface; exceptions from the constructor pass
// through.
std::unique_ptr<UserTrackerStage> CreateUserTracker(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<TrackUser>(setup, params);
}
