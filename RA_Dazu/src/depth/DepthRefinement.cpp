// DepthRefinement: cell selection, hole filling, the parallel superpixel vote per cell and the
// vote map.
#include "depth/DepthRefinement.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "modules/PlaneCheck.h"
#include "utils/race_handover.h"

namespace {

// Corrects a foreground mask and a definite-background mask along thin or ragged outlines, using
// the colour image. RefineMasks picks square cells on the outline, fills narrow gaps of matching
// colour, clusters each cell into superpixels and lets these vote, positive for foreground and
// negative for background. The cell votes merge into one vote map, which is thresholded into both
// masks. RestoreErodedDepth later applies the same map with stricter thresholds, so it depends on
// the preceding RefineMasks. Init must come before either. Distance map, work mask and cells are
// shared members, so the steps of a frame run in a fixed order.
constexpr int kCellPixels = DepthRefinement::kCellSide * DepthRefinement::kCellSide;  // 576
// With the next constant this bounds the foreground share of a usable cell to about 10 to 80
// percent of its 576 pixels; a nearly empty or nearly full cell has little outline to decide.
constexpr int kMinCellForeground = 57;
constexpr int kMaxCellForeground = 460;
// On a scale of 0 to 576, so at least a sixth of the cell's foreground must vanish under the 5 x 5
// erosion.
constexpr int kMinScore = 96;
// About 40 percent of a cell may already be covered by cells accepted earlier.
constexpr int kMaxTakenOverlap = 230;
constexpr double kMaxOpeningRatio = 0.75;
constexpr int kWindowRadius = 4;  // of the 9 x 9 colour-similarity window
constexpr int kRowGrain = 16;

// The thread pool is uninstrumented for the thread checker: mark the hand-over around each loop.
template <typename Body>
void ParallelFor(int begin, int end, int grain, const Body& body) {
  // Iterations run in any order and on several threads, so a body may write only what its own
  // index owns.
  if (end <= begin) return;
  // Only the address matters, as the token that the hand-over marks share; the value is not read.
  int handOver = 0;
  tbb::task_group_context context;
  HANDOVER_RELEASE(&handOver);
  tbb::parallel_for(
      tbb::blocked_range<int>(begin, end, grain),
      [&](const tbb::blocked_range<int>& r) {
        HANDOVER_ACQUIRE(&handOver);
        for (int i = r.begin(); i < r.end(); ++i) body(i);
        HANDOVER_RELEASE(&handOver);
      },
      tbb::auto_partitioner(), context);
  HANDOVER_ACQUIRE(&handOver);
}

void RequireMask(const cv::Mat& mask, cv::Size size, const char* what) {
  RequirePlane(mask, size, CV_8UC1, "DepthRefinement", what);
}

}  // namespace

// The second pair of thresholds lies outside the first: a vote of 1.2 makes foreground in
// RefineMasks but not in RestoreErodedDepth, which needs more than 1.5.
DepthRefinement::DepthRefinement()
    : firstBackgroundThreshold_(-1.0f),
      firstForegroundThreshold_(1.0f),
      secondBackgroundThreshold_(-1.2f),
      secondForegroundThreshold_(1.5f) {
  // Reserving first keeps the vector from relocating cells that are already built.
  cells_.reserve(kMaxCells);
  // One by one: copies of a cell would share its planes between slots.
  for (int i = 0; i < kMaxCells; ++i) cells_.emplace_back(kCellSide, kCellSide);
}

DepthRefinement::~DepthRefinement() = default;

// Prior of a pixel outside the foreground, looked up by its distance to it: 2 gives 0 (undecided),
// 3 gives -0.3 and 7 gives -0.85. The 256 entries cover every value of the 8-bit distance map, so
// lookups need no range check.
void DepthRefinement::FillDistancePrior() {
  if (distancePrior_.rows != 1 || distancePrior_.cols != 256 || distancePrior_.type() != CV_32F)
    distancePrior_.create(1, 256, CV_32F);
  float* prior = distancePrior_.ptr<float>();
  for (int d = 0; d < 256; ++d) prior[d] = d <= 2 ? 0.0f : d <= 4 ? -0.3f : -0.85f;
}

