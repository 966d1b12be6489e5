// The segmentation network run by XNNPACK: the graph becomes one XNNPACK subgraph (NHWC float),
// whose runtime is set up once over buffers of our own, so a pass only invokes it.
#pragma once

#include <memory>
#include <vector>

#include "engine/seg_graph.h"

struct xnn_runtime;
struct pthreadpool;

namespace vmo::ml {

class XnnRunner {
public:
  // Whether XNNPACK runs on this processor; without it the caller keeps its own executor.
  static bool Available();

  // `graph` must be validated and outlive the runner (its constants are read in place).
  // `threads`: worker threads of the runner's own pool, 1 for none. Raises ModelError for an
  // operation XNNPACK cannot take.
  XnnRunner(const SegGraph& graph, int threads);
  ~XnnRunner();
  XnnRunner(const XnnRunner&) = delete;
  XnnRunner& operator=(const XnnRunner&) = delete;

  // The input picture to fill before Run: [H][W][3] floats, R G B per pixel.
  float* input() { return input_.data(); }
  int inputHeight() const { return inputHeight_; }
  int inputWidth() const { return inputWidth_; }
  int threads() const { return threads_; }

  // One forward pass; not for concurrent use.
  void Run();

  // The person probability ([H][W] floats) of the last run.
  const float* output() const { return output_.data(); }

private:
  struct RuntimeDeleter {
    void operator()(xnn_runtime* r) const;
  };
  struct PoolDeleter {
    void operator()(pthreadpool* p) const;
  };
  std::vector<float> input_, output_;
  int inputHeight_ = 0, inputWidth_ = 0, threads_ = 1;
  std::unique_ptr<pthreadpool, PoolDeleter> pool_;
  std::unique_ptr<xnn_runtime, RuntimeDeleter> runtime_;
};

}  // namespace vmo::ml
