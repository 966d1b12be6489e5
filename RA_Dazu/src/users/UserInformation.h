// Per-user records that travel with a frame: the region summary `blob`, user parts and `vmo::userInfo`.
#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <climits>
#include <cstdint>
#include <memory>

class FaceTracker;
class HairDetection;

// Connected-region summary. Bounds include their edges; depths in mm.
struct blob {
  int32_t pixelCount = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  int32_t left = 0;
  int32_t centerX = 0;      // (right + left) / 2
  int32_t centerY = 0;      // (top + bottom) / 2
  int32_t centerDepth = 0;  // (minDepth + maxDepth) / 2
  int16_t minDepth = 0;
  int16_t maxDepth = 0;
  int32_t sum0 = 0;
  int32_t sum1 = 0;
  int32_t sumDepth = 0;
  int32_t sum3 = 0;
  int32_t mean0 = 0;
  int32_t mean1 = 0;
  int32_t meanDepth = 0;
  int32_t mean3 = 0;

  // Rescales to an image s times as wide and high; means and centres are recomputed.
  void resize(float s);
  // Moves `target` toward `incoming`: bounds that widen take three quarters of the new value, bounds
  // that narrow a quarter; count and sums are taken over and the means and centres recomputed.
  static void Blend(blob& target, const blob& incoming);
  // Means from the sums and centres from the bounds; all 0 for an empty blob.
  void UpdateDerived();
};

struct UserBox {
  static constexpr int32_t kEmptyTop = INT32_MAX;
  static constexpr int32_t kEmptyLeft = INT32_MAX;
  static constexpr int16_t kEmptyMinDepth = 32767;

  int32_t area = 0;
  int32_t top = kEmptyTop;
  int32_t bottom = 0;
  int32_t right = 0;
  int32_t left = kEmptyLeft;
  int16_t minDepth = kEmptyMinDepth;
  int16_t maxDepth = 0;

  // Area 0 and the empty-box bounds.
  void clear() { *this = UserBox(); }
};

// A part of a user (head or second part); valid only with a proper box inside the image.
struct UserPart {
  bool valid = false;
  UserBox box;
  int32_t count = 0;
  UserBox innerBox;
  int32_t innerCount = 0;
};

namespace vmo {

struct userInfo {
  int32_t id = 0;
  blob body;  // body.meanDepth is the user's depth
  UserPart head;
  blob extraBlob;
  bool extraBlobValid = false;
  UserPart partB;
  cv::RotatedRect ellipse{cv::Point2f(0.f, 0.f), cv::Size2f(0.f, 0.f), 0.f};
  // Centre and angle of ellipse, sizes times sqrt(2), while ellipseValid; all 0 otherwise.
  cv::RotatedRect ellipseWide{cv::Point2f(0.f, 0.f), cv::Size2f(0.f, 0.f), 0.f};
  cv::Rect ellipseRect;
  bool ellipseValid = false;
  std::shared_ptr<FaceTracker> sharedA;
  uint8_t flagA = 0;
  uint8_t flagB = 0;
  int32_t flagC = 0;
  std::shared_ptr<HairDetection> sharedB;
  cv::Mat userMat;

  userInfo();
  // Copies the record; ellipseWide is rebuilt from ellipse, buffers and userMat are shared.
  userInfo(const userInfo& other);
  // Copies the record; ellipseWide is rebuilt from ellipse only when the copied pose is valid
  // (otherwise the destination keeps its own); buffers and userMat are shared.
  userInfo& operator=(const userInfo& other);
  ~userInfo();

  // Clears id, flags, body, the head's valid flag, box and count, and drops both shared buffers.
  void reset();
  // Rescales to an image s times as wide and high (areas and counts by s * s).
  void resize(float s);

  // ellipseWide from ellipse and ellipseValid.
  static cv::RotatedRect WideEllipse(const cv::RotatedRect& ellipse, bool valid);
};

}  // namespace vmo