// Builds the kernels, the prior table, the cells and the clustering engines. A non-empty kernel5_
// is what RefineMasks and SelectCells test to see that this has run.
void DepthRefinement::Init() {
  kernel3_ = cv::Mat::ones(3, 3, CV_8U);
  kernel5_ = cv::Mat::ones(5, 5, CV_8U);
  FillDistancePrior();
  for (SuperpixelsCell& cell : cells_) cell.Init(kCellSide, kCellSide);
  for (SuperpixelClustering& engine : engines_) engine.Init(kCellSide, kCellSide, 9);
  refined_ = false;
}

// Checks all planes before changing anything, then refines and applies the first thresholds. When
// no cell qualifies, both masks stay as they came and RestoreErodedDepth does nothing for this
// frame.
void DepthRefinement::RefineMasks(const cv::Mat& color, cv::Mat& foreground, cv::Mat& definiteBackground) {
  if (kernel5_.empty()) throw std::logic_error("DepthRefinement: Init must precede RefineMasks");
  if (color.empty()) throw std::invalid_argument("DepthRefinement: colour image is empty");
  RequirePlane(color, color.size(), CV_8UC3, "DepthRefinement", "colour image");
  // Neighbour offsets are counted in whole pixels, so a row pitch that is not a multiple of the
  // pixel size could not be expressed.
  if (color.step[0] % color.elemSize() != 0)
    throw std::invalid_argument("DepthRefinement: colour rows must start on whole pixels");
  RequireMask(foreground, color.size(), "foreground mask");
  RequireMask(definiteBackground, color.size(), "definite-background mask");
  // Cleared before the work starts, so that an exception halfway leaves RestoreErodedDepth
  // disabled instead of reading an incomplete vote map.
  refined_ = false;
  width_ = color.cols;
  height_ = color.rows;
  colourPitch_ = static_cast<int>(color.step[0] / color.elemSize());
  refined_ = RefineDepthRegion(color, foreground, definiteBackground);
  if (!refined_) return;
  ApplyVotes(voteMap_, firstBackgroundThreshold_, firstForegroundThreshold_, foreground, definiteBackground);
}

// Second pass over the vote map of the last RefineMasks; the masks must have that frame's size.
// The thresholds are applied before ScaleVotes because scaling multiplies the strong votes by 100
// and would put them on another scale than the thresholds.
void DepthRefinement::RestoreErodedDepth(cv::Mat& foreground, cv::Mat& definiteBackground) {
  if (!refined_) return;
  RequireMask(foreground, voteMap_.size(), "foreground mask");
  RequireMask(definiteBackground, voteMap_.size(), "definite-background mask");
  ApplyVotes(voteMap_, secondBackgroundThreshold_, secondForegroundThreshold_, foreground, definiteBackground);
  ScaleVotes(voteMap_);
}

// Marks pixels whose vote lies strictly beyond a threshold; votes in between add nothing to either
// mask.
void DepthRefinement::ApplyVotes(const cv::Mat& votes, float backgroundBelow, float foregroundAbove,
                                 cv::Mat& foreground, cv::Mat& definiteBackground) {
  RequirePlane(votes, votes.size(), CV_32FC1, "DepthRefinement", "vote map");
  RequireMask(foreground, votes.size(), "foreground mask");
  RequireMask(definiteBackground, votes.size(), "definite-background mask");
  for (int y = 0; y < votes.rows; ++y) {
    const float* v = votes.ptr<float>(y);
    uint8_t* fg = foreground.ptr<uint8_t>(y);
    uint8_t* bg = definiteBackground.ptr<uint8_t>(y);
    for (int x = 0; x < votes.cols; ++x) {
      if (v[x] < backgroundBelow) bg[x] = 255;
      if (v[x] > foregroundAbove) fg[x] = 255;
      // Background wins, including background that was set before this call, so no pixel leaves
      // with both masks set.
      if (bg[x] != 0) fg[x] = 0;
    }
  }
}

