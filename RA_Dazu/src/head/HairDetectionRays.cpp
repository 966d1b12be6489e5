// HairDetection: the ray scan across the convex head outline that decides, from Lab colour alone,
// where the hair lies and which reference set explains it.
#include "head/HairDetection.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

namespace {

// The four labels a ray sample can take. The first three double as indices into the centre arrays,
// and code such as "c > kEndLike" and "label <= kHairLike" relies on their order, so renumbering
// them changes the tests.
constexpr uint8_t kFaceLike = 0;
constexpr uint8_t kHairLike = 1;
constexpr uint8_t kEndLike = 2;
constexpr uint8_t kContradictory = 3;
constexpr int kEndSamples = 5;

// std::lrint rounds to the nearest integer, halves to even by default (2.5 gives 2), and the cast
// then holds the result to 0..255.
cv::Vec3b SaturatedRound(double l, double a, double b) {
  return cv::Vec3b(cv::saturate_cast<uint8_t>(std::lrint(l)), cv::saturate_cast<uint8_t>(std::lrint(a)),
                   cv::saturate_cast<uint8_t>(std::lrint(b)));
}

}  // namespace

// The weight applies to the squared lightness difference before the root. With weight 0.25 and
// differences 8, 3 and 0 the distance is sqrt(16 + 9) = 5.
double HairDetection::LabDistance(const cv::Vec3b& p, const cv::Vec3b& q) const {
  const double dl = static_cast<double>(p[0]) - q[0];
  const double da = static_cast<double>(p[1]) - q[1];
  const double db = static_cast<double>(p[2]) - q[2];
  return std::sqrt(lightness_weight * dl * dl + da * da + db * db);
}

// Both inputs are single continuous columns, which is why plain pointers can walk them by row.
void HairDetection::ComputeRayCentres(const cv::Mat& labels, const cv::Mat& colours,
                                      std::array<cv::Vec3b, 3>& centres) {
  double mean[3][3] = {};
  int count[3] = {0, 0, 0};
  const uint8_t* label = labels.ptr<uint8_t>();
  const cv::Vec3b* colour = colours.ptr<cv::Vec3b>();
  for (int j = 0; j < labels.rows; ++j) {
    const int c = label[j];
    // Contradictory samples pull on no centre, and the check keeps the index inside the
    // three-entry arrays.
    if (c > kEndLike) continue;
    const double n = ++count[c];
    // Running mean, so no large sum builds up: 10, 20, 60 gives 10, then 15, then 30.
    for (int k = 0; k < 3; ++k) mean[c][k] += (colour[j][k] - mean[c][k]) / n;
  }
  // A label without samples yields (0, 0, 0), which ScanOneRay takes as the sign of a missing
  // class.
  for (int c = 0; c < 3; ++c)
    centres[c] = count[c] == 0 ? cv::Vec3b(0, 0, 0) : SaturatedRound(mean[c][0], mean[c][1], mean[c][2]);
}

