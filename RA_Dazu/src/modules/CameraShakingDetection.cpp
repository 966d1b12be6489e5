// CameraShakingDetection: cells, the per-pixel bit history and the shaking vote.
#include "modules/CameraShakingDetection.h"

#include <opencv2/core.hpp>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <stdexcept>

#include "ue/ParamReaders.h"
#include "utils/race_handover.h"

namespace {

// An unsigned key with a default, read as the parameter tables read unsigned keys.
uint32_t GetUIntParam(const ParamMap& params, const std::string& key, uint32_t defaultValue) {
  return params.count(key) ? RequireUIntParam(params, key) : defaultValue;
}

}  // namespace

CameraShakingDetection::CameraShakingDetection(const ParamMap& params) {
  cell_size = GetIntParam(params, "shaking_statistical_cell_size", 16);
  count_confidence_threshold = GetUIntParam(params, "shaking_count_confidence_threshold", 10);
  variance_threshold = GetFloatParam(params, "shaking_variance_threshold", 2700.0f);
  pixel_percentage_threshold = GetDoubleParam(params, "percentage_shaking_pixels_count_threshold", 0.5);
  cell_percentage_threshold = GetDoubleParam(params, "percentage_shaking_cells_count_threshold", 0.5);
  // BuildCells advances both its loops by this size, so 0 would never reach the image edge.
  if (cell_size < 1) {
    throw std::invalid_argument("CameraShakingDetection: \"shaking_statistical_cell_size\" must be at least 1");
  }
}

// Keeps the cells, which depend on the image size alone; only the call counter and the bits go
// back to zero.
void CameraShakingDetection::Restart() {
  callCount_ = 0;
  if (!bits_.empty()) bits_.setTo(cv::Scalar(0));
}

// Allocating the plane does not clear it, hence the explicit zeroing. A zero byte reads as eight
// background calls, so a pixel counts as background until a call says otherwise.
void CameraShakingDetection::BuildCells(cv::Size size) {
  bits_.create(size, CV_8UC1);
  bits_.setTo(cv::Scalar(0));
  callCount_ = 0;
  cells_.clear();
  for (int y = 0; y < size.height; y += cell_size) {
    for (int x = 0; x < size.width; x += cell_size) {
      // Cells at the right and bottom edges are cut to the image: with width 100 and cell size 16
      // the last column starts at x = 96 and is 4 wide.
      cells_.emplace_back(x, y, std::min(size.width, x + cell_size) - x, std::min(size.height, y + cell_size) - y);
    }
  }
  flags_.assign(cells_.size(), 0);
}

uint8_t CameraShakingDetection::JudgeCell(const cv::Rect& cell, const cv::Mat& signedRegion, const cv::Mat& variance,
                                          const cv::Mat& count) {
  int eligible = 0;
  int shaking = 0;
  for (int y = cell.y; y < cell.y + cell.height; ++y) {
    uint8_t* bits = bits_.ptr<uint8_t>(y);
    const float* s = signedRegion.ptr<float>(y);
    const cv::Vec3f* v = variance.ptr<cv::Vec3f>(y);
    const int32_t* n = count.ptr<int32_t>(y);
    for (int x = cell.x; x < cell.x + cell.width; ++x) {
      // The newest call enters at bit 0 and the oldest drops out of the byte. After one call with
      // s at or above 0, the byte returns to 0 on the eighth background call in a row.
      bits[x] = static_cast<uint8_t>((bits[x] << 1) | (s[x] >= 0.0f ? 1 : 0));
      // Background in each of the last 8 calls, with a confident history.
      if (bits[x] == 0 && static_cast<uint32_t>(n[x]) > count_confidence_threshold) {
        ++eligible;
        if (v[x][0] + v[x][1] + v[x][2] > variance_threshold) ++shaking;
      }
    }
  }
  // More than half of the cell must be eligible or it stays undecided; a 16 x 16 cell needs 129
  // pixels. This also keeps the division below away from zero.
  if (eligible <= (cell.width * cell.height) / 2) return 0;
  // With 129 eligible pixels and a threshold of 0.5, 65 shaking pixels give 0.504 and flag 1,
  // while 64 give 0.496 and flag 255.
  return static_cast<double>(shaking) / eligible > pixel_percentage_threshold ? 1 : 255;
}

bool CameraShakingDetection::DetectCameraShaking(const cv::Mat& signedRegion, const cv::Mat& variance,
                                                 const cv::Mat& count, double& confidence) {
  if (signedRegion.type() != CV_32FC1 || variance.type() != CV_32FC3 || count.type() != CV_32SC1 ||
      variance.size() != signedRegion.size() || count.size() != signedRegion.size()) {
    throw std::invalid_argument("CameraShakingDetection: images differ in size or type");
  }
  // Must come before the counter is read, because a new size sets it back to 0 and so starts the
  // warm-up again.
  if (bits_.empty() || bits_.size() != signedRegion.size()) BuildCells(signedRegion.size());

  confidence = 0.0;
  const int k = callCount_;
  // Stops at the largest value instead of overflowing, so a long run cannot fall back into the
  // warm-up.
  if (callCount_ < INT32_MAX) ++callCount_;
  // With a threshold of 10 the first ten calls end here with confidence 0, before any cell is
  // judged or any bit is shifted.
  if (static_cast<uint32_t>(k) < count_confidence_threshold) return false;

  // Each cell writes only its own flag and its own bits.
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, cells_.size(), 1),
      [&](const tbb::blocked_range<size_t>& range) {
        HANDOVER_ACQUIRE(&handOver);
        for (size_t i = range.begin(); i < range.end(); ++i) {
          flags_[i] = JudgeCell(cells_[i], signedRegion, variance, count);
        }
        HANDOVER_RELEASE(&handOver);
      },
      tbb::auto_partitioner());
  HANDOVER_ACQUIRE(&handOver);

  size_t ones = 0, decided = 0;
  // Undecided cells count on neither side: flags 1, 1, 255, 0 give two of three, so confidence is
  // 0.667.
  for (uint8_t flag : flags_) {
    ones += flag == 1;
    decided += flag != 0;
  }
  if (decided == 0) return false;
  confidence = static_cast<double>(ones) / static_cast<double>(decided);
  return confidence > cell_percentage_threshold;
}