// Keeps only decisive votes, enlarged a hundredfold in place: 0.5 becomes 50 and -0.9 becomes -90,
// while 0.3 and -0.7 become 0. The negative side needs the larger magnitude.
void DepthRefinement::ScaleVotes(cv::Mat& votes) {
  RequirePlane(votes, votes.size(), CV_32FC1, "DepthRefinement", "vote map");
  ParallelFor(0, votes.rows, kRowGrain, [&](int y) {
    float* v = votes.ptr<float>(y);
    for (int x = 0; x < votes.cols; ++x) v[x] = (v[x] > 0.45f || v[x] < -0.8f) ? v[x] * 100.0f : 0.0f;
  });
}

// Runs the stages in the order their shared data requires; false means no cell was selected and
// nothing was written to the masks.
bool DepthRefinement::RefineDepthRegion(const cv::Mat& color, cv::Mat& foreground, cv::Mat& definiteBackground) {
  if (SelectCells(foreground) < 1) return false;
  BuildNeighbourOffsets();
  // Must follow SelectCells, whose distance map it reads, and precede the cell loop, so that the
  // priors already count filled pixels as foreground.
  FillSmallHole(color, definiteBackground, foreground);
  const int cells = std::min(cellCount_, kMaxCells);
  // Slot i owns engine i and cell i; everything else is only read during the loop.
  ParallelFor(0, cells, 1, [&](int slot) { RefineCell(slot, color, foreground, definiteBackground); });
  // Runs after the loop on one thread, because cells may overlap and would otherwise write the
  // same pixels.
  ComposeVoteMap();
  return true;
}

// Fills cells_ with the rectangles worth refining and returns their number. Candidates come from
// the outline, are ranked by how much foreground an erosion removes, thinned by overlap, and
// finally kept only if an opening confirms narrow structure.
int DepthRefinement::SelectCells(const cv::Mat& foreground) {
  if (kernel5_.empty()) throw std::logic_error("DepthRefinement: Init must precede SelectCells");
  if (foreground.empty()) throw std::invalid_argument("DepthRefinement: foreground mask is empty");
  RequireMask(foreground, foreground.size(), "foreground mask");
  cellCount_ = 0;
  // Inverted, because the transform measures the distance to the nearest zero pixel: the map is 0
  // on the foreground and grows outside it. FillSmallHole and SetCellPrior read it later.
  cv::compare(foreground, 0, workMask_, cv::CMP_EQ);
  cv::distanceTransform(workMask_, distanceMap_, cv::DIST_L1, 3, CV_8U);

  // The one-pixel inner boundary (members are any non-zero value, so no XOR of raw values).
  cv::erode(foreground, workMask_, kernel3_);
  for (int y = 0; y < foreground.rows; ++y) {
    const uint8_t* fg = foreground.ptr<uint8_t>(y);
    uint8_t* w = workMask_.ptr<uint8_t>(y);
    for (int x = 0; x < foreground.cols; ++x) w[x] = (fg[x] != 0 && w[x] == 0) ? 255 : 0;
  }
  std::vector<cv::Rect> candidates;
  if (FindCandidateCells(workMask_, candidates) == 0) return 0;

  // The work mask is reused: from here on it holds the 5 x 5 erosion for scoring, no longer the
  // outline.
  cv::erode(foreground, workMask_, kernel5_);
  std::vector<ScoredCandidate> ranked;
  ranked.reserve(candidates.size());
  for (const cv::Rect& r : candidates) {
    const int c = cv::countNonZero(foreground(r));
    int score = 0;
    if (c >= kMinCellForeground && c <= kMaxCellForeground) {
      const int e = cv::countNonZero(workMask_(r));
      // The share of foreground lost to the erosion, scaled to 576. With c = 200 and e = 150 the
      // score is 0.25 * 576 = 144 and passes; with e = 170 it is 86 and fails. The lower bound on
      // c also rules out a division by zero.
      score = static_cast<int>((1.0f - static_cast<float>(e) / static_cast<float>(c)) * static_cast<float>(kCellPixels));
    }
    ranked.push_back({score, r});
  }
  // Stable: equal scores keep grid order, so a frame always selects the same cells.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });

  takenMask_.create(foreground.size(), CV_8U);
  takenMask_.setTo(0);
  std::vector<cv::Rect> accepted;
  AcceptCandidates(ranked, takenMask_, accepted);
  // Back from score order to top-to-bottom, left-to-right order, which fixes the slot each cell
  // gets.
  std::sort(accepted.begin(), accepted.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });

  cv::Mat patch;
  for (const cv::Rect& r : accepted) {
    foreground(r).copyTo(patch);
    // The copy alone: the opening sees nothing around the rectangle.
    cv::morphologyEx(patch, patch, cv::MORPH_OPEN, kernel5_);
    const int u = cv::countNonZero(patch);
    const int v = cv::countNonZero(foreground(r));
    // Keeps a cell only if the opening removes more than a quarter of its foreground: of 200
    // pixels, 140 left (0.70) is kept and 150 left (0.75) is not. The divisor is at least 57,
    // since accepted cells passed the score, and AcceptCandidates caps the count at the number of
    // slots.
    if (static_cast<double>(u) / static_cast<double>(v) < kMaxOpeningRatio) cells_[cellCount_++].rect = r;
  }
  return cellCount_;
}

