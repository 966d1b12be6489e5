/*
 * Decides whether the pixels carrying one label look like a person, and finds the head and hands
 * as pixel boxes. The person test climbs the blob row by row to find torso and neck, goes on up to
 * the head, and can then compare proportions and fill. Its stages pass boxes along in a
 * ShapeSearch, so their order matters, and the hand search needs one that succeeded. Hands are the
 * ridge ends of a distance transform lying farthest from the torso centre on either side. Both
 * planes for this are members reused by every call, and Init must come first.
 */
#include "legacy/UserShapeClassifier.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "legacy/BlobMillimetres.h"
#include "legacy/DepthGeometry.h"
#include "legacy/DepthPlanes.h"
#include "legacy/PlaneChecks.h"
#include "ue/UE_Config.h"

namespace {
constexpr const char* kShapeClassifierWho = "UserShapeClassifier";
// Half the maximum leaves room for the + 1 steps of the distance passes without overflow.
constexpr int32_t kFar = INT32_MAX / 2;

// Takes 64 bits so that squared pixel distances and their sums do not overflow.
int64_t Square(int64_t v) { return v * v; }

// Share of a count in an area; an empty area never reaches a threshold.
bool ShareAtLeast(double part, double whole, float threshold) { return whole > 0.0 && part / whole >= threshold; }

// |a - b| / (a + b), the aspect difference of a box.
bool AspectWithin(int a, int b, float limit) {
  // Sides 60 and 100 give 40 / 160 = 0.25. Two zero sides fail the test instead of dividing by
  // zero.
  return a + b > 0 && float(std::abs(a - b)) / float(a + b) <= limit;
}
}  // namespace

void UserShapeClassifier::Init(int width, int height, const UE_Config* config, float focalX, float focalY) {
  // Make throws on bad arguments before any member has changed; geometry_ is stored last, after
  // both planes have been resized.
  const DepthGeometry geometry = DepthGeometry::Make(width, height, config, focalX, focalY, kShapeClassifierWho);
  const size_t pixels = size_t(width) * size_t(height);
  // Not cleared: every operation writes the part it reads.
  distance_.resize(pixels);
  ridge_.resize(pixels);
  geometry_ = geometry;
}

void UserShapeClassifier::Release() {
  // Assigning empty vectors gives up the contents, and the cleared geometry makes later calls
  // throw in CheckPlanes.
  distance_ = {};
  ridge_ = {};
  geometry_ = {};
}

// A null planes argument means the caller reads labels only. The size checks matter because the
// code below indexes the planes without further tests.
void UserShapeClassifier::CheckPlanes(std::span<const int32_t> labels, const DepthPlanes* planes) const {
  if (!geometry_.config) throw std::logic_error("UserShapeClassifier: not initialised");
  const int width = geometry_.width, height = geometry_.height;
  CheckPlaneSize(labels.size(), width, height, kShapeClassifierWho, "label plane");
  if (planes) {
    CheckPlaneSize(planes->x.size(), width, height, kShapeClassifierWho, "x plane");
    CheckPlaneSize(planes->y.size(), width, height, kShapeClassifierWho, "y plane");
    CheckPlaneSize(planes->depth.size(), width, height, kShapeClassifierWho, "depth plane");
  }
}

// Cuts the blob's bounds to the picture. maxX and maxY are the last valid column and row, not one
// past them, though many loops below stop before them.
UserShapeClassifier::Bounds UserShapeClassifier::Clip(const blob& stats) const {
  Bounds box;
  box.minX = std::max(stats.left, 0);
  box.maxX = std::min(stats.right, geometry_.width - 1);
  box.minY = std::max(stats.top, 0);
  box.maxY = std::min(stats.bottom, geometry_.height - 1);
  return box;
}

