// HeadTracker: hue-depth histogram model, likelihood-ratio back-projection, mean shift and the
// hair box that lifts the search window.
#include "head/HeadTracker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "head/ClippedBox.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

namespace {

// Follows a head by colour and distance together. BuildModel turns the labelled pixels of a known
// head box into a hue-depth histogram; Track scores a grown window around the last box against it,
// lets mean shift move the box, then checks the result against the labels. track_window carries
// the position from one call to the next, and Track can relearn the model or drop it. Reset and
// ReadParams drop the model too, so BuildModel must succeed before Track can work again.
// UpdateHairBox only influences where later search windows start.
bool IsImage(const cv::Mat& m, int type) { return m.dims == 2 && !m.empty() && m.type() == type; }

bool SameSizeSingleChannel(const cv::Mat& m, const cv::Mat& colour) {
  return m.dims == 2 && m.size() == colour.size() && m.channels() == 1;
}

int RequirePositive(const ParamMap& params, const char* key) {
  const int v = RequireIntParam(params, key);
  if (v < 1) throw std::invalid_argument(std::string("HeadTracker: \"") + key + "\" must be at least 1");
  return v;
}

// Both ends of a range, refused (naming the upper key) when it holds no value.
std::array<int32_t, 2> RequireRange(const ParamMap& params, const char* lowerKey, const char* upperKey) {
  const int lower = RequireIntParam(params, lowerKey);
  const int upper = RequireIntParam(params, upperKey);
  if (upper <= lower) {
    throw std::invalid_argument(std::string("HeadTracker: \"") + upperKey + "\" must be above \"" + lowerKey + "\"");
  }
  return {lower, upper};
}

}  // namespace

HeadTracker::HeadTracker() : images(1), relearn_images(1) {
  // The sizes are members declared after the histograms: allocate once they hold their values.
  model_hist = cv::Mat::zeros(hue_bins, z_bins, CV_32F);
  window_hist = cv::Mat::zeros(hue_bins, z_bins, CV_32F);
  Reset();
}

void HeadTracker::ReadParams(const ParamMap& params) {
  hue_bins = RequirePositive(params, "head_tracker_hue_bins");
  z_bins = RequirePositive(params, "head_tracker_z_bins");
  const auto hue = RequireRange(params, "head_tracker_lower_hue_range", "head_tracker_upper_hue_range");
  lower_hue = hue[0];
  upper_hue = hue[1];
  const auto z = RequireRange(params, "head_tracker_lower_z_range", "head_tracker_upper_z_range");
  lower_z = z[0];
  upper_z = z[1];
  user_pixels_number = RequireIntParam(params, "head_tracker_user_pixels_number");
  extended_head_box = RequireFloatParam(params, "head_tracker_extended_head_box");
  ms_max_iter = RequireIntParam(params, "head_tracker_ms_max_iter");
  ms_max_epsilon = RequireFloatParam(params, "head_tracker_ms_max_epsilon");
  min_probability = RequireFloatParam(params, "head_tracker_min_probability");
  back_projection_thres = RequireFloatParam(params, "head_tracker_back_projection_thres");
  back_projection_percentage_thres = RequireIntParam(params, "head_tracker_back_projection_percentage_thres");
  reupdate_percent_diff = RequireIntParam(params, "head_tracker_reupdate_percent_diff");
  reupdate_min_probability = RequireFloatParam(params, "head_tracker_reupdate_min_probability");
  // This key carries the prefix twice; the parameter set must spell it the same way, as a missing
  // key throws.
  reupdate_min_percent = RequireIntParam(params, "head_tracker_head_tracker_reupdate_min_percent");
  high_confident_region_percent = RequireIntParam(params, "head_tracker_high_confident_region_percent");
  use_hair_mask = RequireBoolParam(params, "head_tracker_use_hair_mask");
  if (use_hair_mask) {
    // Clamped before the cast: 300 becomes 255, where the cast alone would wrap it to 44.
    hair_mask_threshold =
        static_cast<uint8_t>(std::clamp(RequireIntParam(params, "head_tracker_hair_mask_threshold"), 0, 255));
    hair_mask_max_age = RequireIntParam(params, "head_tracker_hair_mask_max_age");
    hair_mask_warm_up_frames = RequireIntParam(params, "head_tracker_hair_mask_warm_up_frames");
  }
  Reset();
}