// Counts outline pixels per grid block once, then tests each 2 x 2 group of blocks by adding four
// counts. Neighbouring candidates start one grid step apart and can therefore overlap.
int DepthRefinement::FindCandidateCells(const cv::Mat& mask, std::vector<cv::Rect>& candidates) {
  RequireMask(mask, mask.size(), "outline mask");
  candidates.clear();
  // Rounded up so that pixels in a partial block at the right or bottom edge have a counter; the
  // search below uses whole blocks only.
  const int blockRows = (mask.rows + kGridStep - 1) / kGridStep, blockCols = (mask.cols + kGridStep - 1) / kGridStep;
  cv::Mat counts = cv::Mat::zeros(blockRows, blockCols, CV_16U);
  for (int y = 0; y < mask.rows; ++y) {
    const uint8_t* m = mask.ptr<uint8_t>(y);
    uint16_t* row = counts.ptr<uint16_t>(y / kGridStep);
    for (int x = 0; x < mask.cols; ++x)
      if (m[x] != 0) ++row[x / kGridStep];
  }
  for (int by = 0; by < mask.rows / kGridStep - 1; ++by) {
    const uint16_t* top = counts.ptr<uint16_t>(by);
    const uint16_t* bottom = counts.ptr<uint16_t>(by + 1);
    for (int bx = 0; bx < mask.cols / kGridStep - 1; ++bx) {
      if (top[bx] + top[bx + 1] + bottom[bx] + bottom[bx + 1] < 16) continue;
      // The block-sized square in the middle of the group must hold outline too, which drops
      // groups touched only near their rim.
      const cv::Rect centre(kGridStep * bx + kGridStep / 2, kGridStep * by + kGridStep / 2, kGridStep, kGridStep);
      if (cv::countNonZero(mask(centre)) < 9) continue;
      candidates.emplace_back(kGridStep * bx, kGridStep * by, kCellSide, kCellSide);
    }
  }
  return static_cast<int>(candidates.size());
}

// Greedy choice, best score first: a candidate is taken unless more than 230 of its pixels are
// covered by those already taken. The list must be sorted by falling score, because the first
// score below the minimum ends the loop.
int DepthRefinement::AcceptCandidates(const std::vector<ScoredCandidate>& ranked, cv::Mat& taken,
                                      std::vector<cv::Rect>& accepted) {
  RequireMask(taken, taken.size(), "taken mask");
  accepted.clear();
  const cv::Rect image(0, 0, taken.cols, taken.rows);
  for (const ScoredCandidate& c : ranked) {
    if (c.score < kMinScore || static_cast<int>(accepted.size()) >= kMaxCells) break;
    if ((c.rect & image) != c.rect)
      throw std::invalid_argument("DepthRefinement: candidate rectangle outside the image");
    if (cv::countNonZero(taken(c.rect)) > kMaxTakenOverlap) continue;
    taken(c.rect).setTo(255);
    accepted.push_back(c.rect);
  }
  return static_cast<int>(accepted.size());
}