ShapeResult UserShapeClassifier::Classify(std::span<const int32_t> labels, int32_t value, const blob& stats,
                                          ShapeSearch* search) {
  CheckPlanes(labels, nullptr);
  ShapeResult result;
  ShapeSearch local;
  ShapeSearch& found = search ? *search : local;
  // Cleared first, so valid is false on each path that finds no person, even when the caller
  // reuses its search from an earlier frame. A failed test can still leave torso or neck boxes
  // filled in, so valid has to be checked before they are used.
  found = ShapeSearch();
  const Bounds box = Clip(stats);
  if (box.Empty()) return result;
  const Mask mask{labels, value, geometry_.width};
  if (PersonTest(mask, stats, box, found)) {
    found.valid = true;
    result.head = found.head;
    result.headFound = true;
  }
  return result;
}

ShapeResult UserShapeClassifier::ClassifyWithHands(const DepthPlanes& planes, std::span<const int32_t> labels,
                                                   int32_t value, const blob& stats, ShapeSearch* search) {
  CheckPlanes(labels, &planes);
  ShapeSearch local;
  // A search is needed even if the caller passes none, because SearchHands reads the torso and
  // head that Classify stores in it.
  ShapeSearch& found = search ? *search : local;
  ShapeResult result = Classify(labels, value, stats, &found);
  if (result.headFound) SearchHands(planes, Mask{labels, value, geometry_.width}, Clip(stats), found, result);
  return result;
}

// Looks for hands using an earlier successful search instead of repeating the person test. Fields
// of result for a hand that is not found are left as they were.
HandsFound UserShapeClassifier::FindHands(const DepthPlanes& planes, std::span<const int32_t> labels, int32_t value,
                                          const blob& stats, const ShapeSearch& search, ShapeResult& result) {
  CheckPlanes(labels, &planes);
  const Bounds box = Clip(stats);
  if (!search.valid || box.Empty()) return HandsFound::kNone;
  return SearchHands(planes, Mask{labels, value, geometry_.width}, box, search, result);
}

int UserShapeClassifier::RowRuns(std::span<const int32_t> labels, int32_t value, const blob& stats, int row,
                                 std::span<RowRun> runs) const {
  CheckPlanes(labels, nullptr);
  const Bounds box = Clip(stats);
  // A row outside the clipped box yields no runs rather than an error.
  if (box.Empty() || row < box.minY || row > box.maxY) return 0;
  return Runs(Mask{labels, value, geometry_.width}, box, row, runs);
}

bool UserShapeClassifier::PersonTest(const Mask& mask, const blob& stats, const Bounds& box, ShapeSearch& search) {
  const UE_Config& cfg = *geometry_.config;
  if (BlobDepth16(stats.meanDepth) <= 0) return false;  // no depth to measure the blob with
  // The size and depth tests come first because they need only the blob's totals, while the stages
  // after them read pixels.
  if (BlobMillimetres(box.maxX - box.minX, stats.meanDepth, geometry_.focalX) < cfg.person_min_width) return false;
  if (BlobMillimetres(box.maxY - box.minY, stats.meanDepth, geometry_.focalY) < cfg.person_min_height) return false;
  if (int(stats.maxDepth) - int(stats.minDepth) > cfg.person_max_depth_extent) return false;
  // Each stage needs the one before: the head top starts from the neck, and the head width needs
  // the column in which the top was found.
  if (!ScanShoulders(mask, stats, box, search)) return false;
  int headTopX = 0;
  if (!FindHeadTop(mask, box, search, headTopX)) return false;
  if (!FindHeadWidth(mask, box, search, headTopX)) return false;
  return !cfg.shape_ratio_test || ShapeRatios(mask, stats, box, search);
}

