// An operation the XNNPACK runner computes itself, between XNNPACK runtimes, with what follows it
// folded in: those whose XNNPACK operators lose most on the models' small tensors (channel
// factors, bilinear resizes, transposed windows the size of their stride, sums only read by a mean
// or by such a window, large sums on several threads, and depthwise windows over eight channels at
// a time).
#pragma once

#include <memory>
#include <vector>

#include "engine/fused_activation.h"
#include "engine/nhwc_kernels.h"
#include "engine/seg_graph.h"

struct pthreadpool;

namespace vmo::ml {

// Whether the runner's own 3x3 depthwise windows give XNNPACK's values to the bit on this
// processor (checked once); only then are they taken over.
bool DepthwiseMatchesLibrary();

class NhwcStep {
public:
  // What the planner knows of the graph: the operations reading each tensor, and which tensors
  // are already computed when the step would run.
  struct Context {
    const SegGraph& graph;
    const std::vector<std::vector<int>>& consumers;
    const std::vector<bool>& ready;
  };

  // The step starting at operation `op`, or null when XNNPACK runs that operation. `threads`:
  // how many blocks a step's rows are split into.
  static std::unique_ptr<NhwcStep> Plan(const Context& context, int op, int threads);

  // The graph operations it computes (the first and those folded into it), the tensors it reads
  // and the one it writes.
  const std::vector<int>& ops() const { return ops_; }
  std::vector<int> reads() const;
  int output() const { return output_; }

  // `data`: every tensor's values by index (NHWC). `pool` null runs on the calling thread.
  void Run(const std::vector<float*>& data, pthreadpool* pool);

private:
  enum class Kind { ChannelScale, Resize, TransposeConv, MeanOfSum, Depthwise, Sum };

  NhwcStep(Kind kind, int op, const SegGraph& g);
  // Folds the operation reading the output into the step when it is `output`'s only reader, and
  // is an activation / a sum with a computed tensor.
  bool foldActivation(const Context& c, FusedActivation& into);
  bool foldSum(const Context& c);
  void prepare(const SegGraph& g, int threads);
  template <class Body>
  void forBlocks(pthreadpool* pool, int rows, const Body& body);

  Kind kind_;
  std::vector<int> ops_;
  int main_ = -1;  // the operation whose geometry the step has
  int data_ = -1, other_ = -1, scale_ = -1, output_ = -1;  // other_: the folded sum's operand
  FusedActivation act_, post_;  // before and after the folded sum
  int h_ = 0, w_ = 0, c_ = 0;    // the step's input geometry
  int outH_ = 0, outW_ = 0, outC_ = 0;
  int blocks_ = 1;
  std::vector<float> weights_, bias_;  // as the kernel takes them
  std::vector<int> x0_, x1_, y0_, y1_;
  std::vector<float> fx_, fy_;
  int kh_ = 1, kw_ = 1, outs_ = 0, paddedOuts_ = 0;
  int strideH_ = 1, strideW_ = 1, padTop_ = 0, padLeft_ = 0;  // a depthwise window's geometry
  std::vector<float> scratch_;  // per block
  std::vector<double> sums_;
};

}  // namespace vmo::ml
