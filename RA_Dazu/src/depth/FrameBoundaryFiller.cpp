// FrameBoundaryFiller: bottom band, edge strips and the colour fill below the first user.
#include "depth/FrameBoundaryFiller.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "modules/PlaneCheck.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

namespace {

// Corrects foreground and background masks where a person meets the frame's edges. The band fill
// picks the widest run of each user's label on the row just above the band, paints it down to the
// last row and can then release the strips beside it. The strip code walks inward to the first
// foreground pixel, samples colours there and walks back towards the edge. The fill below the
// first user learns colours into a histogram that lasts between calls, which makes that method
// depend on earlier frames; the other fills depend only on their arguments and the settings.
constexpr const char* kWho = "FrameBoundaryFiller";

// Sum of the three channel differences, from 0 to 765. The bytes are promoted to int first, so the
// subtraction cannot wrap.
int ColourDifference(const cv::Vec3b& a, const cv::Vec3b& b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// Columns first..end-1 of one row.
struct Segment {
  int first;
  int end;
};

}  // namespace

FrameBoundaryFiller::FrameBoundaryFiller(float fx, float fy) : fx_(fx), fy_(fy) {}

FrameBoundaryFiller::FrameBoundaryFiller(float fx, float fy, const ParamMap& params) : FrameBoundaryFiller(fx, fy) {
  ReadParams(params);
}

// All values are read and checked in locals before the first member changes, so an exception from
// a reader or from the sample count leaves the earlier settings and histogram intact.
void FrameBoundaryFiller::ReadParams(const ParamMap& params) {
  const bool stripRelease = RequireBoolParam(params, "enable_fill_fg_bottom_uc_padding");
  const int minWidth = RequireIntParam(params, "fill_fg_bottom_width_in_mm");
  const int budget = RequireIntParam(params, "fill_fg_bottom_segment_max_gap");
  const int depthCost = RequireIntParam(params, "fill_fg_bottom_segment_depth_gap_delta");
  const int colourCost = RequireIntParam(params, "fill_fg_bottom_segment_color_gap_delta");
  const int colourDiff = RequireIntParam(params, "fill_fg_bottom_segment_color_diff");
  const int sampleCount = RequireIntParam(params, "fill_uc_color_sample_number");
  const int sampleOffset = RequireIntParam(params, "fill_uc_color_sample_offset");
  const int threshold = RequireIntParam(params, "fill_uc_color_diff_thres");
  if (sampleCount < 1)
    throw std::invalid_argument("FrameBoundaryFiller: fill_uc_color_sample_number must be at least 1");
  stripReleaseBesideBand_ = stripRelease;
  bottomMinWidthMm_ = minWidth;
  segmentGapBudget_ = budget;
  depthGapCost_ = depthCost;
  colourGapCost_ = colourCost;
  segmentColourDiff_ = colourDiff;
  sampleCount_ = sampleCount;
  sampleOffset_ = sampleOffset;
  stripColourThreshold_ = threshold;
  histogram_.Clear();
}

// Works in three steps: find each user's widest run on the scan row, fill those runs downwards,
// then optionally release the strips on both sides. Every mask and image is checked before the
// first write.
void FrameBoundaryFiller::FillBottomForeground(const cv::Mat& colour, const cv::Mat& labels,
                                               const std::vector<vmo::userInfo>& users, int bandHeight,
                                               cv::Mat& foreground, cv::Mat& background) const {
  const cv::Size size = foreground.size();
  RequirePlane(foreground, size, CV_8UC1, kWho, "foreground mask");
  RequirePlane(background, size, CV_8UC1, kWho, "background mask");
  RequirePlane(colour, size, CV_8UC3, kWho, "colour image");
  RequirePlane(labels, size, CV_32SC1, kWho, "label map");
  const int W = size.width, H = size.height;
  // The scan row must exist: a band as high as the image (or a negative one) fills nothing.
  if (bandHeight < 0 || bandHeight >= H) return;
  // The scan row is filled together with the band: with 480 rows and a band of 20, row 459 is
  // scanned and rows 459 to 479 are filled.
  const int r0 = H - bandHeight - 1;
  const int32_t* label = labels.ptr<int32_t>(r0);
  const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(r0);

  int minStart = W, maxEnd = -1;
  std::vector<Segment> segments;
  for (const vmo::userInfo& user : users) {
    const int L = std::max(user.body.left, 0), R = std::min(user.body.right, W - 1);
    if (L > R) {
      // An empty segment paints nothing, but it keeps the list non-empty, so the strip release
      // below still runs when no minimum width is set.
      if (bottomMinWidthMm_ <= 0) segments.push_back({0, 0});
      continue;
    }
    int budget = segmentGapBudget_;
    bool open = false;
    int start = 0, last = 0, bestWidth = 0;
    Segment best{0, 0};
    cv::Vec3b lastColour;
    // Ends the current run and keeps it if it is the widest so far; on a tie the earlier one
    // stays. minStart and maxEnd take in every closed run of every user, even those too narrow to
    // be filled.
    auto close = [&] {
      // Converts columns to a real width by the pinhole relation: 100 columns at mean depth 1500
      // with fx 500 make 300, which just reaches the default minimum. The product is formed in 64
      // bits.
      const float mm = static_cast<float>(int64_t{last - start} * user.body.meanDepth) / fx_;
      const int width = TruncateToInt(mm);
      if (width > bestWidth) bestWidth = width, best = {start, last};
      minStart = std::min(minStart, start);
      maxEnd = std::max(maxEnd, last);
      open = false;
    };
    for (int x = L; x <= R; ++x) {
      if (label[x] == user.id) {
        if (open) {
          budget = segmentGapBudget_;
        } else {
          open = true;
          start = x;
        }
        last = x;
        lastColour = bgr[x];
      } else if (open) {
        // Foreign pixels inside a run use up a budget that the next pixel of the user restores.
        // With the defaults (budget 4, costs 1 and 0), a run survives four pixels of different
        // colour and closes on the fifth, while pixels close to the last user colour cost nothing.
        budget -= ColourDifference(bgr[x], lastColour) < segmentColourDiff_ ? colourGapCost_ : depthGapCost_;
        if (budget < 0) close();
      }
    }
    if (open) close();
    if (bestWidth >= bottomMinWidthMm_) segments.push_back(best);
  }
  if (segments.empty()) return;

  for (int y = r0; y < H; ++y) {
    uint8_t* fg = foreground.ptr<uint8_t>(y);
    uint8_t* bg = background.ptr<uint8_t>(y);
    for (const Segment& s : segments) {
      for (int x = s.first; x < std::min(s.end, W); ++x) fg[x] = 255, bg[x] = 0;
    }
  }
  // Must follow the fill, because the strip scan searches the foreground mask for the pixels just
  // painted.
  if (stripReleaseBesideBand_) {
    FillStripUncertain(colour, foreground, background, minStart + 1, Side::Left, r0, sampleCount_, sampleOffset_,
                       stripColourThreshold_);
    // Chosen so that the scan from the right edge reaches the end of the last run: with W 640 and
    // maxEnd 600 the width is 41, and columns 639 down to 598 are scanned.
    FillStripUncertain(colour, foreground, background, W + 1 - maxEnd, Side::Right, r0, sampleCount_,
                       sampleOffset_, stripColourThreshold_);
  }
}

// The foreground is only read: released strip pixels leave the background without becoming
// foreground, and so stay undecided between the two masks.
void FrameBoundaryFiller::FillLeftUncertain(const cv::Mat& colour, int stripWidth, const cv::Mat& foreground,
                                            cv::Mat& background, int firstRow) const {
  FillStripUncertain(colour, foreground, background, stripWidth, Side::Left, firstRow, sampleCount_, sampleOffset_,
                     stripColourThreshold_);
}

void FrameBoundaryFiller::FillRightUncertain(const cv::Mat& colour, int stripWidth, const cv::Mat& foreground,
                                             cv::Mat& background, int firstRow) const {
  FillStripUncertain(colour, foreground, background, stripWidth, Side::Right, firstRow, sampleCount_, sampleOffset_,
                     stripColourThreshold_);
}

void FrameBoundaryFiller::FillStripUncertain(const cv::Mat& colour, const cv::Mat& foreground, cv::Mat& background,
                                             int stripWidth, Side side, int firstRow, int sampleCount,
                                             int sampleOffset, int colourThreshold) {
  const cv::Size size = foreground.size();
  RequirePlane(foreground, size, CV_8UC1, kWho, "foreground mask");
  RequirePlane(background, size, CV_8UC1, kWho, "background mask");
  RequirePlane(colour, size, CV_8UC3, kWho, "colour image");
  if (sampleCount < 1) throw std::invalid_argument("FrameBoundaryFiller: the strip sample count must be at least 1");
  const int W = size.width, H = size.height;
  // 64-bit: the strip width and offset come from the parameter map and may be anything.
  const int64_t a = stripWidth;
  int start, step;
  int64_t end;
  if (side == Side::Left) {
    start = 0, step = 1;
    end = a >= W - 1 ? W - 1 : a;
  } else {
    start = W - 1, step = -1;
    // For W 640 and a strip width of 40 the end is 598, so columns 639 down to 599 are scanned.
    end = std::max<int64_t>(W - 2 - a, 0);
  }
  // A negative width may pass this test, but then scanned() rejects the start column and every row
  // is skipped.
  if (end == start) return;
  // Scanned: from the start column up to one step before the end column.
  auto scanned = [&](int x) { return step > 0 ? x < end : x > end; };

  for (int y = std::max(firstRow, 0); y < H; ++y) {
    const uint8_t* fg = foreground.ptr<uint8_t>(y);
    const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(y);
    int p = start;
    while (p >= 0 && p < W && scanned(p) && fg[p] == 0) p += step;
    if (p < 0 || p >= W || !scanned(p)) continue;  // no foreground in the strip
    // Samples run from the first foreground pixel away from the edge, into the user. On the left,
    // with p 30, offset 0 and count 5, they are columns 30 to 34. Checking the first and last
    // sample covers those between.
    const int64_t v = p + int64_t{sampleOffset} * step;
    const int64_t vLast = v + int64_t{sampleCount - 1} * step;
    if (v < 0 || v >= W || vLast < 0 || vLast >= W) continue;  // the samples would leave the row
    int sum[3] = {0, 0, 0};
    for (int i = 0; i < sampleCount; ++i) {
      const cv::Vec3b& c = bgr[v + int64_t{i} * step];
      sum[0] += c[0], sum[1] += c[1], sum[2] += c[2];
    }
    const cv::Vec3b mean(static_cast<uint8_t>(sum[0] / sampleCount), static_cast<uint8_t>(sum[1] / sampleCount),
                         static_cast<uint8_t>(sum[2] / sampleCount));
    uint8_t* bg = background.ptr<uint8_t>(y);
    // Goes back from the user to the edge and stops at the first pixel of another colour, so only
    // pixels joined to the user along the row are released. Nothing happens if the foreground
    // already touches the edge.
    for (int x = p - step; step > 0 ? x >= start : x <= start; x -= step) {
      if (ColourDifference(bgr[x], mean) >= colourThreshold) break;
      bg[x] = 0;
    }
  }
}

// Learns colours from up to five rows near the user's lower end, then classifies the pixels from
// there to the bottom of the image. Only the first user counts, and the histogram carries over to
// the next call.
void FrameBoundaryFiller::FillUserBottom(const cv::Mat& colour, const std::vector<vmo::userInfo>& users,
                                         cv::Mat& foreground, cv::Mat& possibleForeground, cv::Mat& background) {
  const cv::Size size = foreground.size();
  RequirePlane(foreground, size, CV_8UC1, kWho, "foreground mask");
  RequirePlane(possibleForeground, size, CV_8UC1, kWho, "possible-foreground mask");
  RequirePlane(background, size, CV_8UC1, kWho, "background mask");
  RequirePlane(colour, size, CV_8UC3, kWho, "colour image");
  if (users.empty()) return;
  const vmo::userInfo& user = users.front();
  // Done before the early returns below, so the old model is dropped even when this frame offers
  // no rows to learn from.
  if (user.flagA != 0) histogram_.Clear();  // a new user starts a new model
  const int W = size.width, H = size.height;
  const int b = user.body.bottom;
  if (b >= H) return;
  // The last rows of the body are left out of the learning and filled instead: for bottom 400,
  // rows 392 to 396 are learnt and the fill starts at 397.
  const int rEnd = std::max(b - 3, 0);
  const int rStart = std::max(rEnd - 5, 0);
  if (rStart >= rEnd) return;

  // The user's columns on the last learning row bound both the learning and the fill.
  const int L = std::max(user.body.left, 0), R = std::min(user.body.right, W - 1);
  const uint8_t* edge = foreground.ptr<uint8_t>(rEnd - 1);
  int first = R, last = L;
  for (int x = L; x < R; ++x) {
    if (edge[x] == 255) {
      first = x;
      break;
    }
  }
  for (int x = R; x > L; --x) {
    if (edge[x] == 255) {
      last = x;
      break;
    }
  }
  // A single marked column gives first equal to last, and nothing is learnt or filled.
  if (first >= last) return;

  // Samples are added to what earlier calls left in the histogram, so colours seen before keep
  // some influence.
  for (int y = rStart; y < rEnd; ++y) {
    const uint8_t* fg = foreground.ptr<uint8_t>(y);
    const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(y);
    for (int x = first; x < last; ++x) {
      if (fg[x] != 0) histogram_.AddSample(BgrHistogram::Pack(bgr[x][0], bgr[x][1], bgr[x][2]));
    }
  }
  if (histogram_.total != 0.0f) histogram_.Normalize();

  // The fill reaches three columns beyond the learnt range, limited to the image: first 200 and
  // last 300 give columns 197 to 302.
  const int x0 = std::max(first - 3, 0), x1 = std::min(last + 3, W);
  for (int y = rEnd; y < H; ++y) {
    uint8_t* fg = foreground.ptr<uint8_t>(y);
    uint8_t* pfg = possibleForeground.ptr<uint8_t>(y);
    uint8_t* bg = background.ptr<uint8_t>(y);
    const cv::Vec3b* bgr = colour.ptr<cv::Vec3b>(y);
    for (int x = x0; x < x1; ++x) {
      if (fg[x] == 255) continue;
      // A pixel of an unknown colour gets 0 in all three masks: it loses its background mark
      // without becoming foreground or possible foreground.
      const uint8_t v = histogram_.Bin(bgr[x][0], bgr[x][1], bgr[x][2]) > 0.001f ? 255 : 0;
      fg[x] = v;
      pfg[x] = v;
      bg[x] = 0;
    }
  }
}
