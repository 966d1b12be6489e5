// UserTrack: per-user record, its per-frame updates and the forwarders to its member objects.
#include "depth/UserTrack.h"

#include <cstdlib>

#include "depth/DepthModel.h"
#include "depth/IRModel.h"
#include "depth/WindowModels.h"
#include "depth/KFHead.h"
#include "depth/KFPoint.h"
#include "depth/MeanShift.h"
#include "depth/UserHistory2.h"
#include "head/FaceTracker.h"
#include "head/HairDetection.h"
#include "head/HeadTracker.h"
#include "ue/ParamReaders.h"

namespace {

// Holds the state of one user and passes the work on to its history, filters and head tracker.
// BeginFrame clears what belongs to a single frame, while the smoothed blob, the tracked box and
// the filters carry over. The head methods share feature: they copy its bounds into filter_box,
// let a filter or tracker work on that, and take the result back. The order of calls within a
// frame is set by the caller. User ids start at 5.
constexpr int32_t kFirstUserId = 5;

TrackBox ToTrackBox(const FeatureBox& b) {
  TrackBox t;
  t.top = b.top;
  t.bottom = b.bottom;
  t.right = b.right;
  t.left = b.left;
  return t;
}

// Only the four bounds change; near, far and the found flag stay as they were.
void TakeBounds(FeatureBox& b, const TrackBox& t) {
  b.top = t.top;
  b.bottom = t.bottom;
  b.right = t.right;
  b.left = t.left;
}

// With a limit of 10, a motion of 14 becomes 10 and -14 becomes -10.
int32_t Clamp(int32_t motion, int32_t limit) {
  if (std::abs(motion) > limit) return motion < 0 ? -limit : limit;
  return motion;
}

void ClearFeature(FeatureRecord& f) {
  f.found = false;
  f.box = FeatureBox::Empty();
}

}  // namespace

UserTrack::UserTrack(const vmo::SetupInfo& setup, const ParamMap& params)
    : width(setup.depthWidth), height(setup.depthHeight) {
  // The member objects must exist first, because ReadParams calls through their pointers.
  CreateMembers(setup);
  ReadParams(params);
}

void UserTrack::CreateMembers(const vmo::SetupInfo& setup) {
  user_thres = 2000;
  max_motion_x = 10;
  max_motion_y = 10;
  max_motion_z = 50;
  for (ModelSet& set : model_sets) set.ready = false;
  history = std::make_shared<UserHistory2>(width, height);
  kf_head = std::make_shared<KFHead>();
  head_tracker = std::make_shared<HeadTracker>();
  hair_detection = std::make_shared<HairDetection>(setup, 0.9f);
  face_tracker = std::make_shared<FaceTracker>();
  kf_point = std::make_shared<KFPoint>();
}

void UserTrack::ReadParams(const ParamMap& params) {
  user_thres = RequireShortParam(params, "user_thres");
  max_motion_x = RequireIntParam(params, "user_max_x_motion");
  max_motion_y = RequireIntParam(params, "user_max_y_motion");
  max_motion_z = RequireIntParam(params, "user_max_z_motion");
  history->ReadParams(params);
  kf_head->ReadParams(params);
  head_tracker->ReadParams(params);
  hair_detection->ReadParams(params);
  face_tracker->Reset();  // it keeps its own table
  kf_point->ReadParams(params);
  // Reading parameters ends in a full reset that also puts the id back to 5, so an id has to be
  // assigned afterwards, as AppendUserTrack does.
  Reset();
}

// A reset track counts as seen and new, so it can go through its first step without BeginFrame.
// The point filter is not touched here; InitPointFilter starts it.
void UserTrack::Reset() {
  filter_box_valid = false;
  id = kFirstUserId;
  age = 1;
  seen = true;
  confirmed = false;
  is_new = true;
  became_active = false;
  active = false;
  enabled = true;
  uncertain = 0;
  ClearFeature(feature);
  ClearFeature(tracked_feature);
  for (ModelSet& set : model_sets) set.ready = false;
  blob = ::blob();
  smoothed = ::blob();
  motion_x = motion_y = motion_z = 0;
  head_blob = BodyGeometry();
  head_blob_found = false;
  history->Reset();
  kf_head->Reset();
  head_tracker->Reset();
  hair_detection->Reset();
  face_tracker->Reset();
}

void UserTrack::BeginFrame() {
  seen = false;
  is_new = false;
  became_active = false;
  blob = ::blob();
  ClearFeature(feature);
  head_blob = BodyGeometry();
  head_blob_found = false;
}

// Motion is the limited difference between this frame's blob and the smoothed one, so it has to be
// taken before the two are blended. A new user has nothing to compare with: it takes the blob as
// it is and its motion stays 0.
void UserTrack::UpdateMotion() {
  blob.UpdateDerived();
  if (!is_new) {
    motion_x = Clamp(blob.mean0 - smoothed.mean0, max_motion_x);
    motion_y = Clamp(blob.mean1 - smoothed.mean1, max_motion_y);
    motion_z = Clamp(blob.meanDepth - smoothed.meanDepth, max_motion_z);
    ::blob::Blend(smoothed, blob);
  } else {
    smoothed = blob;
    active = smoothed.centerDepth < user_thres && enabled;
  }
}

