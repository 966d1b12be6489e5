// GestureRecognizer: two-hand sideways gestures of the nearest user from near blobs tracked over time.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace vmo {

class Frame;

// A part of the user held out toward the camera; pixels of the depth copy, depth in mm.
struct GestureBlob {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int16_t depth = 0;
};

struct GestureTrack {
  enum State : int32_t { kUndetermined = 0, kStill = 1, kMovingLeft = 2, kMovingRight = 3 };
  static constexpr size_t kMaxPositions = 30;

  int32_t id = 0;
  cv::Rect box;
  int16_t depth = 0;
  std::deque<cv::Point3d> positions;  // blob centres (integer halves) and depth
  std::deque<double> times;           // seconds
  int32_t state = kUndetermined;

  void Update(const GestureBlob& blob, double time);
  // Motion class of the last quarter second.
  int32_t Classify() const;
};

class GestureRecognizer {
public:
  // Seconds since an epoch, with fraction; tests inject their own.
  using Clock = std::function<double()>;
  static double SystemClock();

  explicit GestureRecognizer(Clock clock = SystemClock);

  // Keeps the mask, depth and user boxes of a legacy frame for the next GetGesture; other frames
  // and frames arriving before that call are ignored.
  void Update(const Frame* frame);
  // -1 (none), 1 (left part moved further left) or 2 (right part moved further right).
  int32_t GetGesture();

  int32_t Detect(const cv::Mat& depth, const cv::Mat& mask, const cv::Rect& box, std::deque<GestureTrack>& tracks,
                 int32_t& nextTrackId, double& lastGestureTime);
  // Median of the box's masked depths in 1..9999 (upper middle for an even count); -2 for none.
  static int32_t MedianDepth(const cv::Mat& depth, const cv::Mat& mask, const cv::Rect& box);
  // How much nearer than the median each masked pixel of the box is (mm, 0 elsewhere).
  static cv::Mat ClosenessImage(const cv::Mat& depth, const cv::Mat& mask, const cv::Rect& box, int32_t median);
  static std::vector<GestureBlob> FindBlobs(const cv::Mat& closeness, int32_t median);

  const std::deque<GestureTrack>& tracks() const { return tracks_; }

private:
  Clock clock_;
  cv::Mat mask_;
  cv::Mat depth_;
  std::deque<GestureTrack> tracks_;
  int32_t nextTrackId_ = 0;
  double lastGestureTime_ = 0.0;
  std::vector<cv::Rect> userBoxes_;
  bool busy_ = false;
  bool frameReady_ = false;
};

}  // namespace vmo