// Copies the bin counts and limits into the arrays that calcHist reads, so changed settings take
// effect only here. The old model goes because its bins may no longer match. hair_box keeps its
// values but is ignored while hair_age is 0.
void HeadTracker::Reset() {
  hist_size = {hue_bins, z_bins};
  ranges = {static_cast<float>(lower_hue), static_cast<float>(upper_hue), static_cast<float>(lower_z),
            static_cast<float>(upper_z)};
  channels = {0, 1};
  model_valid = false;
  last_percent = -1;
  hair_age = 0;
  hair_found_count = 0;
}

// Overwrites hist with raw counts; an empty mask counts all pixels. Upper limits are exclusive.
// With the defaults a bin spans 10 hue steps and 50 mm, so hue 25 at 620 mm falls into bin (2,
// 12). When lower_z is 0, pixels stored with depth 0 still count in the first depth bin.
void HeadTracker::Histogram(const cv::Mat& source, const cv::Mat& mask, cv::Mat& hist) const {
  const float* histRanges[] = {&ranges[0], &ranges[2]};
  cv::calcHist(&source, 1, channels.data(), mask, hist, 2, hist_size.data(), histRanges, true, false);
}

void HeadTracker::ComputeHueDepthImage(const cv::Mat& depth, const cv::Mat& colour, const cv::Rect& r,
                                       cv::Mat& out) const {
  cv::Mat hsv;
  cv::cvtColor(colour(r), hsv, cv::COLOR_BGR2HSV);
  out.create(r.size(), CV_32FC2);
  // create may hand back the previous buffer, and the loop writes depth only when it is in range,
  // so old depths would otherwise show through.
  out.setTo(cv::Scalar::all(0));
  for (int i = 0; i < r.height; ++i) {
    const cv::Vec3b* h = hsv.ptr<cv::Vec3b>(i);
    const int16_t* d = depth.ptr<int16_t>(r.y + i) + r.x;
    cv::Vec2f* o = out.ptr<cv::Vec2f>(i);
    for (int j = 0; j < r.width; ++j) {
      o[j][0] = h[j][0];
      if (lower_z < d[j] && d[j] < upper_z) o[j][1] = d[j];
    }
  }
}

bool HeadTracker::BuildModel(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels, int label, int top,
                             int bottom, int right, int left) {
  if (!IsImage(colour, CV_8UC3) || !IsImage(depth, CV_16SC1) || depth.size() != colour.size() ||
      !SameSizeSingleChannel(labels, colour)) {
    return true;
  }
  // The box may lie partly or wholly outside the image.
  const cv::Rect window = ClippedBox(top, bottom, right, left, colour.size());
  if (window.empty()) return true;

  cv::Mat mask;
  cv::compare(labels(window), cv::Scalar(label), mask, cv::CMP_EQ);
  const int n = cv::countNonZero(mask);
  if (n == 0) return true;

  // Members change only from here on, after the last check, which is how a refused call leaves the
  // former model usable.
  track_window = window;
  label_mask = mask;
  ComputeHueDepthImage(depth, colour, track_window, images[0]);
  Histogram(images[0], label_mask, model_hist);
  // Counts become shares of the label pixels: 40 of 200 in a bin gives 0.2. Track compares these
  // with the window's shares, so both must be normalised.
  model_hist /= n;
  model_valid = true;
  last_percent = -1;
  return true;
}

