// Work sharing for the network's layers: OpenCV's worker threads only where a layer is big enough.
#pragma once

#include <algorithm>
#include <cstddef>

#include <opencv2/core/utility.hpp>

namespace vmo::ml {

// A loop body handed to OpenCV by reference: its lambda overload wraps the body in a
// std::function, which allocates at every call.
template <class Body>
class LoopBody : public cv::ParallelLoopBody {
public:
  explicit LoopBody(const Body& body) : body_(body) {}
  void operator()(const cv::Range& range) const override { body_(range); }

private:
  const Body& body_;
};

// Runs body over [0, n): inline when `work` (about the multiply-adds of the whole range) is too
// small to pay for waking the workers, else split into stripes over OpenCV's threads.
template <class Body>
void ParallelFor(int n, size_t work, const Body& body) {
  constexpr size_t kWorkPerStripe = size_t{1} << 16;
  const size_t stripes = std::min({static_cast<size_t>(std::max(n, 0)), static_cast<size_t>(std::max(cv::getNumThreads(), 1)) * 4,
                                   work / kWorkPerStripe});
  if (n <= 0) return;
  if (stripes <= 1) body(cv::Range(0, n));
  else cv::parallel_for_(cv::Range(0, n), LoopBody<Body>(body), static_cast<double>(stripes));
}

}  // namespace vmo::ml
