// HairDetection: the head outline and the cost-bounded colour flood fill that grows hair from it,
// with the fill's step and cost tables.
#include "head/HairDetection.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/ClippedBox.h"

namespace {

// Each fill_flags byte holds these three state bits above a border code in its low four bits, so
// state changes must use OR and AND and leave the code intact.
constexpr uint8_t kQueued = 0x10;
constexpr uint8_t kColourAccepted = 0x20;
constexpr uint8_t kColourRejected = 0x40;
constexpr uint8_t kBorderCode = 0x0F;
// The highest valid code, and also the last row of the neighbour table in GrowHair.
constexpr uint8_t kInterior = 8;
// Steps and hair distances are eight bits; 255 must stay free so that "distance - 1" of an
// unreached pixel (0) compares above every step.
constexpr int kMaxFillDistance = 254;
constexpr int kMaxColourDifference = 3 * 255;

// The label covering most set pixels of the window (clipped to the region); the lowest label on a
// tie, 0 when nothing is counted.
int DominantLabel(const cv::Mat& region, const cv::Mat& labels, int count, cv::Rect window) {
  window &= cv::Rect(0, 0, region.cols, region.rows);
  std::vector<int> counts(static_cast<size_t>(std::max(count, 0)), 0);
  for (int y = window.y; y < window.y + window.height; ++y) {
    const uint8_t* set = region.ptr<uint8_t>(y);
    const int32_t* label = labels.ptr<int32_t>(y);
    for (int x = window.x; x < window.x + window.width; ++x) {
      // The range check keeps labels outside [0, count) from indexing past the counters.
      if (set[x] != 0 && label[x] >= 0 && label[x] < count) ++counts[static_cast<size_t>(label[x])];
    }
  }
  int best = 0;
  int bestCount = 0;
  for (int i = 0; i < count; ++i) {
    if (counts[static_cast<size_t>(i)] > bestCount) {
      best = i;
      bestCount = counts[static_cast<size_t>(i)];
    }
  }
  return best;
}

// The contour with the largest zeroth moment, the first of equals.
std::vector<cv::Point> LargestContour(std::vector<std::vector<cv::Point>>& contours) {
  if (contours.empty()) return {};
  size_t best = 0;
  // A single contour wins without its moments being computed.
  double bestArea = contours.size() > 1 ? cv::moments(contours[0]).m00 : 0.0;
  for (size_t i = 1; i < contours.size(); ++i) {
    const double area = cv::moments(contours[i]).m00;
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  return std::move(contours[best]);
}

// [lo, hi) relative to origin, held to [0, limit], in 64 bits so that sentinel boxes cannot overflow.
void WindowRange(int64_t lo, int64_t hi, int64_t origin, int64_t limit, int& first, int& end) {
  first = static_cast<int>(std::clamp<int64_t>(lo - origin, 0, limit));
  end = static_cast<int>(std::clamp<int64_t>(hi - origin, first, limit));
}

// A view of m whose pixels lie in one run, copying only when m does not.
cv::Mat Continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

}  // namespace

cv::Rect HairDetection::ClipBox(const HeadBoxRecord& box, int width, int height) {
  return ClippedBox(box.box, cv::Size(width, height));
}

// Builds the step and cost tables for two fills, noise blobs first and head second, packed one
// after the other in each vector. When neither the image size nor the parameters changed it
// returns early, so repeated calls in a frame cost little.
void HairDetection::PrepareFillTables(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (fill_flags.rows != height || fill_flags.cols != width || fill_flags.type() != CV_8UC1 ||
      fill_queue.size() != pixels) {
    fill_flags.create(height, width, CV_8UC1);
    fill_queue.assign(pixels, 0);
    fill_tables_stale = true;
  }
  if (!fill_tables_stale) return;

  // A far user or a long focal length can convert the distances to 0 or past eight bits.
  const int n = std::clamp(noise_blob_fill_max_distance, 1, kMaxFillDistance);
  const int f = std::clamp(fill_max_distance, 1, kMaxFillDistance);
  const int cn = std::max(noise_blob_flood_max_color_difference, 1);
  const int cf = std::max(flood_max_color_difference, 1);
  // No colour difference exceeds 765, so larger limits need no longer tables.
  const int cnEntries = std::min(cn, kMaxColourDifference);
  const int cfEntries = std::min(cf, kMaxColourDifference);

  // Each set needs two entries beyond its maximum, because index 0 exists and a pixel at the
  // maximum looks up one more. With n 10 and f 20 there are 34 entries and the head set begins at
  // 12.
  fill_steps.assign(static_cast<size_t>(n + f + 4), 0);
  for (int i = 0; i <= n + 1; ++i) {
    // Noise steps strictly between the two thresholds jump to fg_threshold. With thresholds 5 and
    // 12 and n 30, growing from distance 5 gives 12, so noise-blob hair beyond distance 5 is not
    // below fg_threshold when Detect compares them.
    const int d = (noise_blob_fg_threshold < i && i < fg_threshold) ? fg_threshold : i;
    fill_steps[static_cast<size_t>(i)] = static_cast<uint8_t>(std::min(d, n));
  }
  // Head steps simply count up and stop at f, so growth can go on at the maximum distance without
  // exceeding eight bits.
  for (int j = 0; j <= f + 1; ++j) fill_steps[static_cast<size_t>(n + 2 + j)] = static_cast<uint8_t>(std::min(j, f));

  fill_distance_cost.assign(static_cast<size_t>(n + f + 4), 0.0f);
  const float noiseUnit = wf / static_cast<float>(n);
  for (int i = 0; i <= n + 1; ++i) {
    const int d = fill_steps[static_cast<size_t>(i)];
    // Indexed by the step value, not by i, because GrowHair looks the cost up with the step. The
    // cost rises linearly and reaches wf at distance n.
    fill_distance_cost[static_cast<size_t>(d)] = static_cast<float>(d) * noiseUnit;
  }
  const float headUnit = wf / static_cast<float>(f);
  for (int d = 0; d <= f; ++d) fill_distance_cost[static_cast<size_t>(n + 2 + d)] = static_cast<float>(d) * headUnit;

  fill_colour_cost.assign(static_cast<size_t>(cnEntries + cfEntries + 2), 0.0f);
  // The colour cost grows with the square of the difference: at a limit of 40, a difference of 20
  // costs a quarter of wc. The unit uses the full limit even when the table is cut at 765.
  const float noiseColourUnit = wc / (static_cast<float>(cn) * static_cast<float>(cn));
  for (int c = 0; c <= cnEntries; ++c) fill_colour_cost[static_cast<size_t>(c)] = static_cast<float>(c * c) * noiseColourUnit;
  const float headColourUnit = wc / (static_cast<float>(cf) * static_cast<float>(cf));
  for (int c = 0; c <= cfEntries; ++c)
    fill_colour_cost[static_cast<size_t>(cnEntries + 1 + c)] = static_cast<float>(c * c) * headColourUnit;

  // FillHair derives the offsets of the head tables from this record, so it has to describe the
  // tables just built.
  fill_layout_ = FillLayout{n, f, cnEntries, cfEntries};
  fill_tables_stale = false;
}

// Cuts the mask between the top of the box and the centre row, labels its components, picks the
// one covering most of the head window and returns its outer contour in image coordinates. An
// empty result makes FillHair fail.
std::vector<cv::Point> HairDetection::FindHeadOutline(const HeadBoxRecord& box, const HeadBoxRecord* trackedBox,
                                                      cv::Point centre, const cv::Mat& userMask,
                                                      const cv::Mat* headMask) {
  // A non-empty head mask takes precedence over the user mask.
  const cv::Mat& source = headMask != nullptr && !headMask->empty() ? *headMask : userMask;
  const cv::Rect area = ClipBox(box, source.cols, source.rows);
  if (area.width <= 0 || area.width < min_head_width_find_countour || area.height < min_head_height_find_countour)
    return {};
  // Rows from the box's top down to the centre row; a centre at or above the top leaves none.
  const int regionBottom = std::min(centre.y, source.rows);
  if (regionBottom <= area.y) return {};
  const cv::Rect regionRect(area.x, area.y, area.width, regionBottom - area.y);
  source(regionRect).copyTo(head_region_);

  int count = 0;
  component_labeller.Run(head_region_, head_contour_min_cc_size, head_labels_, count);

  // The counting window, relative to the region and clipped to it: a tracked head box may reach
  // outside the search box.
  const int64_t lastRow = static_cast<int64_t>(centre.y) - 1;
  int r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  if (trackedBox != nullptr) {
    WindowRange(trackedBox->box.top, std::min<int64_t>(trackedBox->box.bottom, lastRow), area.y, regionRect.height, r0,
                r1);
    WindowRange(trackedBox->box.left, trackedBox->box.right, area.x, regionRect.width, c0, c1);
  } else {
    WindowRange(area.y, std::min<int64_t>(static_cast<int64_t>(area.y) + area.height, lastRow), area.y,
                regionRect.height, r0, r1);
    c0 = 0;
    c1 = regionRect.width;
  }
  const int winner = DominantLabel(head_region_, head_labels_, count, cv::Rect(c0, r0, c1 - c0, r1 - r0));

  cv::compare(head_labels_, winner, component_mask_, cv::CMP_EQ);
  std::vector<std::vector<cv::Point>> contours;
  // The offset moves the points from region to image coordinates. Only outer borders are traced,
  // and straight runs are reduced to their end points, so the seeds around them are sparse along
  // straight edges.
  cv::findContours(component_mask_, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(area.x, area.y));
  return LargestContour(contours);
}

// Drops the points whose hair count does not exceed the threshold and reports whether enough are
// left. The outline is shortened in either case.
bool HairDetection::FilterOutlineByHairColour(const cv::Mat& colour, std::vector<cv::Point>& outline) const {
  const cv::Rect image(0, 0, colour.cols, colour.rows);
  const float threshold = filter_flood_fill_head_contour_hair_threshold;
  std::erase_if(outline, [&](const cv::Point& p) {
    // Tested first, because the pixel access below needs a point inside the image.
    if (!image.contains(p)) return true;
    const cv::Vec3b& c = colour.at<cv::Vec3b>(p);
    return hair_model.Bin(c[0], c[1], c[2]) <= threshold;
  });
  return static_cast<int64_t>(outline.size()) >= filter_flood_fill_head_contour_points_count_threshold;
}

// Collects pixels of the noise-blob region that lie in the box, away from the user, and have a
// hair-like colour. Each pixel is visited once, so the list holds no duplicates, which the seeding
// in FillHair relies on.
void HairDetection::CollectNoiseBlobSeeds(const cv::Mat& colour, const cv::Mat& userMask, const HeadBoxRecord& box,
                                          std::vector<int32_t>& seeds) {
  seeds.clear();
  const cv::Size size = colour.size();
  if (noise_blob_region == nullptr || noise_blob_region->size() != size || noise_blob_region->type() != CV_8UC1)
    return;
  const bool restrict = hair_change_valid;
  // When a change mask is required but does not fit the frame, no seeds are produced rather than
  // unrestricted ones.
  if (restrict && (hair_change_mask.size() != size || hair_change_mask.type() != CV_8UC1)) return;
  // The widened user mask keeps seeds from starting right at the user's silhouette.
  cv::dilate(userMask, dilated_user_mask, seed_kernel);
  const cv::Rect area = ClipBox(box, size.width, size.height);
  for (int y = area.y; y < area.y + area.height; ++y) {
    const uint8_t* region = noise_blob_region->ptr<uint8_t>(y);
    const uint8_t* change = restrict ? hair_change_mask.ptr<uint8_t>(y) : nullptr;
    const uint8_t* user = dilated_user_mask.ptr<uint8_t>(y);
    const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(y);
    for (int x = area.x; x < area.x + area.width; ++x) {
      if (region[x] == 0 || (change != nullptr && change[x] == 0) || user[x] != 0) continue;
      const int bin = BgrHistogram::BinIndex(bgr[x][0], bgr[x][1], bgr[x][2]);
      const float hair = hair_model.Bin(bin);
      // The minimum count rejects colours with almost no support: 3 hair against 2 non-hair counts
      // is a seed, 2 against 0 is not.
      if (hair > 2.0f && hair > non_hair_model.Bin(bin)) seeds.push_back(y * size.width + x);
    }
  }
}

// Gives each pixel of the box the code of the neighbours it may step to, so the fill cannot leave
// the box or wrap into the next row. Rewriting the codes also clears the state bits, which is why
// it runs before each pass.
void HairDetection::PrepareFillCodes(int width, int height, const HeadBoxRecord& box) {
  if (fill_flags.rows != height || fill_flags.cols != width || fill_flags.type() != CV_8UC1)
    fill_flags.create(height, width, CV_8UC1);
  const cv::Rect r = ClipBox(box, width, height);
  // A box one pixel wide or high has no room between its corners.
  if (r.width < 2 || r.height < 2) return;
  const int right = r.x + r.width - 1;
  const int bottom = r.y + r.height - 1;
  // The whole box is marked interior first, then the sides and last the corners overwrite it;
  // another order would lose the border codes.
  fill_flags(r).setTo(kInterior);
  fill_flags(cv::Rect(r.x + 1, r.y, r.width - 2, 1)).setTo(4);
  fill_flags(cv::Rect(right, r.y + 1, 1, r.height - 2)).setTo(5);
  fill_flags(cv::Rect(r.x + 1, bottom, r.width - 2, 1)).setTo(6);
  fill_flags(cv::Rect(r.x, r.y + 1, 1, r.height - 2)).setTo(7);
  fill_flags.at<uint8_t>(r.y, r.x) = 0;
  fill_flags.at<uint8_t>(r.y, right) = 1;
  fill_flags.at<uint8_t>(bottom, right) = 2;
  fill_flags.at<uint8_t>(bottom, r.x) = 3;
}

// Grows hair in up to two passes, from noise-blob seeds and then from the head outline, both
// writing to hairDistance. The caller has to pass that image zeroed; afterwards 0 means not
// reached and other values are the step distance. False means that nothing was grown.
bool HairDetection::FillHair(const cv::Mat& colour, const cv::Mat& userMask, const cv::Mat& blockedMask,
                             const cv::Mat* headMask, const HeadBoxRecord& box, const HeadBoxRecord* trackedBox,
                             cv::Point centre, cv::Mat& hairDistance, const cv::Mat& extraMask) {
  if (colour.empty() || colour.type() != CV_8UC3) return false;
  const cv::Size size = colour.size();
  const auto fits = [&size](const cv::Mat& m) { return m.size() == size && m.type() == CV_8UC1; };
  if (!fits(userMask) || !fits(blockedMask) || !fits(hairDistance) ||
      (headMask != nullptr && !headMask->empty() && !fits(*headMask)) || (!extraMask.empty() && !fits(extraMask)))
    return false;
  // Border codes need a box of at least 2 x 2, whatever least sizes are configured.
  const cv::Rect area = ClipBox(box, size.width, size.height);
  if (area.width < 2 || area.height < 2) return false;

  std::vector<cv::Point> outline = FindHeadOutline(box, trackedBox, centre, userMask, headMask);
  if (outline.empty()) return false;
  if (enable_filter_flood_fill_head_contour && !FilterOutlineByHairColour(colour, outline)) return false;

  // The tables must match this image size and the current parameters even if the caller did not
  // prepare them; when they do, the call changes nothing.
  PrepareFillTables(size.width, size.height);
  const cv::Mat colourRun = Continuous(colour);
  const cv::Mat userRun = Continuous(userMask);
  const cv::Mat blockedRun = Continuous(blockedMask);
  cv::Mat distanceRun = Continuous(hairDistance);

  // fill_flags serves here as scratch space: non-user pixels become 255, so the transform gives
  // each its distance to the nearest user pixel. The border codes have to be written after this.
  cv::compare(userRun, 0, fill_flags, cv::CMP_EQ);
  cv::distanceTransform(fill_flags, user_distance, cv::DIST_L1, 3, CV_32F);

  FillPass pass;
  pass.capacity = static_cast<int32_t>(fill_queue.size());
  // Allows the ratio test without a division: hair * k > nonHair equals hair / (hair + nonHair) >
  // ratio. With ratio 0.6, k is about 0.67, and counts of 4 and 2 pass, as 2.67 > 2.
  pass.k = (1.0f - hair_threshold_ratio) / hair_threshold_ratio;
  pass.colour = &colourRun;
  pass.userMask = &userRun;
  pass.blockedMask = &blockedRun;
  pass.hairDistance = &distanceRun;

  const cv::Vec3b* bgr = colourRun.ptr<cv::Vec3b>();
  const auto hairColoured = [&](int32_t p) {
    const int bin = BgrHistogram::BinIndex(bgr[p][0], bgr[p][1], bgr[p][2]);
    return hair_model.Bin(bin) * pass.k > non_hair_model.Bin(bin);
  };
  uint8_t* flags = fill_flags.ptr<uint8_t>();
  uint8_t* distance = distanceRun.ptr<uint8_t>();
  // Queues a hair-coloured pixel at distance 1 and marks any other as rejected, so its colour is
  // not tested again in this pass. It does not check for duplicates; the callers must.
  const auto seed = [&](int32_t p) {
    if (hairColoured(p)) {
      fill_queue[static_cast<size_t>((pass.head + pass.count) % pass.capacity)] = p;
      pass.peak = std::max(pass.peak, ++pass.count);
      distance[p] = 1;
      flags[p] |= kQueued | kColourAccepted;
    } else {
      flags[p] |= kColourRejected;
    }
  };

  if (noise_blob_region != nullptr) {
    CollectNoiseBlobSeeds(colourRun, userRun, box, noise_seeds_);
    if (!noise_seeds_.empty()) {
      pass.maxColourDifference = fill_layout_.noiseColour;
      pass.maxRegion = noise_blob_max_region;
      pass.head = 0;
      pass.count = 0;
      PrepareFillCodes(size.width, size.height, box);
      for (int32_t p : noise_seeds_) seed(p);
      GrowHair(pass, fill_steps.data(), fill_distance_cost.data(), fill_colour_cost.data(), extraMask);
    }
  }

  pass.maxColourDifference = fill_layout_.headColour;
  pass.maxRegion = max_region;
  pass.head = 0;
  pass.count = 0;
  // Colour verdicts and queue marks start afresh, but the distances of the noise pass stay, so the
  // head pass changes a pixel only by seeding it or by reaching it at a smaller distance.
  PrepareFillCodes(size.width, size.height, box);
  const uint8_t* blocked = blockedRun.ptr<uint8_t>();
  for (const cv::Point& point : outline) {
    // The 3 x 3 surroundings of each point are tried, because the outline lies on the mask itself
    // while hair may begin just beside it. The window is held to the box, where the border codes
    // are valid.
    const int y0 = std::max(point.y - 1, area.y), y1 = std::min(point.y + 2, area.y + area.height);
    const int x0 = std::max(point.x - 1, area.x), x1 = std::min(point.x + 2, area.x + area.width);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const int32_t p = y * size.width + x;
        // A seed next to several outline points is queued once: the ring has one slot per pixel.
        if (blocked[p] != 0 || (flags[p] & (kQueued | kColourRejected)) != 0) continue;
        seed(p);
      }
    }
  }
  // Skips the n + 2 noise entries to reach the head set; the colour table has noiseColour + 1
  // entries before its head set.
  const size_t noiseSteps = static_cast<size_t>(fill_layout_.noiseDistance + 2);
  GrowHair(pass, fill_steps.data() + noiseSteps, fill_distance_cost.data() + noiseSteps,
           fill_colour_cost.data() + fill_layout_.noiseColour + 1, extraMask);
  // Needed only when Continuous had to clone the image; otherwise the fill already wrote to the
  // caller's pixels.
  if (distanceRun.data != hairDistance.data) distanceRun.copyTo(hairDistance);
  return true;
}