// Splits one row into runs of blob pixels, bridging short gaps. Returns how many were written,
// limited by both max_row_runs and the room in the span.
int UserShapeClassifier::Runs(const Mask& mask, const Bounds& box, int row, std::span<RowRun> runs) const {
  const int limit = int(std::min<int64_t>(geometry_.config->max_row_runs, int64_t(runs.size())));
  if (limit <= 0) return 0;
  int count = 0;
  bool inside = false;
  int budget = geometry_.config->run_gap;
  RowRun run;
  auto close = [&] {
    // endX is the last blob pixel, so the width is one less than the pixels spanned and a trailing
    // gap is not included: columns 10 to 19 give width 9 and centre 14.
    run.width = run.endX - run.startX;
    run.centerX = run.startX + run.width / 2;
    run.row = row;
    runs[count++] = run;
    inside = false;
  };
  for (int x = box.minX; x < box.maxX; ++x) {
    if (mask(x, row)) {
      if (!inside) {
        // No room for another run: the rest of the row is ignored and the runs so far are
        // returned.
        if (count == limit) return count;
        inside = true;
        run.startX = run.endX = x;
      } else {
        run.endX = x;
        budget = geometry_.config->run_gap;
      }
    } else if (inside) {
      // With run_gap 2, two missing pixels inside a run of several pixels are bridged and the
      // third closes it.
      if (budget <= 0) close();
      --budget;
    }
  }
  // A run that reaches the end of the scan has met no gap to close it.
  if (inside) close();
  return count;
}

// Walks up from a starting row, following one run per row. The torso top is where the run falls
// well below its average width, and the neck is a later row much narrower than the torso. Both
// must be found before the top of the box.
bool UserShapeClassifier::ScanShoulders(const Mask& mask, const blob& stats, const Bounds& box, ShapeSearch& search) {
  const UE_Config& cfg = *geometry_.config;
  std::vector<RowRun> runs(size_t(std::max(cfg.max_row_runs, 0)));
  // The shared generator is used when one is set, and each call that gets this far draws one
  // number from it. The same blob can therefore start from different rows, and the outcome depends
  // on the order of calls.
  LegacyRandom& random = random_ ? *random_ : ownRandom_;
  int row = box.maxY;
  switch (random.Next() % 3) {
    case kMeanY: row = stats.mean1; break;
    case kMaxY: row = box.maxY; break;
    // A quarter of the way up: rows 100 to 300 start at 250.
    default: row = box.maxY - (box.maxY - box.minY) / 4; break;
  }
  // The blob's mean row may lie outside the box once that is clipped to the picture.
  row = std::clamp(row, box.minY, box.maxY);
  // A step below 1 would never leave the row.
  int step = std::max(cfg.shoulder_scan_step, 1);
  // Until a run has been picked, the blob's mean column serves as the reference.
  int64_t refX = stats.mean0, refY = row;
  int64_t picks = 0, sumStart = 0, sumEnd = 0, sumCenter = 0, sumWidth = 0;
  int previousWidth = 0;
  bool shrank = false;
  bool torsoFound = false, neckFound = false;
  ExtremityBox& torso = search.torso;
  NeckBox& neck = search.neck;
  for (; row > box.minY && !(torsoFound && neckFound); row -= step) {
    const int count = Runs(mask, box, row, runs);
    int best = -1;
    int64_t bestScore = 0;
    for (int k = 0; k < count; ++k) {
      const RowRun& run = runs[size_t(k)];
      // Runs this narrow are ignored; a row with no other runs is skipped and leaves the averages
      // and the shrinking state alone.
      if (run.width <= cfg.run_min_width) continue;
      int64_t score = Square(run.centerX - refX) + Square(row - refY);
      // Adds the distance to the average centre, so the path does not wander off along an arm.
      // With the last centre at 100 and the average at 110, a run at 104 scores 16 + 36 = 52 and
      // one at 120 scores 400 + 100 = 500. The row terms are equal for all runs of a row and do
      // not affect the choice.
      if (picks > 0) score += Square(row - refY) + Square(run.centerX - sumCenter / picks);
      if (best < 0 || score < bestScore) {
        best = k;
        bestScore = score;
      }
    }
    if (best < 0) continue;
    const RowRun& pick = runs[size_t(best)];
    refX = pick.centerX;
    refY = row;
    ++picks;
    sumStart += pick.startX;
    sumEnd += pick.endX;
    sumCenter += pick.centerX;
    sumWidth += pick.width;
    if (!torsoFound) {
      const double meanWidth = double(sumWidth) / double(picks);
      // Needs narrowing twice: the previous pick was already narrower than the one before, and
      // this one is below the ratio of the average, which includes it. Widths 80, 80, 70, 50
      // average 70; with a ratio of 0.8 the limit is 56, so the fourth row is the torso top.
      if (shrank && pick.width < meanWidth * double(cfg.shoulder_width_ratio)) {
        torsoFound = true;
        torso.top = row;
        torso.bottom = box.maxY;
        // The sides lie halfway between this row's run and the average run, as this row has
        // already narrowed: a start of 40 with an average of 30 gives 35.
        torso.left = int32_t((pick.startX + sumStart / picks) / 2);
        torso.right = int32_t((pick.endX + sumEnd / picks) / 2);
        torso.width = torso.right - torso.left;
        torso.height = torso.bottom - torso.top;
        torso.centerX = int32_t((pick.centerX + sumCenter / picks) / 2);
        torso.centerY = torso.top + torso.height / 2;
        // From here on the rows are scanned at the neck's own step, starting with the move off
        // this row.
        step = std::max(cfg.neck_scan_step, 1);
      }
    } else if (!shrank && float(pick.width) < float(torso.width) * cfg.neck_width_ratio) {
      // Reached only on a row above the torso top, so neck.height is at least 1 and ShapeRatios
      // can divide by it. The previous pick must not have been narrower than the one before it.
      neckFound = true;
      neck.top = row;
      neck.bottom = torso.top;
      neck.left = pick.startX;
      neck.right = pick.endX;
      neck.torsoLeft = torso.left;
      neck.torsoRight = torso.right;
      neck.torsoWidth = torso.width;
      neck.width = pick.width;
      neck.height = torso.top - row;
      neck.centerX = pick.centerX;
      neck.centerY = neck.top + neck.height / 2;
    }
    // Updated after the tests, so they see whether the previous pick shrank, not this one.
    shrank = pick.width < previousWidth;
    previousWidth = pick.width;
  }
  return torsoFound && neckFound;
}

