// RectGraphCut: minimum s-t cut on the four-connected pixel grid (search trees from both
// terminals growing towards each other), driven by the weight-module lists.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>

#include "utils/het_mem.h"

class GraphModules;
namespace vmo {
class Frame;
}

// Pixel (x, y) is node (y + border) * W + x + border of a grid padded by a ring of `border`
// nodes, so every picture node has four neighbours inside the arrays and the search never tests
// bounds. Only arcs between two picture nodes carry capacity, so no tree ever reaches the ring.
// Labels: 4 for a pixel whose node ends in the sink tree, 8 for every other pixel.
template <typename T>
class RectGraphCut {
public:
  static constexpr uint8_t kSinkLabel = 4;
  static constexpr uint8_t kSourceLabel = 8;
  // Keeps the node array and grids within a few hundred megabytes.
  static constexpr int64_t kMaxNodes = int64_t(1) << 24;

  // All memory of every later frame is allocated here. Throws std::invalid_argument for a width
  // or height below 1, a border below 1 or a grid above kMaxNodes.
  RectGraphCut(int width, int height, int border);
  RectGraphCut(const RectGraphCut&) = delete;
  RectGraphCut& operator=(const RectGraphCut&) = delete;
  virtual ~RectGraphCut();

  // Back to the constructed state: the next Run wires and fills the grid again.
  virtual void Reset();
  // Empties the active queue and the orphan stack and restarts the time counter.
  virtual void ResetQueues();

  // Weights of this frame from the module lists, the maximum flow, then width x height labels
  // (stride width). The first run fills the grid in this thread; later runs compute node and
  // edge weights as two concurrent flow-graph tasks. A null argument or a frame whose working
  // size is not the cut's throws std::invalid_argument; a module's exception reaches the caller.
  void Run(const vmo::Frame* frame, GraphModules* modules, uint8_t* labels);

  // The lower-level steps of the legacy pipeline: first Reset, SetupNodes, SetEdgeWeights,
  // MaxFlow; later ResetQueues, SetNodeWeights, SetEdgeWeights, MaxFlow.
  // nodeWeights: width x height CV_32FC1 (std::invalid_argument otherwise). SetupNodes also
  // wires the nodes and is refused (std::logic_error) a second time before Reset.
  void SetupNodes(const cv::Mat& nodeWeights);
  void SetNodeWeights(const cv::Mat& nodeWeights);
  // Padded edge grids, CV_32FC1: horizontal H x (W + 1), entry (r, c) between nodes (r, c - 1)
  // and (r, c); vertical (H + 1) x W, entry (r, c) between (r - 1, c) and (r, c).
  void SetEdgeWeights(const cv::Mat& horizontal, const cv::Mat& vertical);
  void MaxFlow();
  // 1 when the pixel's node is in the sink tree, else 0; std::out_of_range outside the picture.
  int WhatSegment(int row, int column) const;
  void GetLabels(uint8_t* labels) const;

  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  int GridWidth() const { return W_; }
  int GridHeight() const { return H_; }
  int Border() const { return border_; }
  // Paths augmented by the last MaxFlow.
  int64_t Augmentations() const { return augmentations_; }

  // The weight planes the modules fill (width x height, 32-bit float).
  vmo::HetMem& NodeWeightPlane() { return nodeWeights_; }
  vmo::HetMem& HorizontalWeightPlane() { return horizontalWeights_; }
  vmo::HetMem& VerticalWeightPlane() { return verticalWeights_; }

private:
  struct Node {
    int32_t parentDir;   // direction in which this node lies as seen from its parent
    int32_t parent;      // kNone, kTerminal, kOrphan or the parent's index
    int32_t nextActive;  // kNone when not queued; the last queued node links to itself
    int32_t nextOrphan;
    int32_t timeStamp;
    int32_t distance;    // arcs to the terminal along the parent chain
    uint8_t sink;        // 0 source tree, 1 sink tree
  };
  struct Flow;

  T* Cap(int32_t k) { return caps_ + 4 * static_cast<int64_t>(k); }
  void Append(int32_t k);
  void MakeOrphan(int32_t k);
  bool Grow();
  void Augment();
  void Adopt();
  void ProcessOrphan(int32_t i);
  void CheckNodeWeights(const cv::Mat& nodeWeights) const;
  void RebuildCapacities(const cv::Mat& horizontal, const cv::Mat& vertical);
  void ComputeNodeWeights();
  void ComputeEdgeWeights();
  void NodeStep();
  void EdgeStep();
  int32_t NodeOf(int x, int y) const { return (y + border_) * W_ + x + border_; }

  std::unique_ptr<Node[]> nodes_;
  int32_t wired_ = 0;
  int32_t N_ = 0;
  int32_t W_ = 0;
  int32_t H_ = 0;
  int32_t border_ = 0;
  cv::Mat capacityGrid_;  // H x 4W: the residual capacities of node k at 4k .. 4k + 3
  cv::Mat terminalGrid_;  // H x W: > 0 from the source, < 0 to the sink
  T* caps_ = nullptr;
  T* terminal_ = nullptr;
  int32_t reverse_[4] = {2, 3, 0, 1};
  int32_t offsets_[4] = {0, 0, 0, 0};  // up, right, down, left
  int32_t meetSink_ = -1;
  int32_t meetSource_ = -1;
  int32_t meetDir_ = 0;
  int32_t queueFirst_ = -1;
  int32_t queueLast_ = -1;
  int32_t orphanTop_ = -1;
  int32_t time_ = 0;
  bool built_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  vmo::HetMem nodeWeights_;
  vmo::HetMem horizontalWeights_;
  vmo::HetMem verticalWeights_;
  cv::Mat paddedHorizontal_;
  cv::Mat paddedVertical_;
  const vmo::Frame* frame_ = nullptr;
  GraphModules* modules_ = nullptr;
  int64_t augmentations_ = 0;
  std::unique_ptr<Flow> flow_;
};

extern template class RectGraphCut<float>;
