// HairDetection: the start of a ray-scan cycle: convex head shape from the user mask and Lab
// reference colours of the face and of the head's top.
#include "head/HairDetection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A half-open patch of rows [r0, r1) and columns [c0, c1).
struct Patch {
  int r0, r1, c0, c1;
  int Rows() const { return r1 - r0; }
  int Cols() const { return c1 - c0; }
  // Tests the outer edges only. A patch with no rows or columns can pass, so callers check Rows
  // and Cols as well.
  bool Inside(const cv::Mat& image) const { return r0 >= 0 && c0 >= 0 && r1 <= image.rows && c1 <= image.cols; }
};

// Channel means, truncated toward zero and held to eight bits.
cv::Vec3b TruncatedMean(const cv::Scalar& sums, double pixels) {
  cv::Vec3b mean;
  for (int i = 0; i < 3; ++i) mean[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(sums[i] / pixels), 0, 255));
  return mean;
}

cv::Scalar PatchSum(const cv::Mat& image, const Patch& p) {
  return HairDetection::SumInRect(image, p.r0, p.r1, p.c0, p.c1);
}

}  // namespace

// Starts a cycle: clears the results of the last one, then checks the input, finds the head shape
// and takes the reference colours. Any failed stage sets shape_failed and returns early, leaving
// rays_per_frame and rays_remainder at their former values. The clearing comes first so that a
// failed start keeps no runs from the previous cycle.
void HairDetection::PrepareRayScan(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat* headMask,
                                   const HeadBoxRecord& box, const HeadBoxRecord* trackedBox, cv::Point centre) {
  if (ray_label_image.size() != colour.size() || ray_label_image.type() != CV_8UC1)
    ray_label_image.create(colour.size(), CV_8UC1);
  ray_label_image.setTo(0);
  ClearRayStores();
  // Until the startup time is over the counters survive from cycle to cycle; afterwards each cycle
  // is judged by its own runs.
  if (frame_count >= histogram_startup_time) segment_counters = {0, 0};
  shape_failed = false;
  ray_cursor = 0;
  scan_box = box;
  scan_head_box = trackedBox;
  head_centre = centre;
  colour.copyTo(colour_copy);

  const UserBox& b = box.box;
  const bool imagesFit = colour.type() == CV_8UC3 && userMask.size() == colour.size() &&
                         userMask.type() == CV_8UC1 &&
                         (headMask == nullptr || headMask->empty() ||
                          (headMask->size() == colour.size() && headMask->type() == CV_8UC1));
  // Right and bottom are exclusive, so they may equal the image size while left and top may not.
  if (!imagesFit || !(b.left < b.right && b.top < b.bottom && b.top >= 0 && b.left >= 0 && b.minDepth >= 0 &&
                      b.maxDepth >= 0 && b.left < colour.cols && b.bottom <= colour.rows &&
                      b.right <= colour.cols && b.top < colour.rows)) {
    shape_failed = true;
    return;
  }
  cv::cvtColor(colour_copy, lab_image, cv::COLOR_BGR2Lab);

  std::optional<HeadShape> shape = FindHeadShape(box, trackedBox, centre, userMask, headMask);
  if (!shape) {
    shape_failed = true;
    return;
  }
  head_shape = std::move(*shape);
  if (!SampleReferenceColours(centre, head_shape, userMask, lab_image, colour_samples)) {
    shape_failed = true;
    return;
  }
  const int n = static_cast<int>(head_shape.outline.size());
  // Splits the outline over ten calls. Seven points give shares 0 and 1 with remainder 7: the
  // first seven calls take one edge each and the last three none.
  rays_per_frame = {n / 10, (n + 9) / 10};
  rays_remainder = n % 10;
}

// Smooths the outline to within one pixel, then wraps it in its convex hull. Fewer than two
// outline points give no shape.
std::optional<HeadShape> HairDetection::FindHeadShape(const HeadBoxRecord& box, const HeadBoxRecord* trackedBox,
                                                      cv::Point centre, const cv::Mat& userMask,
                                                      const cv::Mat* headMask) {
  const std::vector<cv::Point> outline = FindHeadOutline(box, trackedBox, centre, userMask, headMask);
  if (outline.size() < 2) return std::nullopt;
  std::vector<cv::Point> simplified;
  cv::approxPolyDP(outline, simplified, 1.0, true);
  std::vector<cv::Point> hull;
  cv::convexHull(simplified, hull, false, true);
  if (hull.empty()) return std::nullopt;
  return HeadShape(std::move(hull));
}