// Counts the unbroken blob pixels on both sides of x, without x itself, staying one column inside
// the box. For a blob over columns 5 to 9 and x = 7 the count is 4, with left 5 and right 9. If
// nothing adjoins, left and right stay at x.
UserShapeClassifier::Beside UserShapeClassifier::CountBeside(const Mask& mask, const Bounds& box, int x, int y) {
  Beside beside;
  beside.left = beside.right = x;
  for (int c = x - 1; c >= box.minX + 1 && mask(c, y); --c) {
    ++beside.count;
    beside.left = c;
  }
  for (int c = x + 1; c <= box.maxX - 1 && mask(c, y); ++c) {
    ++beside.count;
    beside.right = c;
  }
  return beside;
}

// Climbs from each neck column toward the top of the box, moving sideways where the blob leans,
// and keeps the highest blob row reached. headTopX is written only together with a better row, so
// it is valid whenever the result is true.
bool UserShapeClassifier::FindHeadTop(const Mask& mask, const Bounds& box, ShapeSearch& search, int& headTopX) const {
  const NeckBox& neck = search.neck;
  const int gap = geometry_.config->run_gap;
  // Inside state and gap budget carry over from column to column.
  bool inside = false;
  int budget = gap;
  int best = neck.top;
  auto offer = [&](int row, int column) {
    // The strict comparison keeps the first column that reached a given row.
    if (row < best) {
      best = row;
      headTopX = column;
    }
  };
  for (int start = neck.left; start < neck.right; ++start) {
    int column = start;
    int highest = neck.top;
    bool ended = false;
    for (int row = neck.top; row > box.minY; --row) {
      if (mask(column, row)) {
        inside = true;
        budget = gap;
        highest = row;
      } else if (inside) {
        if (budget < 2) inside = false;
        --budget;
      } else {
        offer(highest, column);
        // Follow the blob sideways when the column left it: continue at the middle of the run beside.
        const Beside beside = CountBeside(mask, box, column, row);
        // Fewer than three pixels beside the column count as the end of the blob, so thin edge
        // noise does not carry the climb on.
        if (beside.count < 3) {
          ended = true;
          break;
        }
        // A run that starts at column 40 with 10 pixels counted continues the climb at column 45.
        column = beside.left + beside.count / 2;
      }
    }
    // A climb that reached the top of the box while still in the blob has not offered its row yet.
    if (!ended && inside) offer(highest, column);
  }
  // Nothing above the neck row belongs to the blob, so there is no head.
  if (best >= neck.top) return false;
  ExtremityBox& head = search.head;
  head.top = best;
  head.bottom = neck.top;
  head.height = neck.top - best;
  head.centerY = head.top + head.height / 2;
  return true;
}