// Clusters one ray's colours around three centres, k-means style: face and hair start from the
// reference set, the end from the ray's outermost samples. Each pass relabels the samples and then
// moves the centres to their means. The return value says whether each class is large enough for
// this set; the labels are overwritten either way once the size check has passed.
bool HairDetection::ClassifyRay(cv::Mat& labels, const cv::Mat& colours, const std::vector<cv::Vec3b>& reference,
                                int set) {
  const int n = colours.rows;
  // The end centre needs the ray's last five samples.
  if (n < kEndSamples || reference.size() < 2) return false;
  const cv::Vec3b* colour = colours.ptr<cv::Vec3b>();
  std::array<cv::Vec3b, 3> centres{reference[0], reference[1], cv::Vec3b()};
  double end[3] = {0, 0, 0};
  for (int j = n - kEndSamples; j < n; ++j)
    for (int k = 0; k < 3; ++k) end[k] += colour[j][k];
  centres[2] = SaturatedRound(end[0] / kEndSamples, end[1] / kEndSamples, end[2] / kEndSamples);

  // A caller's view of matching size and type is kept, so the labels land directly in the buffer
  // behind it.
  if (labels.rows != n || labels.type() != CV_8UC1) labels.create(n, 1, CV_8UC1);
  if (ray_previous_labels_.rows != n) ray_previous_labels_.create(n, 1, CV_8UC1);
  // 255 is no valid label, so the first pass can never look converged.
  ray_previous_labels_.setTo(255);
  uint8_t* label = labels.ptr<uint8_t>();
  const uint8_t* previous = ray_previous_labels_.ptr<uint8_t>();
  // Index at which the ray crosses its starting point near the outline: the samples begin
  // head_roi_length inside it and advance by roi_step. A length of 40 and a step of 2 give 20.
  const float origin = static_cast<float>(head_roi_length) / roi_step;
  for (int pass = 0; pass < std::max(max_runs, 1); ++pass) {
    for (int j = 0; j < n; ++j) {
      // Only the face distance is capped. A sample further than max_lab_dist from all three
      // centres therefore comes out face-like, because neither of the other distances can beat the
      // cap.
      const double d0 = std::min(LabDistance(colour[j], centres[0]), max_lab_dist);
      const double d1 = LabDistance(colour[j], centres[1]);
      const double d2 = LabDistance(colour[j], centres[2]);
      // The comparisons are strict, so a tie between end and another class goes against the end,
      // and a tie between face and hair goes to the face.
      uint8_t c = std::min(d0, d1) > d2 ? kEndLike : d0 > d1 ? kHairLike : kFaceLike;
      const float at = static_cast<float>(j);
      // Position overrules colour: face beyond the crossing and end before it are impossible on a
      // ray that runs outward. Such samples get the fourth label and drop out of the next centres.
      if ((c == kFaceLike && at > origin) || (c == kEndLike && at < origin)) c = kContradictory;
      label[j] = c;
    }
    if (std::equal(label, label + n, previous)) break;
    // Leaves before the centres move again, as no further pass would use them.
    if (pass + 1 == std::max(max_runs, 1)) break;
    ComputeRayCentres(labels, colours, centres);
    labels.copyTo(ray_previous_labels_);
  }

  int counts[4] = {0, 0, 0, 0};
  for (int j = 0; j < n; ++j) ++counts[label[j]];
  // Set 0 needs face-like samples on at least half of the inner stretch, set 1 needs end-like
  // samples on about half of the outer one. With a crossing at 20 and 50 samples, set 0 asks for
  // 10 face samples and set 1 for (50 - 20) / 2 = 15 end samples.
  if (set == 0) {
    return counts[kFaceLike] >= static_cast<int>(static_cast<float>(head_roi_length) / (2.0f * roi_step)) &&
           counts[kHairLike] >= min_region_size && counts[kEndLike] >= min_region_size;
  }
  return counts[kFaceLike] >= min_region_size && counts[kHairLike] >= min_region_size &&
         counts[kEndLike] >= (n - static_cast<int>(origin)) / 2;
}

// Collects stretches of hair-like samples, bridging short gaps, and keeps the one whose midpoint
// lies nearest to target. The caller passes a fresh run, whose start of 0 means that nothing has
// been chosen yet.
void HairDetection::FindHairRun(const cv::Mat& labels, int target, HairRun& run) const {
  const uint8_t* label = labels.ptr<uint8_t>();
  const auto compete = [&](int first, int last) {
    // The strict comparison keeps the earlier stretch when two midpoints are equally far away.
    if (run.start == 0 || std::abs((first + last) / 2 - target) < std::abs((run.start + run.end) / 2 - target)) {
      run.start = first;
      run.end = last;
    }
  };
  bool open = false;
  int first = 0, last = 0, gap = 0;
  for (int j = 0; j < labels.rows; ++j) {
    if (label[j] == kHairLike) {
      if (!open) {
        open = true;
        first = j;
      }
      last = j;
      gap = 0;
    } else if (open && ++gap >= max_non_hair_gap) {
      open = false;
      if (last - first >= min_region_size) compete(first, last);
    }
  }
  // A stretch still open at the ray's end need not reach min_region_size; two different hair
  // samples are enough.
  if (open && first != last) compete(first, last);
  run.length = run.end - run.start;
}

// Writes 1 for the chosen run, 2 for end-like samples beyond it and 3 for face-like samples before
// it. Where rays cross, the later one wins, but an unpainted sample leaves the earlier value
// alone.
void HairDetection::PaintRays(int set, cv::Mat& image) const {
  for (size_t k = 0; k < hair_runs[set].size(); ++k) {
    const HairRun& run = hair_runs[set][k];
    const cv::Mat& positions = ray_positions[set][k];
    const cv::Mat& labels = ray_labels[set][k];
    for (int j = 0; j < positions.rows && j < labels.rows; ++j) {
      // Positions are stored as (row, column), not (x, y).
      const cv::Vec2w& at = positions.at<cv::Vec2w>(j);
      if (at[0] >= image.rows || at[1] >= image.cols) continue;
      const uint8_t label = labels.at<uint8_t>(j);
      uint8_t paint = 0;
      if (run.start <= j && j <= run.end) {
        paint = 1;
      } else if (label == kEndLike && j > run.end) {
        paint = 2;
      } else if (label == kFaceLike && j < run.start) {
        paint = 3;
      }
      if (paint != 0) image.at<uint8_t>(at[0], at[1]) = paint;
    }
  }
}