// Takes pixels from a ring queue and passes a distance on to their neighbours when colour and cost
// allow. A pixel can be queued again when a shorter way is found; since its distance must strictly
// fall each time, the loop ends.
void HairDetection::GrowHair(FillPass& pass, const uint8_t* steps, const float* distanceCost,
                             const float* colourCost, const cv::Mat& extraMask) {
  const cv::Mat& userMask = *pass.userMask;
  const int width = userMask.cols;
  if (fill_allowed.size() != userMask.size() || fill_allowed.type() != CV_8UC1)
    fill_allowed.create(userMask.size(), CV_8UC1);
  if (!extraMask.empty()) {
    // With an extra mask, growth is limited to the slightly widened union of that mask and the
    // user.
    cv::bitwise_or(userMask, extraMask, fill_scratch_);
    cv::dilate(fill_scratch_, fill_allowed, fill_kernel_);
  } else {
    fill_allowed.setTo(255);
  }

  // Neighbour offsets per border code, in the order the codes list them.
  const int32_t left = -1, right = 1, up = -width, down = width;
  const int32_t neighbours[9][4] = {{right, down},       {left, down},         {up, left},        {up, right},
                                    {left, right, down}, {up, left, down},     {up, left, right}, {up, right, down},
                                    {up, left, right, down}};
  const int counts[9] = {2, 2, 2, 2, 3, 3, 3, 3, 4};

  // Scaled so that the user-distance term reaches wr at maxRegion and stays there for pixels
  // farther away.
  const float r = wr / pass.maxRegion;
  const float maxRegion = pass.maxRegion;
  const float threshold = final_cost_thresh;
  const int maxColour = pass.maxColourDifference;
  const float k = pass.k;
  uint8_t* flags = fill_flags.ptr<uint8_t>();
  uint8_t* distance = pass.hairDistance->ptr<uint8_t>();
  const uint8_t* allowed = fill_allowed.ptr<uint8_t>();
  const uint8_t* blocked = pass.blockedMask->ptr<uint8_t>();
  const uint8_t* bgr = pass.colour->ptr<uint8_t>();
  const float* userDistance = user_distance.ptr<float>();
  const float* hairBins = hair_model.binData;
  const float* nonHairBins = non_hair_model.binData;
  int32_t* queue = fill_queue.data();

  while (pass.count > 0) {
    const int32_t p = queue[pass.head];
    pass.head = pass.head + 1 == pass.capacity ? 0 : pass.head + 1;
    --pass.count;
    // Cleared on removal, so that a later, shorter way can queue the pixel again.
    flags[p] &= static_cast<uint8_t>(~kQueued);
    const int code = flags[p] & kBorderCode;
    if (code > kInterior) continue;  // only box pixels are ever queued
    // The table adds one step and applies the cap and, for noise blobs, the jump.
    const uint8_t d = steps[distance[p] + 1];
    const uint8_t* pc = bgr + 3 * static_cast<size_t>(p);
    for (int i = 0; i < counts[code]; ++i) {
      const int32_t n = p + neighbours[code][i];
      if (allowed[n] == 0) continue;
      // Reached before at a distance no larger than this step's (0 wraps to 255: unreached).
      if (static_cast<uint8_t>(distance[n] - 1) < d) continue;
      uint8_t& nf = flags[n];
      if ((nf & kColourRejected) != 0 || blocked[n] != 0) continue;
      const uint8_t* nc = bgr + 3 * static_cast<size_t>(n);
      // The colour verdict is kept for the rest of the pass. A cost that is too high is not
      // recorded, so the pixel may still be accepted from another neighbour.
      if ((nf & kColourAccepted) == 0) {
        const int bin = BgrHistogram::BinIndex(nc[0], nc[1], nc[2]);
        if (hairBins[bin] * k > nonHairBins[bin]) {
          nf |= kColourAccepted;
        } else {
          nf |= kColourRejected;
          continue;
        }
      }
      // Capped at the last table entry, so a larger difference costs as much as the limit and the
      // index stays in range.
      const int c = std::min(std::abs(pc[0] - nc[0]) + std::abs(pc[1] - nc[1]) + std::abs(pc[2] - nc[2]), maxColour);
      // With distance limit 20, colour limit 40 and maxRegion 40, a step of 10, a colour
      // difference of 20 and a user distance of 10 cost 0.5 wf + 0.25 wc + 0.25 wr.
      const float cost = distanceCost[d] + colourCost[c] + r * std::min(maxRegion, userDistance[n]);
      if (threshold >= cost) {
        // A pixel still waiting only gets its smaller distance, which is read when it is taken
        // out. This keeps the ring at one slot per pixel at most.
        if ((nf & kQueued) == 0) {
          queue[(pass.head + pass.count) % pass.capacity] = n;
          pass.peak = std::max(pass.peak, ++pass.count);
          nf |= kQueued;
        }
        distance[n] = d;
      }
    }
  }
}
