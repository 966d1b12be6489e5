// The segmentation network run by XNNPACK (NHWC float): runs of operations become XNNPACK
// subgraphs whose runtimes are set up once over buffers of our own, with our own steps between
// them where XNNPACK is slow; a pass only invokes them in order.
#pragma once

#include <memory>
#include <vector>

#include "engine/nhwc_step.h"
#include "engine/seg_graph.h"

struct xnn_runtime;
struct pthreadpool;

namespace vmo::ml {

class XnnRunner {
public:
  // Whether XNNPACK runs on this processor; without it the caller keeps its own executor.
  static bool Available();

  // `graph` must be validated; the runner keeps its own copy. `threads`: threads of the
  // runner's pool, which the task pool serves (task_pool.cpp), 1 for none. `ownSteps`: pointwise convolutions move before the bilinear
  // resizes that feed them where that shrinks their work, and the operations XNNPACK is slow at
  // run as steps of our own between XNNPACK runtimes; off, XNNPACK runs the graph as it is.
  // Raises ModelError for an operation XNNPACK cannot take.
  XnnRunner(const SegGraph& graph, int threads, bool ownSteps = true);
  ~XnnRunner();
  XnnRunner(const XnnRunner&) = delete;
  XnnRunner& operator=(const XnnRunner&) = delete;

  // The input picture to fill before Run: [H][W][3] floats, R G B per pixel.
  float* input() { return input_; }
  int inputHeight() const { return inputHeight_; }
  int inputWidth() const { return inputWidth_; }
  int threads() const { return threads_; }

  // One forward pass; not for concurrent use.
  void Run();
  // body(context) with the pass's threads at hand (task_pool.h): passes and row bands it runs
  // use them without waking them again.
  void WithThreads(void (*body)(void*), void* context);

  // How many of a pass's units are steps of our own rather than XNNPACK runtimes.
  size_t ownSteps() const;

  // The person probability ([H][W] floats) of the last run.
  const float* output() const { return output_; }

private:
  void runUnits();
  void placeShared(const std::vector<bool>& shared, const std::vector<int>& producer,
                   const std::vector<std::vector<int>>& consumers, const std::vector<int>& unitOf, size_t slack);
  struct RuntimeDeleter {
    void operator()(xnn_runtime* r) const;
  };
  struct PoolDeleter {
    void operator()(pthreadpool* p) const;
  };
  // A run of operations on one XNNPACK runtime, or one step of our own.
  struct Unit {
    Unit();
    Unit(Unit&&) noexcept;
    ~Unit();
    std::vector<int> ops;
    std::unique_ptr<NhwcStep> step;
    std::unique_ptr<xnn_runtime, RuntimeDeleter> runtime;
  };
  SegGraph graph_;  // XNNPACK reads its constants in place
  int inputHeight_ = 0, inputWidth_ = 0, threads_ = 1;
  std::unique_ptr<pthreadpool, PoolDeleter> pool_;  // before the runtimes that use it
  std::vector<float> arena_;                       // tensors passed between units
  std::vector<float*> data_;                       // per tensor: its buffer, or null
  float* input_ = nullptr;
  float* output_ = nullptr;
  std::vector<Unit> units_;
};

}  // namespace vmo::ml