bool UserShapeClassifier::FindHeadWidth(const Mask& mask, const Bounds& box, ShapeSearch& search,
                                        int headTopX) const {
  ExtremityBox& head = search.head;
  Beside widest;
  // Only the middle half of the head is measured, away from the crown and the neck: top 100 and
  // height 40 give rows 110 to 129.
  for (int row = head.top + head.height / 4; row < head.bottom - head.height / 4; ++row) {
    const Beside beside = CountBeside(mask, box, headTopX, row);
    if (beside.count > widest.count) widest = beside;
  }
  // The head column has no blob neighbours in these rows, so no width can be given.
  if (widest.count <= 0) return false;
  head.width = widest.count;
  head.left = widest.left;
  head.right = widest.right;
  head.centerX = (head.left + head.right) / 2;
  return true;
}

// Checks sizes, proportions and fill of the three boxes and stops at the first failure. The pixel
// counts come after the comparisons that need only the boxes.
bool UserShapeClassifier::ShapeRatios(const Mask& mask, const blob& stats, const Bounds& box,
                                      const ShapeSearch& search) const {
  const UE_Config& cfg = *geometry_.config;
  const ExtremityBox& head = search.head;
  const ExtremityBox& torso = search.torso;
  const NeckBox& neck = search.neck;
  if (BlobMillimetres(head.width, stats.meanDepth, geometry_.focalX) < cfg.head_min_width) return false;
  if (BlobMillimetres(head.height, stats.meanDepth, geometry_.focalY) < cfg.head_min_height) return false;
  // Guards the divisions by torso width and height below.
  if (torso.width <= 0 || torso.height <= 0) return false;
  if (!AspectWithin(torso.width, torso.height, cfg.torso_max_aspect_difference)) return false;
  const float torsoWidth = float(torso.width);
  if (float(neck.height) / torsoWidth > cfg.neck_max_height_ratio) return false;
  if (!AspectWithin(head.width, head.height, cfg.head_max_aspect_difference)) return false;
  if (float(neck.height) / float(torso.height) > cfg.neck_to_torso_max_height) return false;
  if (float(head.width) / torsoWidth > cfg.head_to_torso_max_width) return false;
  if (float(neck.width) / torsoWidth > cfg.neck_to_torso_max_width) return false;
  // The neck's run has to lie between the torso's sides; the trapezoid below relies on this to
  // widen downward.
  if (neck.left < torso.left || neck.right > torso.right) return false;

  // Blob pixels in rows [top, bottom) and columns [left, right), kept inside the plane.
  auto countBlob = [&](int top, int bottom, int left, int right) {
    int64_t n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, geometry_.height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, geometry_.width); ++x) n += mask(x, y);
    return n;
  };
  const int64_t torsoPixels = countBlob(torso.top, torso.bottom, torso.left, torso.right);
  if (!ShareAtLeast(double(torsoPixels), double(torso.width) * torso.height, cfg.torso_min_fill)) return false;

  // The neck trapezoid widens from the neck's run at its top to the torso's columns at its bottom.
  const float rise = float(neck.top - neck.bottom);
  // rise is negative because rows grow downward. With neck rows 100 to 120, neck left 50 and torso
  // left 30, the slope is 20 / -20 = -1 and the base is 150, so the edge is column 50 at row 100
  // and would reach 30 at row 120.
  const float leftSlope = float(neck.left - torso.left) / rise;
  const float rightSlope = float(neck.right - torso.right) / rise;
  const int leftBase = int(float(neck.left) - leftSlope * float(neck.top));
  const int rightBase = int(float(neck.right) - rightSlope * float(neck.top));
  int64_t neckInside = 0, neckOutside = 0;
  for (int y = std::max(neck.top, box.minY); y < std::min(neck.bottom, box.maxY + 1); ++y) {
    const int leftEdge = int(leftSlope * float(y) + float(leftBase));
    const int rightEdge = int(rightSlope * float(y) + float(rightBase));
    for (int x = std::max(leftEdge, box.minX); x < std::min(rightEdge, box.maxX + 1); ++x) neckInside += mask(x, y);
    // On both sides of the trapezoid, out to the torso's columns, it is the pixels outside the
    // blob that count: the space above the shoulders should be empty.
    for (int x = std::max(torso.left, box.minX); x < std::min(leftEdge, box.maxX + 1); ++x)
      neckOutside += !mask(x, y);
    for (int x = std::max(rightEdge, box.minX); x < std::min(torso.right, box.maxX + 1); ++x)
      neckOutside += !mask(x, y);
  }
  // With neck height 20, neck width 20 and torso width 60 the trapezoid covers 800 of the 1200
  // pixels, leaving 400 beside it. A neck as wide as the torso leaves nothing, and the clearance
  // test then fails.
  const double trapezoid = double(neck.height) * double(neck.width + torso.width) / 2.0;
  if (!ShareAtLeast(double(neckInside), trapezoid, cfg.neck_min_fill)) return false;
  if (!ShareAtLeast(double(neckOutside), double(torso.width) * neck.height - trapezoid, cfg.neck_min_clear))
    return false;

  const int margin = cfg.head_margin;
  const int64_t headPixels = countBlob(head.top, head.bottom, head.left, head.right);
  const double headArea = double(head.width) * head.height;
  if (!ShareAtLeast(double(headPixels), headArea, cfg.head_min_fill)) return false;
  // The margin is added above and at the sides but not below, where the neck joins the head.
  const int windowTop = std::max(head.top - margin, 0);
  const int windowLeft = std::max(head.left - margin, 0);
  const int windowRight = std::min(head.right + margin, geometry_.width);
  const int64_t windowArea = int64_t(head.bottom - windowTop) * (windowRight - windowLeft);
  const int64_t windowBlob = countBlob(windowTop, head.bottom, windowLeft, windowRight);
  // Non-blob pixels of the window, less those inside the head box.
  const int64_t clear = windowArea - windowBlob - (int64_t(head.width) * head.height - headPixels);
  // A 40 by 40 head with margin 10 has a window of 60 by 50, or 3000 pixels. With 1200 blob pixels
  // in the window and 1100 in the head, clear is 3000 - 1200 - 500 = 1300 out of 1400 outside the
  // head, about 0.93.
  if (!ShareAtLeast(double(clear), double(windowArea) - headArea, cfg.head_margin_min_clear)) return false;

  if (!ShareAtLeast(double(headPixels), double(torsoPixels), cfg.head_to_torso_min_pixels)) return false;
  // Torso, neck and head together must account for enough of the whole blob, so one with much of
  // its area elsewhere is refused.
  return ShareAtLeast(double(torsoPixels + neckInside + headPixels), double(stats.pixelCount),
                      cfg.person_min_coverage);
}

