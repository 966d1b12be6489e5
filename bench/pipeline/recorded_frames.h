// The benchmark's recording: a portrait moving across a textured 1280x720 room, each picture
// carrying its frame number in grey blocks that survive camera encoding, blur and composition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace pipeline_bench {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Frame numbers the stamp can carry.
constexpr int kStampRange = 4096;

struct Recording {
  std::vector<cv::Mat> pictures;  // BGR, kWidth x kHeight, unstamped
  std::string error;              // why there are no pictures
};

// `count` pictures of the portrait at `portraitPath`, moved from left to right and back.
Recording MakeRecording(const std::string& portraitPath, int count);

// Writes `number` (modulo kStampRange) into the picture's top left corner.
void Stamp(cv::Mat& bgr, int number);
// The number a packed BGR picture carries, or -1 when its corner holds no valid stamp.
int ReadStamp(const uint8_t* bgr, int width, int height, size_t rowBytes);

}  // namespace pipeline_bench
