// UserDepthMatcher: labels each depth pixel invalid, background, unexplained foreground or the id of the user that explains it.
#pragma once

#include <cstdint>
#include <span>

struct UE_Config;
struct DetectedUser;
class DepthPixelHistory;
namespace cv {
class Mat;
}

// Labels: -1 invalid depth, 0 background (the confident history matches), 1 foreground no user
// explains, otherwise the id of the user whose depth history, moved by the user's motion,
// matches best relative to its confidence.
class UserDepthMatcher {
public:
  // Throws std::invalid_argument for a size below 1 or above kMaxPlanePixels, or no record (not
  // owned, must outlive the matcher).
  void Init(int width, int height, const UE_Config* config);
  // depth: 16-bit signed, Init's size; labels: width x height. The users are the chain from
  // `users` when userCount is above 0. Throws std::invalid_argument, writing nothing, when the
  // depth, the labels, the history or a user's depth history has another size.
  void Classify(const cv::Mat& depth, std::span<int32_t> labels, const DepthPixelHistory& history, int userCount,
                const DetectedUser* users) const;
  // Keeps previous labels 0 and -1 and decides every other pixel again, without the depth-range
  // test. previous may be the labels plane itself.
  void Reclassify(const cv::Mat& depth, std::span<int32_t> labels, const DepthPixelHistory& history, int userCount,
                  const DetectedUser* users, std::span<const int32_t> previous) const;

private:
  void Label(const cv::Mat& depth, std::span<int32_t> labels, const DepthPixelHistory& history, int userCount,
             const DetectedUser* users, const int32_t* previous) const;

  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
