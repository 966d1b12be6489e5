// DepthConnectedComponent: the user tracker's labeller. Splits the label map into depth-continuous
// components of equal label, keeps a blob per component, lets foreground candidates (labels 2 and
// 3) adopt the neighbour they meet best in depth, and excludes components that are too small.
//
// Labels as the labeller sees them: -1 no depth (component 0, never joins); 0 never in a contact;
// 2 and 3 candidates, the only components that collect contacts (with neighbours of any label but
// -1, 0 and the other candidate label) and adopt a neighbour's label; 1, 4 and above (users) can be
// a candidate's neighbour.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ue/ParamMap.h"
#include "users/BlobSums.h"
#include "users/UserInformation.h"

namespace cv {
class Mat;
}

// A close-depth contact of a candidate with a neighbouring component.
struct ComponentContact {
  int32_t label;      // the neighbour's label
  float sum;          // sum of the depth (or inverse-depth) steps, truncated to integers
  int32_t count;      // number of neighbouring pixel pairs
  int32_t component;  // the neighbour's component when the entry was made
};

struct DepthComponent {
  int32_t parent = 0;
  int32_t label = 0;  // -1 once excluded
  blob stats;
  uint8_t excluded = 0;
  uint8_t moving = 0;       // written by the user tracker
  int32_t movingCount = 0;  // written by the user tracker
  std::vector<ComponentContact> contacts;  // empty outside Run
};

class DepthConnectedComponent {
 public:
  // Sized for width x height; throws std::invalid_argument for a size below 1 x 1.
  DepthConnectedComponent(int width, int height);
  static std::unique_ptr<DepthConnectedComponent> Create(int width, int height);

  // New size: records, root list and component index for width x height pixels; resets the root
  // count and the parameters that Run needs to their built-in values (depth limit 100, minimum
  // size 100, depth rather than inverse depth).
  void Resize(int width, int height);
  // Frees every record, list and index; Run then accepts only empty matrices.
  void Release();
  // Reads "cc_min_size", "cc_use_inverse_z", then "cc_max_inverse_z_difference" or
  // "cc_max_z_difference", "enable_filter_closed_cc", "filter_closed_cc_size", each required; a
  // failing key throws the reader's exception and keeps the keys before it. Resets the root count.
  void ReadParams(const ParamMap& params);
  void ResetCount() { rootCount_ = 0; }

  // depth CV_16SC1 (mm), inverseDepth CV_32FC1 (read only with inverse depth), labels CV_32SC1
  // (rewritten: excluded components become -1, adopting candidates take their neighbour's label),
  // infrared 16-bit or null; all width x height. Throws std::invalid_argument, changing nothing,
  // when a matrix has another size or type.
  void Run(const cv::Mat& depth, const cv::Mat& inverseDepth, cv::Mat& labels, const cv::Mat* infrared);

  // Records by component id; the roots of the last Run hold the statistics.
  std::span<DepthComponent> Components() { return {components_.data(), static_cast<size_t>(componentsInUse_)}; }
  std::span<const DepthComponent> Components() const {
    return {components_.data(), static_cast<size_t>(componentsInUse_)};
  }
  // Root ids of the last Run, increasing.
  std::span<const int32_t> Roots() const { return {rootList_.data(), static_cast<size_t>(rootCount_)}; }
  // Per pixel (row-major) the root id of its component; 0 for pixels labelled -1.
  std::span<const int32_t> ComponentIndex() const { return componentIndex_; }
  // The tracker moves pixels between components (a merged head gap) through this.
  std::span<int32_t> ComponentIndex() { return componentIndex_; }
  int RootCount() const { return rootCount_; }
  int ComponentsInUse() const { return componentsInUse_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  float MaximumDifference() const { return maximumDifference_; }
  int MinimumSize() const { return minimumSize_; }
  bool UseInverseDepth() const { return useInverseDepth_; }
  bool FilterClosedComponents() const { return filterClosed_; }
  int ClosedComponentSize() const { return closedSize_; }

 private:
  int32_t FindRoot(int32_t id) const;
  // Unites the sets of a and b (smaller root survives) with their statistics, and with their
  // contact lists when withContacts and both carry the same candidate label.
  int32_t UnionComponents(int32_t a, int32_t b, bool withContacts);
  void CheckInputs(const cv::Mat& depth, const cv::Mat& inverseDepth, const cv::Mat& labels,
                   const cv::Mat* infrared) const;
  template <bool kInverse, typename Infrared>
  void Scan(const cv::Mat& depth, const cv::Mat& inverseDepth, const cv::Mat& labels, const cv::Mat& infrared);
  void AddContact(int32_t a, int32_t b, int32_t difference);
  void MergeContacts(DepthComponent& kept, DepthComponent& removed);
  void Adopt();
  void Finish(cv::Mat& labels);

  std::vector<DepthComponent> components_;
  std::vector<BlobSums> sums_;  // 64-bit sums, by component id
  std::vector<int32_t> rootList_;
  std::vector<int32_t> componentIndex_;
  int32_t rootCount_ = 0;
  int32_t componentsInUse_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  float maximumDifference_ = 100.0f;
  int32_t minimumSize_ = 100;
  bool useInverseDepth_ = false;
  bool filterClosed_ = false;
  int32_t closedSize_ = 350;
};