// Offsets, in pixels, from a centre to its 9 x 9 neighbours. With a pitch of 640 the top-left
// entry is -4 * 640 - 4 = -2564. The entry straight below the centre equals the pitch, so it
// serves as the test for a stale table.
void DepthRefinement::BuildNeighbourOffsets() {
  // Rebuilt for a new pitch: offsets of another pitch would step outside the image.
  if (!neighbourOffsets_.empty() && neighbourOffsets_.at<int32_t>(kWindowRadius + 1, kWindowRadius) == colourPitch_)
    return;
  neighbourOffsets_.create(2 * kWindowRadius + 1, 2 * kWindowRadius + 1, CV_32S);
  for (int i = 0; i < neighbourOffsets_.rows; ++i)
    for (int j = 0; j < neighbourOffsets_.cols; ++j)
      neighbourOffsets_.at<int32_t>(i, j) = (i - kWindowRadius) * colourPitch_ + (j - kWindowRadius);
}

// Likeness of a pixel to its 9 x 9 surroundings, 1 for a uniform patch. If all 80 neighbours
// differ by 9 in summed channels, the result is 1 - 720 / 2916 = 0.75. No bounds are checked: the
// pixel must be at least four pixels from every image edge, and the offsets must match this
// image's pitch.
double DepthRefinement::ColorSimilarity(const cv::Mat& color, int y, int x) const {
  const uint8_t* centre = color.ptr<uint8_t>(y) + 3 * static_cast<size_t>(x);
  const int32_t* offsets = neighbourOffsets_.ptr<int32_t>();
  // Each term is min(d, 36) / 36: summed as integers, then scaled once.
  int sum = 0;
  for (int i = 0; i < 81; ++i) {
    const uint8_t* q = centre + 3 * static_cast<ptrdiff_t>(offsets[i]);
    // The cap at 36 keeps a few strongly different neighbours from outweighing the rest.
    const int d = std::abs(centre[0] - q[0]) + std::abs(centre[1] - q[1]) + std::abs(centre[2] - q[2]);
    sum += std::min(d, 36);
  }
  return 1.0 - static_cast<double>(sum) / (36.0 * 81.0);
}

// Turns narrow outside areas into foreground where the colour is nearly uniform and the pixel is
// not definite background.
void DepthRefinement::FillSmallHole(const cv::Mat& color, const cv::Mat& definiteBackground, cv::Mat& foreground) {
  // Outside pixels that a 5 x 5 opening removes: gaps, notches and holes under five pixels wide.
  cv::compare(distanceMap_, 0, workMask_, cv::CMP_GT);
  cv::morphologyEx(workMask_, workMask_, cv::MORPH_OPEN, kernel5_);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* d = distanceMap_.ptr<uint8_t>(y);
    uint8_t* w = workMask_.ptr<uint8_t>(y);
    // An opening only removes pixels, so a difference marks exactly the outside pixels it removed.
    for (int x = 0; x < width_; ++x) w[x] = ((w[x] != 0) != (d[x] > 0)) ? 255 : 0;
  }
  if (height_ - kWindowRadius < 5) return;
  // The margin of four pixels on each side keeps the similarity window inside the image. Each row
  // writes only its own part of the foreground.
  ParallelFor(kWindowRadius, height_ - kWindowRadius, kRowGrain, [&](int y) {
    const uint8_t* w = workMask_.ptr<uint8_t>(y);
    const uint8_t* bg = definiteBackground.ptr<uint8_t>(y);
    uint8_t* fg = foreground.ptr<uint8_t>(y);
    for (int x = kWindowRadius; x < width_ - kWindowRadius; ++x)
      if (w[x] != 0 && bg[x] == 0 && ColorSimilarity(color, y, x) > 0.8) fg[x] = 255;
  });
}

// Handles one cell from start to finish. The order matters: clustering needs the colour patch and
// the prior, promotion and voting read the confidence that belongs to the clustering, and
// promotion must change the prior before the vote sums it.
void DepthRefinement::RefineCell(int slot, const cv::Mat& color, const cv::Mat& foreground,
                                 const cv::Mat& definiteBackground) {
  SuperpixelsCell& cell = cells_[slot];
  cell.Init(kCellSide, kCellSide);
  color(cell.rect).copyTo(cell.colorPatch);
  SetCellPrior(color, foreground, definiteBackground, cell);
  SuperpixelIterate(engines_[slot], cell, 7, 10, 0);
  PromoteUniformColor(color, cell);
  VoteSuperpixels(cell);
}