// With a cycle position, each call scans one share of the outline, and the runs gather in the
// stores until position 9 evaluates them; earlier positions return false. Without one, the whole
// outline is scanned and judged in a single call. PrepareRayScan must have run first, since it
// sets the outline, Lab image, cursor and shares.
bool HairDetection::ScanRays(const cv::Mat& userMask, cv::Mat& rayLabelImage, std::optional<int> cyclePosition) {
  const std::vector<cv::Point>& outline = head_shape.outline;
  const int m = static_cast<int>(outline.size());
  int rays = m;
  // The first rays_remainder calls take one edge more. For 47 points the shares are 4 and 5 with
  // remainder 7, and 7 * 5 + 3 * 4 = 47.
  if (cyclePosition) rays = *cyclePosition < rays_remainder ? rays_per_frame[1] : rays_per_frame[0];
  const float v = static_cast<float>(head_roi_length);
  const float s = roi_step;
  const cv::Point2f centre(static_cast<float>(head_centre.x), static_cast<float>(head_centre.y));
  // Equal sizes matter because sample positions are clamped to the mask but read from the Lab
  // image. A u_axis_step of 0 would keep the loop along an edge from ending.
  const bool samplable = !lab_image.empty() && lab_image.size() == userMask.size() && s > 0.0f && u_axis_step > 0;

  for (int r = 0; samplable && m > 0 && r < rays; ++r) {
    const cv::Point a = outline[static_cast<size_t>(ray_cursor % m)];
    const cv::Point b = outline[static_cast<size_t>((ray_cursor + 1) % m)];
    ++ray_cursor;
    if (b.x < a.x) continue;  // only edges running left to right, or vertical, carry rays
    const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
    const float len = std::sqrt(dx * dx + dy * dy);
    const int k = static_cast<int>(len);
    if (k <= 0) continue;
    // The step points from b to a, so subtracting it below moves from a towards b.
    const cv::Point step(static_cast<int>(lrintf(dx / len * static_cast<float>(u_axis_step))),
                         static_cast<int>(lrintf(dy / len * static_cast<float>(u_axis_step))));
    // Starts one step past a. On a horizontal edge of length 10 with step 4 the origins lie 4, 8
    // and 12 pixels from a, the last one past b.
    for (int j = 1; (j - 1) * u_axis_step < k; ++j) {
      const cv::Point origin = a - j * step;
      if (origin.y > head_centre.y) continue;  // below the head centre
      ScanOneRay(userMask, origin, centre, v, s);
    }
  }
  if (cyclePosition && *cyclePosition < 9) return false;

  const int accepted[2] = {static_cast<int>(hair_runs[0].size()), static_cast<int>(hair_runs[1].size())};
  for (int i = 0; i < 2; ++i) {
    // The counters can carry evidence over several cycles. Unless the startup flag is set, a set
    // adds its runs only when this cycle alone exceeds the minimum.
    if (min_hair_segments_startup_acc_check || accepted[i] > min_hair_segments) segment_counters[i] += accepted[i];
  }
  // Equal counters favour set 0.
  const int winner = segment_counters[0] < segment_counters[1] ? 1 : 0;
  if (rayLabelImage.size() == userMask.size() && rayLabelImage.type() == CV_8UC1) PaintRays(winner, rayLabelImage);
  const int figure = min_hair_segments_startup_acc_check ? segment_counters[winner] : accepted[winner];
  return figure > min_hair_segments;
}

// Rays reach further out the closer they are to vertical: from min_bkgd_roi_length at the side to
// four times that straight above the centre. With 10, a level ray gets 10, one at 45 degrees 15 +
// 10 = 25 and a vertical one 40. The folding assumes an origin no lower than the centre, which
// ScanRays ensures.
HairDetection::RayShape HairDetection::RayShapeAt(cv::Point origin, cv::Point centre) const {
  const int u = min_bkgd_roi_length;
  const double angle = std::atan2(static_cast<double>(centre.y) - origin.y, static_cast<double>(centre.x) - origin.x);
  const double folded = angle <= CV_PI / 2 ? angle : CV_PI - angle;
  RayShape shape;
  shape.outside = static_cast<int>(std::floor(folded / (CV_PI / 2) * 3 * u)) + u;
  shape.samples = roi_step > 0.0f ? static_cast<int>((static_cast<double>(head_roi_length) + shape.outside) /
                                                     static_cast<double>(roi_step))
                                  : 0;
  return shape;
}