HandsFound UserShapeClassifier::SearchHands(const DepthPlanes& planes, const Mask& mask, const Bounds& box,
                                            const ShapeSearch& search, ShapeResult& result) {
  // The ridge plane is built from the distance plane, and both are rewritten for this box before
  // any candidate is read.
  DistanceTransform(mask, box);
  MarkRidges(box);
  const int w = geometry_.width;
  auto ridge = [&](int x, int y) { return ridge_[size_t(y) * size_t(w) + size_t(x)] != 0; };
  // Where the ridge stops, vertically or horizontally: the tip of a limb.
  auto ridgeEnds = [&](int x, int y) {
    const bool above = ridge(x - 1, y - 1) || ridge(x, y - 1) || ridge(x + 1, y - 1);
    const bool below = ridge(x - 1, y + 1) || ridge(x, y + 1) || ridge(x + 1, y + 1);
    const bool right = ridge(x + 1, y - 1) || ridge(x + 1, y) || ridge(x + 1, y + 1);
    const bool left = ridge(x - 1, y - 1) || ridge(x - 1, y) || ridge(x - 1, y + 1);
    // A ridge running on in both vertical or both horizontal directions is the middle of a limb.
    // An isolated ridge pixel passes as an end.
    return (!above || !below) && (!right || !left);
  };
  const ExtremityBox& torso = search.torso;
  // The candidate farthest from the torso centre among columns [first, last].
  auto farthest = [&](int first, int last, int& bestX, int& bestY) {
    int64_t bestScore = -1;
    // The inset keeps the eight neighbours read by ridgeEnds within the part of the plane
    // MarkRidges has written.
    first = std::max(first, box.minX + 1);
    last = std::min(last, box.maxX - 2);
    for (int y = box.minY + 1; y <= box.maxY - 2; ++y)
      for (int x = first; x <= last; ++x) {
        if (!ridge(x, y) || !ridgeEnds(x, y) || search.InBody(x, y) || search.InHead(x, y)) continue;
        const int64_t score = Square(torso.centerX - x) + Square(torso.centerY - y);
        // On equal distance the first candidate in row order stays.
        if (score > bestScore) {
          bestScore = score;
          bestX = x;
          bestY = y;
        }
      }
    return bestScore >= 0;
  };
  int x = 0, y = 0;
  // The first hand is sought left of the torso centre in the picture and the second right of it,
  // so one limb tip cannot serve as both.
  if (farthest(box.minX + 1, torso.centerX - 2, x, y)) {
    result.firstHand = HandBox(planes, x, y);
    result.firstHandFound = true;
  }
  if (farthest(torso.centerX + 1, box.maxX - 2, x, y)) {
    result.secondHand = HandBox(planes, x, y);
    result.secondHandFound = true;
  }
  if (result.firstHandFound && result.secondHandFound) return HandsFound::kBoth;
  if (result.secondHandFound) return HandsFound::kSecond;
  if (result.firstHandFound) return HandsFound::kFirst;
  return HandsFound::kNone;
}

