// The benchmark's recording and the frame-number stamp.
#include "recorded_frames.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace pipeline_bench {

namespace {

// Four blocks of one grey each: three nibbles of the number and a check nibble. A block is much
// wider than the blur's reach, so its middle keeps its grey through blur and composition, and the
// grey steps of 16 tolerate the camera format's rounding.
constexpr int kBlocks = 4;
constexpr int kBlock = 64;
constexpr int kPitch = 72;
constexpr int kOrigin = 16;
constexpr int kProbe = 16;  // the middle square that is read

int CheckNibble(int a, int b, int c) { return (a + 3 * b + 5 * c + 7) & 15; }

cv::Mat Room() {
  cv::Mat m(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(60 + x / 8), uint8_t(90 + y / 6), 120);
  // Shelves, frames and edges: detail for the background blur to remove.
  cv::RNG rng(20);
  for (int i = 0; i < 80; ++i) {
    const cv::Point a(rng.uniform(0, kWidth), rng.uniform(100, kHeight));
    const cv::Point b = a + cv::Point(rng.uniform(20, 220), rng.uniform(10, 160));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    if (i % 3 == 0) cv::rectangle(m, a, b, colour, 3);
    else cv::rectangle(m, a, b, colour, cv::FILLED);
  }
  cv::Mat noise(kHeight, kWidth, CV_8UC3);
  cv::randu(noise, 0, 20);
  return m + noise;
}

}  // namespace

Recording MakeRecording(const std::string& portraitPath, int count) {
  Recording r;
  cv::Mat portrait = cv::imread(portraitPath, cv::IMREAD_COLOR);
  if (portrait.empty()) {
    r.error = "cannot read the portrait " + portraitPath;
    return r;
  }
  const int side = 560;
  cv::resize(portrait, portrait, cv::Size(side, side), 0, 0, cv::INTER_AREA);
  const cv::Mat room = Room();
  for (int i = 0; i < count; ++i) {
    const double phase = 2.0 * M_PI * i / std::max(count, 1);
    const int x = 160 + int(std::lround(200.0 * (1.0 - std::cos(phase))));
    cv::Mat picture = room.clone();
    portrait.copyTo(picture(cv::Rect(x, kHeight - side, side, side)));
    r.pictures.push_back(picture);
  }
  return r;
}

void Stamp(cv::Mat& bgr, int number) {
  number = ((number % kStampRange) + kStampRange) % kStampRange;
  const int n[kBlocks] = {number & 15, (number >> 4) & 15, (number >> 8) & 15,
                          CheckNibble(number & 15, (number >> 4) & 15, (number >> 8) & 15)};
  for (int i = 0; i < kBlocks; ++i) {
    const int grey = n[i] * 16 + 8;
    bgr(cv::Rect(kOrigin + i * kPitch, kOrigin, kBlock, kBlock)).setTo(cv::Scalar(grey, grey, grey));
  }
}

int ReadStamp(const uint8_t* bgr, int width, int height, size_t rowBytes) {
  if (!bgr || width < kOrigin + kBlocks * kPitch || height < kOrigin + kBlock || rowBytes < size_t(width) * 3)
    return -1;
  int n[kBlocks];
  for (int i = 0; i < kBlocks; ++i) {
    const int x0 = kOrigin + i * kPitch + (kBlock - kProbe) / 2, y0 = kOrigin + (kBlock - kProbe) / 2;
    int64_t sum = 0;
    for (int y = y0; y < y0 + kProbe; ++y) {
      const uint8_t* p = bgr + size_t(y) * rowBytes + size_t(x0) * 3;
      for (int k = 0; k < kProbe * 3; ++k) sum += p[k];
    }
    const double mean = double(sum) / (kProbe * kProbe * 3);
    const int nibble = int(std::lround((mean - 8.0) / 16.0));
    if (nibble < 0 || nibble > 15 || std::abs(mean - (nibble * 16 + 8)) > 6.0) return -1;
    n[i] = nibble;
  }
  if (n[3] != CheckNibble(n[0], n[1], n[2])) return -1;
  return n[0] | (n[1] << 4) | (n[2] << 8);
}

}  // namespace pipeline_bench