// Appends a face colour and a hair colour to each set, in the order ClassifyRay reads them: the
// face is shared, while the hair comes from above the topmost point for set 0 and from below it
// for set 1. The lists must be empty on entry, and a failure may leave them partly filled.
bool HairDetection::SampleReferenceColours(cv::Point centre, const HeadShape& shape, const cv::Mat& userMask,
                                           const cv::Mat& lab, std::array<std::vector<cv::Vec3b>, 2>& samples) const {
  const int cx = centre.x, cy = centre.y;
  const int fw = forehead_width, fh = forehead_height, cw = cheek_width, ch = cheek_height;
  // Halving truncates, so an odd width of 5 gives a patch of 4 columns, and a size of 1 gives an
  // empty patch that the next check rejects.
  const Patch forehead{cy - fh / 2, cy + fh / 2, cx - fw / 2, cx + fw / 2};
  if (forehead.Rows() <= 0 || forehead.Cols() <= 0 || !forehead.Inside(lab)) return false;

  // Cheek centres lie 60 degrees below the horizontal on either side of the centre; until the
  // user mask confirms both, they move in and up.
  Patch leftCheek{}, rightCheek{};
  int cheekRow = 0;
  // Each round shortens the distance by 3. Starting at 60, the cheeks sit 30 to the side and 51
  // down, then at 57 they sit 28 to the side and 48 down. If the mask never confirms them, h keeps
  // falling through zero until a patch leaves the image.
  for (double h = hypotenuse;; h -= 3.0) {
    const double half = 0.5 * h;
    // Past the image, the cheeks cannot be confirmed (and the conversions below stay in range).
    if (!(std::fabs(half) < static_cast<double>(lab.cols) + lab.rows + 2.0 * (std::abs(cw) + std::abs(ch)) + 1.0))
      return false;
    const int v = static_cast<int>(half);
    cheekRow = cy + static_cast<int>(v * 1.7320508075688772);
    leftCheek = Patch{cheekRow - ch / 2, cheekRow + ch / 2, cx - v - cw / 2, cx - v + cw / 2};
    rightCheek = Patch{cheekRow - ch / 2, cheekRow + ch / 2, cx + v - cw / 2, cx + v + cw / 2};
    // Both cheeks have the same size, so testing the left one for emptiness covers the right one
    // too.
    if (leftCheek.Cols() <= 0 || leftCheek.Rows() <= 0 || !leftCheek.Inside(lab) || !rightCheek.Inside(lab))
      return false;
    // A left cheek at column 0 has no column before it: not confirmed.
    const uint8_t* row = userMask.ptr<uint8_t>(cheekRow);
    // Both pixels must belong to the user: the one just left of the left patch and the last column
    // of the right patch. The checks above already place cheekRow and these columns inside the
    // image.
    if (leftCheek.c0 > 0 && row[leftCheek.c0 - 1] != 0 && row[rightCheek.c1 - 1] != 0) break;
  }

  const cv::Scalar faceSum = PatchSum(lab, forehead) + PatchSum(lab, leftCheek) + PatchSum(lab, rightCheek);
  const double facePixels = static_cast<double>(forehead.Rows()) * forehead.Cols() +
                            2.0 * static_cast<double>(leftCheek.Cols()) * leftCheek.Rows();
  // The small addition to the lightness sum offsets truncation just below a whole value: 29998
  // over 300 pixels would give 99, but 30001 gives 100.
  const cv::Vec3b face = TruncatedMean(faceSum + cv::Scalar(3, 0, 0), facePixels);

  const int tx = shape.topmost.x, ty = shape.topmost.y, t = top_hair_height;
  samples[0].push_back(face);
  const Patch above{ty - t, ty, tx - fw / 2, tx + fw / 2};
  if (above.Cols() <= 0 || t <= 0 || !above.Inside(lab)) return false;
  const double topPixels = static_cast<double>(above.Cols()) * t;
  samples[0].push_back(TruncatedMean(PatchSum(lab, above), topPixels));

  samples[1].push_back(face);
  // Starts half a patch height below the topmost point. The height is exactly t for odd values too
  // (t = 5 gives rows 2 to 7), so topPixels serves both patches.
  const Patch below{ty + t / 2, ty + (3 * t) / 2, tx - fw / 2, tx + fw / 2};
  if (below.Rows() <= 0 || below.Cols() <= 0 || !below.Inside(lab)) return false;
  samples[1].push_back(TruncatedMean(PatchSum(lab, below), topPixels));
  return true;
}

// The ranges are half-open and must lie inside the image, since OpenCV raises an error otherwise;
// the patch checks come first for that reason.
cv::Scalar HairDetection::SumInRect(const cv::Mat& image, int r0, int r1, int c0, int c1) {
  return cv::sum(image(cv::Range(r0, r1), cv::Range(c0, c1)));
}

// Runs, positions and labels are matched by index, so they have to be emptied together. The colour
// lists go too, because sampling appends to them.
void HairDetection::ClearRayStores() {
  for (int i = 0; i < 2; ++i) {
    hair_runs[i].clear();
    ray_positions[i].clear();
    ray_labels[i].clear();
    colour_samples[i].clear();
  }
}