// Chessboard distance to the nearest non-blob pixel, the box's blob border held at 1. Two raster
// passes give the same planes as peeling the blob one layer per pass, in time independent of its
// thickness.
void UserShapeClassifier::DistanceTransform(const Mask& mask, const Bounds& box) {
  const size_t w = size_t(geometry_.width);
  auto at = [&](int x, int y) -> int32_t& { return distance_[size_t(y) * w + size_t(x)]; };
  const int x0 = box.minX + 1, x1 = box.maxX - 2, y0 = box.minY + 1, y1 = box.maxY - 2;
  for (int y = box.minY; y < box.maxY; ++y)
    for (int x = box.minX; x < box.maxX; ++x) {
      // Pixels on the rim of the scanned area are fixed at 1 or 0. This lets the passes read all
      // neighbours of an interior pixel without leaving the values set here.
      const bool interior = y >= y0 && y <= y1 && x >= x0 && x <= x1;
      at(x, y) = mask(x, y) ? (interior ? kFar : 1) : 0;
    }
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int32_t& d = at(x, y);
      // This pass carries distances from above and the left, and the next from below and the
      // right. Together they cover all eight neighbours; the second must run in reverse order to
      // pass its results on.
      if (d > 0) d = std::min({d, at(x - 1, y - 1) + 1, at(x, y - 1) + 1, at(x + 1, y - 1) + 1, at(x - 1, y) + 1});
    }
  for (int y = y1; y >= y0; --y)
    for (int x = x1; x >= x0; --x) {
      int32_t& d = at(x, y);
      if (d > 0) d = std::min({d, at(x + 1, y) + 1, at(x - 1, y + 1) + 1, at(x, y + 1) + 1, at(x + 1, y + 1) + 1});
    }
}

