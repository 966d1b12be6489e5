// The plane was last read by the engine's pool threads and the picture written by the capture
// thread: one thread copying 2.7 MB of lines held in other cores' caches takes about three times
// as long as the copy itself, so large pictures go in bands on the pool.
#include "PictureCopy.h"

#include <algorithm>

#include "utils/race_handover.h"

namespace {

// Rows per band: a camera-size picture splits into a handful of bands.
constexpr int kBandRows = 96;

// A body of our own: OpenCV wraps a lambda in a std::function, an allocation per picture.
struct CopyRows : cv::ParallelLoopBody {
  const cv::Mat& in;
  const cv::Mat& out;
  bool mirror;
  int* handOver;
  CopyRows(const cv::Mat& i, const cv::Mat& o, bool m, int* h) : in(i), out(o), mirror(m), handOver(h) {}
  void operator()(const cv::Range& r) const override {
    HANDOVER_ACQUIRE(handOver);
    const int first = r.start * kBandRows, end = std::min(r.end * kBandRows, in.rows);
    cv::Mat dst = out.rowRange(first, end);
    if (mirror)
      cv::flip(in.rowRange(first, end), dst, 1);
    else
      in.rowRange(first, end).copyTo(dst);
    HANDOVER_RELEASE(handOver);
  }
};

}  // namespace

void CopyPicture(const cv::Mat& picture, const cv::Mat& plane, bool mirror) {
  CV_Assert(picture.size() == plane.size() && picture.type() == plane.type());
  const int bands = (picture.rows + kBandRows - 1) / kBandRows;
  int handOver = 0;
  HANDOVER_RELEASE(&handOver);
  cv::parallel_for_(cv::Range(0, bands), CopyRows(picture, plane, mirror, &handOver), bands);
  HANDOVER_ACQUIRE(&handOver);
}