// Gives each pixel its starting evidence: 3 well inside the foreground, 0.5 on its rim, -3 on
// definite background, otherwise the distance prior. Foreground is tested first, so it prevails
// where both masks are set.
void DepthRefinement::SetCellPrior(const cv::Mat&, const cv::Mat& foreground, const cv::Mat& definiteBackground,
                                   SuperpixelsCell& cell) const {
  const cv::Rect r = cell.rect;
  const float* distancePrior = distancePrior_.ptr<float>();
  // A 5 x 5 erosion of the rectangle that sees the mask around it; outside the image nothing
  // erodes. Done here rather than with the image library: the task stays on its own thread.
  for (int cy = 0; cy < kCellSide; ++cy) {
    const int y = r.y + cy;
    // Clamping the window to the image is what makes pixels beyond the edge count as not eroding.
    const int y0 = std::max(y - 2, 0), y1 = std::min(y + 2, foreground.rows - 1);
    const uint8_t* fg = foreground.ptr<uint8_t>(y);
    const uint8_t* bg = definiteBackground.ptr<uint8_t>(y);
    const uint8_t* distance = distanceMap_.ptr<uint8_t>(y);
    float* prior = cell.prior.ptr<float>(cy);
    for (int cx = 0; cx < kCellSide; ++cx) {
      const int x = r.x + cx;
      float p = 0.0f;
      if (fg[x] != 0) {
        const int x0 = std::max(x - 2, 0), x1 = std::min(x + 2, foreground.cols - 1);
        bool inner = true;
        for (int yy = y0; yy <= y1 && inner; ++yy) {
          const uint8_t* row = foreground.ptr<uint8_t>(yy);
          for (int xx = x0; xx <= x1; ++xx)
            if (row[xx] == 0) {
              inner = false;
              break;
            }
        }
        p = inner ? 3.0f : 0.5f;
      }
      // Foreground pixels already have 0.5 or 3, so only the others enter here.
      if (p <= 0.0f) p = bg[x] != 0 ? -3.0f : distancePrior[distance[x]];
      prior[cx] = p;
    }
  }
}

// Raises confident rim pixels in evenly coloured surroundings to nearly interior strength: a
// similarity of 0.92 turns 0.5 into 2.76. Results exceed 2.7, so VoteSuperpixels, which splits at
// 2, treats them as interior.
void DepthRefinement::PromoteUniformColor(const cv::Mat& color, SuperpixelsCell& cell) const {
  const cv::Rect r = cell.rect;
  // The cell is clipped to the area where the similarity window fits; rim pixels outside it keep
  // 0.5.
  const int yBegin = std::max(r.y, kWindowRadius), yEnd = std::min(height_ - kWindowRadius, r.y + kCellSide);
  const int xBegin = std::max(r.x, kWindowRadius), xEnd = std::min(width_ - kWindowRadius, r.x + kCellSide);
  for (int y = yBegin; y < yEnd; ++y) {
    const float* confidence = cell.confidence.ptr<float>(y - r.y);
    float* prior = cell.prior.ptr<float>(y - r.y);
    for (int x = xBegin; x < xEnd; ++x) {
      const int k = x - r.x;
      // The exact comparison is sound because 0.5 is assigned as a literal in SetCellPrior and has
      // an exact float value.
      if (!(confidence[k] > 0.8f) || prior[k] != 0.5f) continue;
      const double s = ColorSimilarity(color, y, x);
      if (s > 0.9) prior[k] = static_cast<float>(s * 3.0);
    }
  }
}