// Sample index where hair is expected. Set 1 looks inside the outline, three quarters of the way
// to the crossing; set 0 looks outside, a quarter of the way from the crossing to the ray's end.
// With length 40, step 2 and 40 samples the crossing is at 20 and the targets are 15 and 25.
int HairDetection::RayTarget(int set, int samples) const {
  const float v = static_cast<float>(head_roi_length), s = roi_step;
  return set == 1 ? static_cast<int>(3.0f * v / (4.0f * s))
                  : static_cast<int>((3.0f * v / s + static_cast<float>(samples)) / 4.0f);
}

// Samples one ray from inside the head outward and tests it against both reference sets
// independently, so the same ray can add a run to each, to one or to neither.
void HairDetection::ScanOneRay(const cv::Mat& userMask, cv::Point origin, cv::Point2f centre, float v, float s) {
  const cv::Point2f from(static_cast<float>(origin.x), static_cast<float>(origin.y));
  const cv::Point2f away = from - centre;
  const float norm = std::sqrt(away.x * away.x + away.y * away.y);
  if (!(norm > 0.0f)) return;  // an origin on the centre has no direction
  const RayShape shape = RayShapeAt(origin, head_centre);
  const int outside = shape.outside;
  const int n = shape.samples;
  if (n <= 0) return;
  const cv::Point2f dir(away.x / norm, away.y / norm);

  if (ray_sample_positions_.rows != n) {
    ray_sample_positions_.create(n, 1, CV_16UC2);
    ray_sample_colours_.create(n, 1, CV_8UC3);
    ray_sample_labels_.create(n, 1, CV_8UC1);
  }
  const int maxX = userMask.cols - 1, maxY = userMask.rows - 1;
  int taken = 0;
  for (; taken < n; ++taken) {
    const float z = -v + static_cast<float>(taken) * s;
    if (!(z < static_cast<float>(outside))) break;
    // Clamping repeats border pixels when a ray leaves the image, so the sample count does not
    // depend on the image edge.
    const int x = std::clamp(static_cast<int>(lrintf(dir.x * z + from.x)), 0, maxX);
    const int y = std::clamp(static_cast<int>(lrintf(dir.y * z + from.y)), 0, maxY);
    ray_sample_positions_.at<cv::Vec2w>(taken) = cv::Vec2w(static_cast<uint16_t>(y), static_cast<uint16_t>(x));
    ray_sample_colours_.at<cv::Vec3b>(taken) = lab_image.at<cv::Vec3b>(y, x);
  }
  const cv::Mat positions = ray_sample_positions_.rowRange(0, taken);
  const cv::Mat colours = ray_sample_colours_.rowRange(0, taken);
  cv::Mat labels = ray_sample_labels_.rowRange(0, taken);

  for (int set = 0; set < 2; ++set) {
    if (!ClassifyRay(labels, colours, colour_samples[set], set)) continue;
    std::array<cv::Vec3b, 3> centres;
    // The centres inside ClassifyRay are local to it, so they are computed again here from the
    // final labels.
    ComputeRayCentres(labels, colours, centres);
    const cv::Vec3b zero(0, 0, 0);
    if (centres[0] == zero || centres[1] == zero || centres[2] == zero) continue;
    if (LabDistance(centres[1], centres[2]) < static_cast<double>(min_hair_bkgd_dist)) continue;
    const int target = RayTarget(set, taken);
    HairRun run;
    FindHairRun(labels, target, run);

    const uint8_t* label = labels.ptr<uint8_t>();
    int dirt = 0;
    // Counts labels on the wrong side of the run: end-like before it, face-like or hair-like from
    // run.end on. If no run was chosen, start and end are both 0 and every face or hair sample on
    // the ray counts.
    for (int j = 0; j < run.start; ++j) dirt += label[j] == kEndLike ? 1 : 0;
    for (int j = run.end; j < taken; ++j) dirt += label[j] <= kHairLike ? 1 : 0;
    if (dirt > max_dirty_region) continue;

    if (check_hair_segment_contain_fg) {
      int hair = 0, inUser = 0;
      for (int j = 0; j < taken; ++j) {
        if (label[j] != kHairLike) continue;
        ++hair;
        const cv::Vec2w& at = positions.at<cv::Vec2w>(j);
        // Adding 100 per hit makes the integer division below a percentage: 7 of 9 hair samples
        // give 700 / 9 = 77. A value equal to the threshold is still rejected.
        if (userMask.at<uint8_t>(at[0], at[1]) != 0) inUser += 100;
      }
      if (hair == 0 || inUser / hair <= fg_percentage_in_hair_segment_threshold) continue;
    }
    hair_runs[set].push_back(run);
    // Both are views into buffers that the next set or ray overwrites, so the stores need their
    // own copies. The three lists grow together and share one index.
    ray_positions[set].push_back(positions.clone());
    ray_labels[set].push_back(labels.clone());
  }
}
