// DepthSegmentTable: the legacy pipeline's depth segments. Cuts the label map into depth-continuous
// segments of equal label, gives every uncertain segment (label 1) the label of the neighbouring
// region it meets best in depth, marks too-small segments uncertain and keeps a blob per segment.
//
// Labels: -1 no label (such pixels join each other whatever their depth and never count), 1
// uncertain, anything else a resolved region.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "users/BlobSums.h"
#include "users/UserInformation.h"

struct UE_Config;
namespace cv {
class Mat;
}

struct DepthSegment {
  int32_t parent = 0;
  int32_t label = 0;
  uint8_t state = 0;  // 1 when created; later legacy steps store their classification here
  blob stats;         // the infrared fields hold the fourth plane's values
  uint8_t small = 0;  // fewer pixels than the minimum segment size
  uint8_t moving = 0;        // cleared here; the user detector marks moving segments
  int32_t movedPixels = 0;   // zeroed here; counted by the user detector's motion history
  int32_t contacts = -1;  // first contact in the table's pool during the first pass; -1 none
};

// One neighbour label of an uncertain segment, a node of the segment's list.
struct SegmentContact {
  int32_t label;
  int64_t sum;  // sum of the depth differences
  int32_t count;
  int32_t next;  // next node in the pool, -1 at the end
};

class DepthSegmentTable {
 public:
  // Sizes the table for width x height and keeps the configuration (not owned; read at every
  // Build: fourth_plane_enable, segment_depth_step, segment_min_pixels). Throws
  // std::invalid_argument for a size below 1 x 1, a plane too large, or no configuration.
  void Init(int width, int height, const UE_Config* config);
  void Release();

  // z: CV_16SC1 depth (mm); fourth: CV_16SC1 (or 16-bit unsigned) plane read only when the
  // fourth-plane flag is set; labels: width x height, row-major, rewritten with the resolved
  // labels. Throws std::invalid_argument, changing nothing, when a plane or the labels have another
  // size than the table; std::logic_error before Init.
  void Build(const cv::Mat& z, const cv::Mat& fourth, std::span<int32_t> labels);

  // Records by segment id; the roots of the last Build hold the statistics.
  std::span<const DepthSegment> Segments() const {
    return {segments_.data(), static_cast<size_t>(segmentsInUse_)};
  }
  std::span<DepthSegment> Segments() { return {segments_.data(), static_cast<size_t>(segmentsInUse_)}; }
  // Root ids of the last Build, increasing.
  std::span<const int32_t> Roots() const { return {rootList_.data(), static_cast<size_t>(rootCount_)}; }
  // Per pixel (row-major) the root id of its segment.
  std::span<const int32_t> SegmentMap() const { return segmentMap_; }
  int RootCount() const { return rootCount_; }
  int SegmentsInUse() const { return segmentsInUse_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  template <bool kStatistics, typename Fourth>
  void Pass(const cv::Mat& z, const cv::Mat& fourth, std::span<const int32_t> labels);
  void ResolveUncertainSegments(const cv::Mat& z, std::span<int32_t> labels);
  void ComputeSegmentStatistics(const cv::Mat& z, const cv::Mat& fourth, std::span<int32_t> labels);
  // Every pixel's segment becomes its root (records already point at their roots) and its label
  // the root's label.
  void RelabelPixels(std::span<int32_t> labels);
  int32_t FindRoot(int32_t id) const;
  void AddContact(int32_t a, int32_t b, int32_t difference);
  void MergeContacts(DepthSegment& kept, DepthSegment& removed);
  int32_t UnionSegments(int32_t a, int32_t b, bool statistics);

  std::vector<DepthSegment> segments_;
  std::vector<BlobSums> sums_;  // 64-bit sums, by segment id
  std::vector<int32_t> rootList_;
  std::vector<int32_t> segmentMap_;
  // Contact nodes of the running Build, reused from frame to frame; they belong to the table, so
  // nothing leaks when an exception leaves Build.
  std::vector<SegmentContact> contactPool_;
  int32_t rootCount_ = 0;
  int32_t segmentsInUse_ = 0;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  int32_t depthLimit_ = 0;  // the configuration's values for the running Build
  int32_t minimumSize_ = 0;
};
