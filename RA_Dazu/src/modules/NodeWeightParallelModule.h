// NodeWeightParallelModule: a node module whose weights are computed row range by row range.
#pragma once

#include <tbb/blocked_range.h>

#include <cstddef>

#include "modules/NodeWeightModule.h"

class NodeWeightParallelModule : public NodeWeightModule {
public:
  using Rows = tbb::blocked_range<size_t>;

  // Rows run on TBB workers unless a subclass sets serial.
  NodeWeightParallelModule(const std::string& name, const ParamMap& params);

  // SetupParallel, the rows [0, height) (one call in this thread when serial, else
  // tbb::parallel_for with grain 1 and the automatic partitioner), FinishParallel.
  // Throws std::invalid_argument for a plane that is not 32-bit float of the working size.
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) override;
  void AddNodeWeightsAccelerated(const vmo::Frame& frame, vmo::HetMem& weights) override;

  virtual void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights);
  virtual void FinishParallel(const vmo::Frame& frame, vmo::HetMem& weights);
  // Writes only the given rows of `weights`; runs concurrently for disjoint ranges.
  virtual void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) = 0;
  // Default: the simple rows, then bit 0 is cleared.
  virtual void AddNodeWeightsAcceleratedRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows);

private:
  template <typename RowFn>
  void RunRows(const vmo::Frame& frame, vmo::HetMem& weights, RowFn rowFn);
};