// A head at (100, 80) of 40 x 60 with factor 0.5 gives (90, 65) and 60 x 90 when the image has
// room. The size is not reduced when the left or top edge is cut off at 0. Close to the right or
// bottom edge it can drop to 0 or below, which Track tests for.
cv::Rect HeadTracker::ComputeSearchWindow(int columns, int rows) const {
  const float f = extended_head_box;
  const cv::Rect& t = track_window;
  const int x0 = std::max(0, TruncateToInt(static_cast<float>(t.x) - f * static_cast<float>(t.width) * 0.5f));
  const int width = std::min(TruncateToInt(static_cast<float>(t.width) * (1.0f + f)), columns - x0 - 1);
  int y0 = std::max(0, TruncateToInt(static_cast<float>(t.y) - f * static_cast<float>(t.height) * 0.5f));
  // Only the top moves, not the height: hair at row 50 turns rows 65 to 155 into 50 to 140.
  if (use_hair_mask && hair_age > 0 && hair_found_count >= hair_mask_warm_up_frames && hair_box.top <= y0) {
    y0 = hair_box.top;
  }
  const int height = std::min(TruncateToInt(static_cast<float>(t.height) * (1.0f + f)), rows - y0 - 1);
  return {x0, y0, width, height};
}

// Moves track_window before the label test, so even a step rejected there changes where the next
// search starts.
bool HeadTracker::Track(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels, int label, TrackBox& out) {
  out.top = out.bottom = out.right = out.left = 0;
  if (!model_valid) return false;
  if (!IsImage(colour, CV_8UC3) || !IsImage(depth, CV_16SC1) || depth.size() != colour.size() ||
      !SameSizeSingleChannel(labels, colour) || track_window.empty()) {
    return false;
  }
  const int columns = colour.cols, rows = colour.rows;

  search_window = ComputeSearchWindow(columns, rows);
  if (search_window.width <= 0 || search_window.height <= 0) return false;
  const int64_t area = int64_t{search_window.width} * search_window.height;

  cv::Mat& image = images[0];
  ComputeHueDepthImage(depth, colour, search_window, image);
  Histogram(image, cv::Mat(), window_hist);
  // Divided by all pixels of the window, whether or not their depth was in range.
  window_hist /= static_cast<double>(area);

  const float* histRanges[] = {&ranges[0], &ranges[2]};
  cv::calcBackProject(&image, 1, channels.data(), window_hist, window_backproj, histRanges, 1.0, true);
  cv::calcBackProject(&image, 1, channels.data(), model_hist, ratio_image, histRanges, 1.0, true);

  // Likelihood ratio against the window's own statistics, capped at 1; pixels without hue or
  // depth, or rare in the window, count for nothing.
  for (int i = 0; i < image.rows; ++i) {
    const cv::Vec2f* hd = image.ptr<cv::Vec2f>(i);
    const float* w = window_backproj.ptr<float>(i);
    float* r = ratio_image.ptr<float>(i);
    for (int j = 0; j < image.cols; ++j) {
      // Hue 0 is also what the conversion gives grey pixels. The last test prevents a division by
      // zero if min_probability is negative. Equal shares in model and window score 0.5; a model
      // share of 0.3 against 0.1 gives 1.5, capped to 1.
      if (w[j] <= min_probability || hd[j][0] == 0.0f || hd[j][1] == 0.0f || w[j] == 0.0f) {
        r[j] = 0.0f;
      } else {
        r[j] = std::min(0.5f * r[j] / w[j], 1.0f);
      }
    }
  }

  cv::compare(ratio_image, cv::Scalar(back_projection_thres), confident_mask, cv::CMP_GT);
  const int64_t count = cv::countNonZero(confident_mask);
  // Whole percent, rounded down: in a 60 x 90 window a threshold of 0 still needs 54 confident
  // pixels.
  if (count * 100 / area <= back_projection_percentage_thres) return false;

  // The shift starts at the search window's top-left corner.
  cv::Rect window(0, 0, track_window.width, track_window.height);
  // The window has the size of the last head box, and mean shift keeps it within ratio_image, so
  // the cut-outs below stay in bounds.
  cv::meanShift(ratio_image, window,
                cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, ms_max_iter, ms_max_epsilon));
  local_window = window;
  // Back to image coordinates: (12, 20) in a search window at (90, 65) becomes (102, 85).
  track_window = window + search_window.tl();

  cv::compare(labels(track_window), cv::Scalar(label), label_mask, cv::CMP_EQ);
  const int m = cv::countNonZero(label_mask);
  // The zero test protects the divisions by m below if user_pixels_number is negative.
  if (m <= user_pixels_number || m == 0) return false;

  out.top = track_window.y;
  out.bottom = track_window.y + track_window.height;
  out.right = track_window.x + track_window.width;
  out.left = track_window.x;
  cv::compare(ratio_image(local_window), cv::Scalar(reupdate_min_probability), confident_mask, cv::CMP_GT);

  // Optional check, off at the default of -1. With a limit of 30, 100 confident pixels among 400
  // label pixels make 25 percent, and the model is dropped until BuildModel learns a new one. When
  // off, confident pixels outside the label count as well, so the percentage below can exceed 100.
  if (high_confident_region_percent > 0) {
    confident_mask.setTo(0, label_mask == 0);
    if (int64_t{cv::countNonZero(confident_mask)} * 100 / m < high_confident_region_percent) {
      model_valid = false;
      return false;
    }
  }

  const int percent = static_cast<int>(int64_t{cv::countNonZero(confident_mask)} * 100 / m);
  // With the defaults a fall from 80 to 70 relearns, while a fall from 80 to 50 does not, as 50 is
  // not above the minimum. After a reset last_percent is -1, so the first step has no fall to
  // measure.
  if (percent > reupdate_min_percent && last_percent - percent > reupdate_percent_diff) RelearnModel();
  last_percent = percent;

  return out.left < out.right && 0 <= out.left && out.left < columns && out.right <= columns && out.top < out.bottom &&
         0 <= out.top && out.top < rows && out.bottom <= rows;
}