void UserTrack::UpdateActive() {
  if (!enabled) {
    active = false;
    return;
  }
  const bool was = active;
  active = smoothed.centerDepth < user_thres;
  // Marks only the change from inactive to active. A new user that UpdateMotion has already made
  // active does not raise it.
  if (!was && active) became_active = true;
}

void UserTrack::UpdateHistory(const cv::Mat& depth, const cv::Mat& labels) { history->Update(depth, labels, id); }

void UserTrack::ClearNearUser(const cv::Mat& depth, const cv::Mat& componentIndex, int component, int top,
                              int bottom, int left, int right) {
  history->ClearNearUser(depth, componentIndex, component, top, bottom, left, right);
}

void UserTrack::UpdateHeadTracker(const cv::Mat& hair) {
  if (feature.IsValid()) {
    const TrackBox box = ToTrackBox(feature.box);
    head_tracker->UpdateHairBox(hair, &box);
  } else {
    head_tracker->UpdateHairBox(hair, nullptr);
  }
}

// The old model is dropped before the new one is built from the current feature. filter_box is set
// as well, as TrackHead starts from it. Without a valid feature the old model stays.
void UserTrack::StartHeadTracker(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels) {
  if (!feature.IsValid()) return;
  head_tracker->Reset();
  filter_box = ToTrackBox(feature.box);
  head_tracker->BuildModel(depth, colour, labels, id, filter_box.top, filter_box.bottom, filter_box.right,
                           filter_box.left);
}

// filter_box carries the search position in and the found box out. Without a model feature is left
// untouched; after a failed search it is emptied.
bool UserTrack::TrackHead(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels) {
  if (!head_tracker->HasModel()) return false;
  const bool found = head_tracker->Track(depth, colour, labels, id, filter_box);
  TakeBounds(feature.box, filter_box);
  feature.found = found;
  if (!found) feature.box = FeatureBox::Empty();
  return found;
}

void UserTrack::InitHeadFilter() { kf_head->Init(ToTrackBox(feature.box)); }

bool UserTrack::CheckHeadFilter(bool flag) { return kf_head->Check(ToTrackBox(feature.box), flag); }

bool UserTrack::PredictHead() { return kf_head->Predict(); }

// Returns whether a usable head box remains. When the filter gives no update, feature is kept and
// the answer is whether its own box fits the image. Otherwise the filtered box replaces it, or
// feature is emptied if that box is inverted or leaves the image.
bool UserTrack::UpdateHeadFilter(bool measured) {
  const FeatureBox& f = feature.box;
  filter_box_valid = feature.IsValid() && f.left >= 0 && f.top >= 0 && f.near >= 0 && f.far >= 0 &&
                     f.left < width && f.right <= width && f.top < height && f.bottom <= height;
  filter_box = ToTrackBox(f);
  if (!kf_head->Update(filter_box, measured)) return filter_box_valid;

  const TrackBox& b = filter_box;
  if (b.left < b.right && b.left >= 0 && b.top < b.bottom && b.right <= width && b.top < height && b.left < width &&
      b.top >= 0) {
    filter_box_valid = b.bottom <= height;
  } else {
    filter_box_valid = false;
  }
  feature.found = filter_box_valid;
  TakeBounds(feature.box, filter_box);
  if (!feature.found) {
    feature.box = FeatureBox::Empty();
    return false;
  }
  return true;
}

bool UserTrack::IsHeadFilterStarted() const { return kf_head->IsInitialised(); }

void UserTrack::ResetHeadFilter() { kf_head->Reset(); }

void UserTrack::ResetHeadFilterIfLost() {
  if (kf_head->IsLost()) kf_head->Reset();
}

void UserTrack::InitPointFilter() { kf_point->Init(cv::Point(0, 0)); }

void UserTrack::CreateModels(const ModelPlanes& planes, const TrackBox& box, ModelSet& set) {
  // The set stays unready until all its parts are built, so an exception in between does not leave
  // it marked as usable.
  set.ready = false;
  const bool infrared = planes.plane[3] != nullptr;
  set.modelA = MakeWindowModel(infrared, width, height, box.top, box.bottom, box.left, box.right);
  set.modelB = MakeWindowModel(infrared, width, height, box.top, box.bottom, box.left, box.right);
  // MeanShift receives plain pointers to both models, while the set keeps the ownership.
  set.meanShift = std::make_shared<MeanShift>(planes, set.modelA.get(), set.modelB.get(), width, height, box.top,
                                              box.bottom, box.left, box.right);
  set.ready = true;
}

void UserTrack::CreateModelsFromFeature(const ModelPlanes& planes) {
  filter_box = ToTrackBox(feature.box);
  CreateModels(planes, filter_box, model_sets[0]);
}

UserTrack& AppendUserTrack(const vmo::SetupInfo& setup, const ParamMap& params, std::list<UserTrack>& users) {
  UserTrack track(setup, params);
  int32_t next = kFirstUserId;
  for (const UserTrack& u : users)
    if (u.id >= next) next = u.id + 1;
  track.id = next;
  // The copy shares the member objects with the local track, whose end then leaves the list's
  // entry as their owner. The returned reference stays valid while other users are added or
  // erased, because list nodes do not move.
  users.push_back(track);
  return users.back();
}