// Marks the pixels whose distance no neighbour exceeds, which form the centre line of a limb.
// Across a limb with distances 1 2 3 2 1 only the 3 is marked.
void UserShapeClassifier::MarkRidges(const Bounds& box) {
  const size_t w = size_t(geometry_.width);
  auto distance = [&](int x, int y) { return distance_[size_t(y) * w + size_t(x)]; };
  for (int y = box.minY; y < box.maxY; ++y)
    for (int x = box.minX; x < box.maxX; ++x) {
      int32_t mark = 0;
      const int32_t d = distance(x, y);
      if (y > box.minY && y < box.maxY - 1 && x > box.minX && x < box.maxX - 1 && d > 0) {
        mark = 1;
        for (int dy = -1; dy <= 1 && mark; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t n = distance(x + dx, y + dy);
            // A pixel touching the outside of the blob is refused too, so a limb two pixels thick
            // has no ridge at all.
            if (n <= 0 || n > d) {
              mark = 0;
              break;
            }
          }
      }
      // Unmarked pixels are written as 0 as well, which wipes the marks of an earlier call.
      ridge_[size_t(y) * w + size_t(x)] = mark;
    }
}

// Grows a box around a limb tip from the nearby pixels whose plane values are close to the tip's.
// Labels are not consulted, so near pixels outside the blob can widen it too.
ExtremityBox UserShapeClassifier::HandBox(const DepthPlanes& planes, int x0, int y0) const {
  const int r = geometry_.config->hand_region_radius;
  const size_t w = size_t(geometry_.width);
  const size_t origin = size_t(y0) * w + size_t(x0);
  const int ox = planes.x[origin], oy = planes.y[origin], oz = planes.depth[origin];
  ExtremityBox hand;
  // Starting from the tip keeps the box valid if no pixel qualifies; width and height are then 0.
  hand.left = hand.right = x0;
  hand.top = hand.bottom = y0;
  // The window is half-open and clipped to the picture: radius 20 covers 20 columns left of the
  // tip and 19 to the right.
  for (int y = std::max(y0 - r, 0); y < std::min(y0 + r, geometry_.height); ++y)
    for (int x = std::max(x0 - r, 0); x < std::min(x0 + r, geometry_.width); ++x) {
      const size_t i = size_t(y) * w + size_t(x);
      // Depth differences weigh a tenth as much as the other two, and the integer division drops
      // anything under 10: a difference of 300 counts as 30, and one of 9 as 0.
      const int64_t dx = planes.x[i] - ox, dy = planes.y[i] - oy, dz = (planes.depth[i] - oz) / 10;
      // Saturated at the 16-bit limit instead of wrapping, so a far pixel cannot look near.
      const float root = std::sqrt(float(dx * dx + dy * dy + dz * dz));
      const int distance = int(std::min(root, float(INT16_MAX)));
      if (distance >= geometry_.config->hand_region_max_distance) continue;
      hand.left = std::min(hand.left, x);
      hand.right = std::max(hand.right, x);
      hand.top = std::min(hand.top, y);
      hand.bottom = std::max(hand.bottom, y);
    }
  hand.width = hand.right - hand.left;
  hand.height = hand.bottom - hand.top;
  hand.centerX = hand.left + hand.width / 2;
  hand.centerY = hand.top + hand.height / 2;
  return hand;
}
