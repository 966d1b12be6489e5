// The segmentation network run by our own executor: a flat list of steps over buffers laid out
// once, with activations, residual sums and channel factors folded into the layers before them.
#pragma once

#include <functional>
#include <vector>

#include "engine/seg_graph.h"

namespace vmo::ml {

class SegRunner {
public:
  struct Options {
    // Every tensor keeps a buffer of its own, so tests can read each one after a run; otherwise
    // buffers are shared by tensors whose lifetimes do not overlap.
    bool keepAll = false;
    // Folds operations into the ones before them; off, every operation is a step of its own.
    bool fuse = true;
  };

  // `graph` must be validated; it is only read here. Raises ModelError for an operation it cannot run.
  explicit SegRunner(const SegGraph& graph) : SegRunner(graph, Options{}) {}
  SegRunner(const SegGraph& graph, const Options& options);
  ~SegRunner();
  SegRunner(const SegRunner&) = delete;
  SegRunner& operator=(const SegRunner&) = delete;

  // The input planes R, G, B ([3][H][W] floats) to fill before Run.
  float* input() { return tensorData_[static_cast<size_t>(input_)]; }
  int inputHeight() const { return inputHeight_; }
  int inputWidth() const { return inputWidth_; }

  // One forward pass. Not for concurrent use: a runner's buffers serve one pass at a time.
  void Run();

  // The person probability planes ([H][W] floats) of the last run.
  const float* output() const { return tensorData_[static_cast<size_t>(output_)]; }

  // A tensor of the last run as [C][H][W] planes; null when it was folded away. Only with
  // `keepAll` does every computed tensor keep its value after the run.
  const float* tensor(int index) const { return tensorData_.at(static_cast<size_t>(index)); }

  // Number of steps a pass runs.
  size_t steps() const { return steps_.size(); }

private:
  std::vector<std::vector<float>> buffers_;
  std::vector<float*> tensorData_;
  std::vector<std::function<void()>> steps_;
  std::vector<float> scratch_;  // padded inputs of window layers, shared as they run one by one
  int input_ = -1, output_ = -1;
  int inputHeight_ = 0, inputWidth_ = 0;
};

}  // namespace vmo::ml
