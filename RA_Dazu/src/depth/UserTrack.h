// UserTrack: what the depth pipeline remembers about one tracked user between frames. A copy shares
// the member objects (history, filters, trackers) with the record it was copied from.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "depth/Model.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/TrackingRecords.h"
#include "users/UserInformation.h"

class FaceTracker;
class HairDetection;
class HeadTracker;
class KFHead;
class KFPoint;
class MeanShift;
class UserHistory2;

// Window models of a user and the mean shift over them.
struct ModelSet {
  std::shared_ptr<Model> modelA;
  std::shared_ptr<Model> modelB;
  std::shared_ptr<MeanShift> meanShift;
  bool ready = false;
};

class UserTrack {
 public:
  // Members created, keys read, then reset. A missing key throws std::out_of_range, a malformed one
  // boost::bad_lexical_cast.
  UserTrack(const vmo::SetupInfo& setup, const ParamMap& params);

  void CreateMembers(const vmo::SetupInfo& setup);
  void ReadParams(const ParamMap& params);
  // Keeps depth_head, colour_face and kf_point.
  void Reset();
  // The per-frame reset applied to every record at the start of a tracking call.
  void BeginFrame();
  void UpdateMotion();
  void UpdateActive();

  // `depth` CV_16S, `labels` CV_32S, both of the record's size.
  void UpdateHistory(const cv::Mat& depth, const cv::Mat& labels);
  void ClearNearUser(const cv::Mat& depth, const cv::Mat& componentIndex, int component, int top, int bottom,
                     int left, int right);
  // `hair` empty for none.
  void UpdateHeadTracker(const cv::Mat& hair);
  void StartHeadTracker(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels);
  bool TrackHead(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels);
  void InitHeadFilter();
  bool CheckHeadFilter(bool flag);
  bool PredictHead();
  bool UpdateHeadFilter(bool measured);
  bool IsHeadFilterStarted() const;
  void ResetHeadFilter();
  void ResetHeadFilterIfLost();
  void InitPointFilter();
  // Models over the window `box`: infrared models when the planes carry infrared, else depth ones.
  void CreateModels(const ModelPlanes& planes, const TrackBox& box, ModelSet& set);
  // The first model set over the feature box (which becomes filter_box).
  void CreateModelsFromFeature(const ModelPlanes& planes);

  int32_t id = 5;
  int32_t age = 1;
  bool seen = true;
  bool confirmed = false;
  bool is_new = true;
  bool became_active = false;
  bool active = false;
  bool enabled = true;
  int32_t uncertain = 0;
  FeatureRecord feature;
  FeatureRecord tracked_feature;
  FeatureRecord depth_head;
  FeatureRecord colour_face;
  FeatureRecord fifth_feature;
  BodyGeometry head_blob;
  bool head_blob_found = false;
  std::array<int32_t, 6> spare_values{};
  std::shared_ptr<KFPoint> kf_point;
  ::blob blob;
  ::blob smoothed;
  int32_t motion_x = 0;
  int32_t motion_y = 0;
  int32_t motion_z = 0;
  std::shared_ptr<HairDetection> hair_detection;
  std::shared_ptr<FaceTracker> face_tracker;
  int32_t width = 0;
  int32_t height = 0;
  TrackBox filter_box;
  bool filter_box_valid = false;
  std::array<ModelSet, 3> model_sets;
  std::shared_ptr<HeadTracker> head_tracker;
  std::shared_ptr<UserHistory2> history;
  std::shared_ptr<KFHead> kf_head;
  int16_t user_thres = 2000;
  int32_t max_motion_x = 10;
  int32_t max_motion_y = 10;
  int32_t max_motion_z = 50;
};

// Builds a record, gives it id max(5, 1 + largest id in `users`), appends it and returns the
// appended element.
UserTrack& AppendUserTrack(const vmo::SetupInfo& setup, const ParamMap& params, std::list<UserTrack>& users);
