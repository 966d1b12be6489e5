// UserDetector: the legacy engine's people finder: depth segments to tracked users with a smoothed
// blob, a depth memory, extremity trackers and a hand-gesture gate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "legacy/BlobMotionHistory.h"
#include "legacy/DepthGeometry.h"
#include "legacy/DetectedUser.h"
#include "legacy/HandMotionAnalyzer.h"
#include "legacy/UserShapeClassifier.h"
#include "users/LegacyUserInfo.h"

struct DepthPlanes;
struct DepthSegment;
class DepthPixelHistory;
class DepthSegmentTable;
class LegacyRandom;

// Not re-entrant; runs on the legacy engine's frame thread. The user list (Users(), linked by
// next) is read by the depth matcher and the depth filters between runs.
class UserDetector {
public:
  UserDetector() = default;
  UserDetector(const UserDetector&) = delete;
  UserDetector& operator=(const UserDetector&) = delete;
  ~UserDetector() { Release(); }

  // config is not owned. Throws std::invalid_argument for no record, a bad size or a focal length
  // that is not positive.
  void Init(int width, int height, const UE_Config* config, float focalX, float focalY);
  // One frame. labels: the matcher's per-pixel labels as the segment table left them, rewritten
  // with the detector's decision on full-match frames; output is emptied and refilled with the
  // users that are armed and inside their gate. Throws std::invalid_argument, changing nothing,
  // for a plane, label map, table or history of another size; std::logic_error before Init.
  void Run(const DepthPlanes& planes, std::span<int32_t> labels, std::vector<userInfo>& output,
           DepthSegmentTable& segments, DepthPixelHistory& pixelHistory);
  // Removes every user and restarts the frame counter.
  int Reset();
  void Release();

  // The listed user with that id, or null.
  DetectedUser* FindUser(int32_t id) const;
  DetectedUser* Users() const { return head_; }
  int UserCount() const { return userCount_; }
  int FrameCounter() const { return frameCounter_; }
  // The generator the person test draws from (not owned), as the engine hands it over.
  void SetRandom(LegacyRandom* random) { classifier_.SetRandom(random); }

private:
  enum class FindMode { kBox, kCentre };

  // The frame's inputs, bound once per Run.
  struct FrameInputs {
    const DepthPlanes* planes;
    std::span<int32_t> labels;
    DepthSegmentTable* segments;
    DepthPixelHistory* pixelHistory;
  };

  void CheckInputs(const DepthPlanes& planes, std::span<const int32_t> labels, const DepthSegmentTable& segments,
                   const DepthPixelHistory& pixelHistory) const;
  void MatchSegments(const FrameInputs& in);
  void MatchPredicted(const FrameInputs& in, int32_t root, DepthSegment& s);
  DetectedUser* FindUserFor(const DepthSegment& s, FindMode mode) const;
  bool TryCreateUser(const FrameInputs& in, int32_t root, DepthSegment& s);
  // Hands a segment the predicted user gave up: that user forgets its depth near the segment and
  // its smoothed blob loses the segment's pixels.
  void GiveUp(const FrameInputs& in, DetectedUser& from, int32_t root, const DepthSegment& s);
  int32_t Distance(const DepthSegment& s, const DetectedUser& u) const;
  void ClearPixelHistoryNear(const FrameInputs& in, std::span<const int32_t> plane, int32_t value, const blob& box);
  DetectedUser& AddUser();
  void RemoveUser(DetectedUser* u);
  void UpdateUsers(const FrameInputs& in, std::vector<userInfo>& output);
  void Reclassify(const FrameInputs& in, DetectedUser& u);
  void UpdateTrackers(const FrameInputs& in, DetectedUser& u);
  void CheckGesture(DetectedUser& u);

  BlobMotionHistory motion_;
  UserShapeClassifier classifier_;
  HandMotionAnalyzer hands_;
  DetectedUser* head_ = nullptr;  // owned, in creation order
  DetectedUser* tail_ = nullptr;
  int32_t userCount_ = 0;
  DepthGeometry geometry_;
  int32_t frameCounter_ = 0;
};