// Turns the priors of each confident superpixel into one signed vote and spreads it over its
// pixels, weighted by their confidence.
void DepthRefinement::VoteSuperpixels(SuperpixelsCell& cell) const {
  const int n = cell.superpixelCount;
  std::vector<uint8_t> selected(n);
  bool any = false;
  for (int s = 0; s < n; ++s) {
    selected[s] = cell.records[s].meanConfidence > 0.8f;
    any = any || selected[s];
  }
  // Leaves the cell's vote plane unwritten; ComposeVoteMap skips the cell because of the flag.
  if (!any) {
    cell.voted = false;
    return;
  }
  // Starts at zero, so superpixels that are unselected or undecided below end with a vote of 0.
  cell.superpixelStats = cv::Mat::zeros(6, n, CV_32F);
  float* weightSum = cell.superpixelStats.ptr<float>(0);
  float* positiveSum = cell.superpixelStats.ptr<float>(1);
  float* negativeSum = cell.superpixelStats.ptr<float>(2);
  float* positiveStrength = cell.superpixelStats.ptr<float>(3);
  float* negativeStrength = cell.superpixelStats.ptr<float>(4);
  float* vote = cell.superpixelStats.ptr<float>(5);
  // The planes are walked as one run of 576 elements, so they must be stored without gaps between
  // rows.
  const int32_t* labels = cell.labels.ptr<int32_t>();
  const float* prior = cell.prior.ptr<float>();
  const float* confidence = cell.confidence.ptr<float>();
  const uint8_t* boundary = cell.boundary.ptr<uint8_t>();
  for (int k = 0; k < kCellPixels; ++k) {
    const int s = labels[k];
    if (!selected[s]) continue;
    const float v = prior[k], c = confidence[k];
    if (v > 0.001f) {
      // Rim evidence on a superpixel boundary counts 30 percent less; interior evidence keeps its
      // full weight.
      const float w = (boundary[k] != 0 && v < 2.0f) ? 0.7f * c : c;
      weightSum[s] += w;
      positiveSum[s] += w * v;
      if (v > 2.0f)
        positiveStrength[s] += v;
      else if (w * v > 0.4f)
        positiveStrength[s] += 1.0f;
    } else if (v < -0.001f) {
      weightSum[s] += c;
      negativeSum[s] += v * c;
      if (v == -3.0f)
        negativeStrength[s] += 3.0f;
      else if (v * c < -0.68f)
        negativeStrength[s] += 1.0f;
    }
  }
  for (int s = 0; s < n; ++s) {
    // Too little total weight gives no vote, and this also keeps the divisions below away from
    // zero.
    if (!selected[s] || !(weightSum[s] > 10.0f)) continue;
    SuperpixelRecord& record = cell.records[s];
    const float count = static_cast<float>(record.pixelCount);
    const bool positive = positiveStrength[s] / count > 0.1f, negative = negativeStrength[s] / count > 0.1f;
    // Only one-sided evidence decides; with both sides strong, or neither, the vote stays 0. Since
    // the weight includes both sides, opposing pixels still weaken the result: confidence 0.9,
    // positive sum 90 and weight 40 give 0.9 * 90 / 40 = 2.025.
    if (positive && !negative)
      vote[s] = record.meanConfidence * positiveSum[s] / weightSum[s];
    else if (negative && !positive)
      vote[s] = record.meanConfidence * negativeSum[s] / weightSum[s];
    record.vote = vote[s];
    // Negative votes alone do not set the flag, so they take effect only in a cell that also has a
    // positive one.
    if (record.vote > 0.0f) cell.voted = true;
  }
  float* votes = cell.cellVotes.ptr<float>();
  for (int k = 0; k < kCellPixels; ++k) votes[k] = cell.voted ? vote[labels[k]] * confidence[k] : 0.0f;
}

// Merges the cells into an image-sized map that is zero wherever no cell voted.
void DepthRefinement::ComposeVoteMap() {
  voteMap_.create(height_, width_, CV_32F);
  voteMap_.setTo(0);
  for (int i = 0; i < cellCount_; ++i) {
    const SuperpixelsCell& cell = cells_[i];
    if (!cell.voted) continue;
    for (int cy = 0; cy < kCellSide; ++cy) {
      const float* confidence = cell.confidence.ptr<float>(cy);
      const float* votes = cell.cellVotes.ptr<float>(cy);
      float* out = voteMap_.ptr<float>(cell.rect.y + cy) + cell.rect.x;
      for (int cx = 0; cx < kCellSide; ++cx)
        if (confidence[cx] > 0.8f && std::abs(votes[cx]) > std::abs(out[cx])) out[cx] = votes[cx];
    }
  }
}
