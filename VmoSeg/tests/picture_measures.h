// Measures that end-to-end tests take of an output picture against the recorded frame it shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "utils/hdf5_if.h"
#include "utils/het_mem.h"
#include "vmo_seg.h"

namespace picture_measures {

// The recording's frames, as the replay camera gives them.
inline std::vector<cv::Mat> readRecording(const std::string& path) {
  std::vector<cv::Mat> frames;
  vmo::Hdf5If file;
  if (file.Open(path, vmo::Hdf5If::MODE_READ, 0) != 0) return frames;
  std::vector<uint32_t> count;
  if (file.Info()->ReadData("COUNT", count) != 0 || count.empty()) return frames;
  for (uint32_t i = 0; i < count[0]; ++i) {
    if (file.OpenFrame(i) != 0) break;
    auto raw = file.Frame()->Group("RAW");
    if (!raw) break;
    vmo::HetMem bgr = raw->ReadImage("BGR", vmo::HetMem::FMT_8UC3);
    if (bgr.empty()) break;
    frames.push_back(bgr.Mat().clone());
  }
  return frames;
}

// The segmentation library's own person alpha of a BGR picture (all zero when it cannot run).
inline cv::Mat personAlpha(const cv::Mat& picture) {
  VmoSegSetupInfo info{picture.cols, picture.rows};
  std::unique_ptr<VmoSeg, void (*)(VmoSeg*)> seg(vmo_seg_create(&info), vmo_seg_destroy);
  cv::Mat alpha(picture.size(), CV_8UC1, cv::Scalar(0));
  if (!seg) return alpha;
  cv::Mat input = picture.clone();
  VmoSegBuf in{input.cols, input.rows, 3, input.data}, out{alpha.cols, alpha.rows, 1, alpha.data};
  EXPECT_EQ(vmo_seg_get_alpha(seg.get(), &in, COLOR_SPACE_BGR, &out), 0);
  return alpha;
}

// Variance of the Laplacian over a mask: how much fine detail is left there.
inline double sharpness(const cv::Mat& picture, const cv::Mat& mask) {
  cv::Mat grey, lap;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  cv::Laplacian(grey, lap, CV_32F, 3);
  cv::Scalar mean, dev;
  cv::meanStdDev(lap, mean, dev, mask);
  return dev[0] * dev[0];
}

inline double meanAbsDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d, mask);
  return (m[0] + m[1] + m[2]) / 3;
}

}  // namespace picture_measures
