// UserShapeClassifier: decides whether a depth blob is a person seen from the front (head on a
// neck on a wider torso) and finds the person's two hands.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "legacy/DepthGeometry.h"
#include "legacy/LegacyRandom.h"
#include "users/LegacyUserInfo.h"

struct DepthPlanes;

// The neck as the shoulder scan recognised it, with copies of the torso's columns.
struct NeckBox {
  int32_t top = 0;     // the row at which the neck was recognised
  int32_t bottom = 0;  // the torso top
  int32_t right = 0;
  int32_t left = 0;
  int32_t torsoRight = 0;
  int32_t torsoLeft = 0;
  int32_t centerX = 0;
  int32_t centerY = 0;
  int32_t width = 0;
  int32_t torsoWidth = 0;
  int32_t height = 0;
};

// The geometry found on the way through the person test; valid when the test passed.
struct ShapeSearch {
  ExtremityBox head;
  NeckBox neck;
  ExtremityBox torso;  // top is the shoulder row, bottom the blob's maximum y
  bool valid = false;

  // Columns torso left to torso right, rows neck top to torso bottom, all inclusive.
  bool InBody(int x, int y) const {
    return x >= torso.left && x <= torso.right && y >= neck.top && y <= torso.bottom;
  }
  // Columns head left to head right, rows head top to head bottom, all inclusive.
  bool InHead(int x, int y) const { return x >= head.left && x <= head.right && y >= head.top && y <= head.bottom; }
};

// Outcome of a classification: head found means the blob passed the person test. The first hand
// is the one left of the torso centre in the image, the second the one right of it.
struct ShapeResult {
  ExtremityBox head;
  ExtremityBox firstHand;
  ExtremityBox secondHand;
  bool headFound = false;
  bool firstHandFound = false;
  bool secondHandFound = false;
};

// Which hands the hand search found. Not the raised-hand numbering: here the first hand is 1.
enum class HandsFound : int32_t { kNone = 0, kFirst = 1, kSecond = 2, kBoth = 3 };

// A run of blob pixels on one row; width = end x - start x.
struct RowRun {
  int32_t startX = 0;
  int32_t endX = 0;
  int32_t centerX = 0;
  int32_t row = 0;
  int32_t width = 0;
};

// Not re-entrant: the work planes are shared by every call.
class UserShapeClassifier {
public:
  // Where the shoulder scan starts, by the draw modulo 3.
  enum StartRow : uint32_t { kMeanY = 0, kMaxY = 1, kUpperQuarter = 2 };

  // config is not owned. Throws std::invalid_argument for no record, a bad size or a focal
  // length that is not positive.
  void Init(int width, int height, const UE_Config* config, float focalX, float focalY);
  void Release();
  // The generator the start rows are drawn from, not owned; none gives the classifier's own,
  // seeded with 0.
  void SetRandom(LegacyRandom* random) { random_ = random; }

  // labels: width x height, the blob's pixels carry value; stats give its box and means. A box
  // reaching out of the plane is clipped to it. Throws std::invalid_argument for a plane of
  // another size, before anything is written.
  ShapeResult Classify(std::span<const int32_t> labels, int32_t value, const blob& stats, ShapeSearch* search);
  // Classify, and when the blob is a person, the hand search. Each depth plane must be width x
  // height too.
  ShapeResult ClassifyWithHands(const DepthPlanes& planes, std::span<const int32_t> labels, int32_t value,
                                const blob& stats, ShapeSearch* search);

  // Runs of blob pixels on a row of the blob's box, at most max_row_runs and runs.size(); their
  // number.
  int RowRuns(std::span<const int32_t> labels, int32_t value, const blob& stats, int row,
              std::span<RowRun> runs) const;
  // Hands of a person whose geometry is in search (a valid record); found hands get their boxes
  // and flags in result.
  HandsFound FindHands(const DepthPlanes& planes, std::span<const int32_t> labels, int32_t value, const blob& stats,
                       const ShapeSearch& search, ShapeResult& result);

  // The chessboard distance of the last hand search, valid inside the blob's box.
  std::span<const int32_t> DistancePlane() const { return distance_; }

private:
  // The blob's box clipped to the plane, bounds included.
  struct Bounds {
    int minX = 0;
    int maxX = -1;
    int minY = 0;
    int maxY = -1;
    bool Empty() const { return minX > maxX || minY > maxY; }
  };
  // A row of the label plane compared against the blob's value.
  struct Mask {
    std::span<const int32_t> labels;
    int32_t value;
    int width;
    bool operator()(int x, int y) const { return labels[size_t(y) * size_t(width) + size_t(x)] == value; }
  };
  // Blob pixels next to column x on row y, each side stopping at its first outside pixel.
  struct Beside {
    int count = 0;
    int left = 0;   // leftmost counted column, x when none on the left
    int right = 0;  // rightmost counted column, x when none on the right
  };

  void CheckPlanes(std::span<const int32_t> labels, const DepthPlanes* planes) const;
  Bounds Clip(const blob& stats) const;
  bool PersonTest(const Mask& mask, const blob& stats, const Bounds& box, ShapeSearch& search);
  bool ScanShoulders(const Mask& mask, const blob& stats, const Bounds& box, ShapeSearch& search);
  int Runs(const Mask& mask, const Bounds& box, int row, std::span<RowRun> runs) const;
  bool FindHeadTop(const Mask& mask, const Bounds& box, ShapeSearch& search, int& headTopX) const;
  bool FindHeadWidth(const Mask& mask, const Bounds& box, ShapeSearch& search, int headTopX) const;
  bool ShapeRatios(const Mask& mask, const blob& stats, const Bounds& box, const ShapeSearch& search) const;
  static Beside CountBeside(const Mask& mask, const Bounds& box, int x, int y);
  HandsFound SearchHands(const DepthPlanes& planes, const Mask& mask, const Bounds& box, const ShapeSearch& search,
                         ShapeResult& result);
  void DistanceTransform(const Mask& mask, const Bounds& box);
  void MarkRidges(const Bounds& box);
  ExtremityBox HandBox(const DepthPlanes& planes, int x0, int y0) const;

  std::vector<int32_t> distance_;
  std::vector<int32_t> ridge_;
  DepthGeometry geometry_;
  LegacyRandom ownRandom_{0};
  LegacyRandom* random_ = nullptr;
};