// Relies on images[0], local_window and label_mask from the same Track call: the mask was cut at
// track_window, which covers the same pixels as local_window. The image is a view, not a copy, and
// the old model is replaced, not blended.
void HeadTracker::RelearnModel() {
  relearn_images[0] = images[0](local_window);
  Histogram(relearn_images[0], label_mask, model_hist);
  const int n = cv::countNonZero(label_mask);
  if (n > 0) model_hist /= n;
}

// For a box from row 100 to 160 the band is rows 70 to 129. Finding hair renews hair_age;
// otherwise the call falls through to the ageing at the end.
void HeadTracker::UpdateHairBox(const cv::Mat& hair, const TrackBox* box) {
  if (!use_hair_mask) return;
  if (box != nullptr && hair.dims == 2 && !hair.empty() && hair.type() == CV_8UC1) {
    const int rows = hair.rows, columns = hair.cols;
    const int64_t top = box->top, bottom = box->bottom;
    // The band from half a head above the box to its middle, clipped to the mask.
    const int64_t y0 = std::max<int64_t>({0, top - (bottom - top) / 2});
    const int64_t y1 = std::min<int64_t>((top + bottom) / 2, rows);
    const int64_t x0 = std::max<int64_t>(box->left, 0), x1 = std::min<int64_t>(box->right, columns);
    // Minimum and maximum start crossed over, so a band without hair fails the test after the
    // loop.
    int minRow = rows - 1, minCol = columns - 1, maxRow = 0, maxCol = 0;
    for (int64_t y = y0; y < y1; ++y) {
      const uint8_t* p = hair.ptr<uint8_t>(static_cast<int>(y));
      for (int64_t x = x0; x < x1; ++x) {
        if (p[x] > 0 && p[x] < hair_mask_threshold) {
          const int r = static_cast<int>(y), c = static_cast<int>(x);
          minRow = std::min(minRow, r);
          maxRow = std::max(maxRow, r);
          minCol = std::min(minCol, c);
          maxCol = std::max(maxCol, c);
        }
      }
    }
    // The strict comparisons need hair in at least two rows and two columns; a single pixel or
    // line counts as not found.
    if (maxCol > minCol && maxRow > minRow && 0 <= minCol && minCol < columns && maxCol <= columns && 0 <= minRow &&
        minRow < rows && maxRow <= rows) {
      hair_box.top = minRow;
      hair_box.bottom = maxRow;
      hair_box.right = maxCol;
      hair_box.left = minCol;
      hair_age = hair_mask_max_age;
      // Counts finds in total, not in a row: a miss does not lower it, only Reset clears it.
      if (hair_found_count < INT32_MAX) ++hair_found_count;
      return;
    }
  }
  // With a maximum age of 3, the box outlasts two misses and the third retires it.
  hair_age = std::max(0, hair_age - 1);
}
