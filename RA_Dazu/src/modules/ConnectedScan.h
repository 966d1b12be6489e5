// ConnectedScan: the scan order and union-find of the connected-component labellers.
//
// Every labeller visits pixel (0, 0), the rest of row 0, the rest of column 0, then rows 1.. from
// column 1, and joins a pixel to its left and upper neighbours only (4-connectivity). Records are
// indexed by provisional id, handed out in scan order; a record is a root when it is its own
// parent, and a parent always has a smaller id than its child, so the root of a set is its
// smallest id. No path compression happens during a scan.
#pragma once

#include <cstdint>
#include <utility>

#include <opencv2/core/mat.hpp>

namespace connected_scan {

// Follows parent links to the root.
template <typename Record>
inline int32_t FindRoot(const Record* records, int32_t id) {
  while (records[id].parent != id) id = records[id].parent;
  return id;
}

// Unites the sets of two roots: the smaller id becomes the parent of the other and
// merge(kept, removed) moves the removed root's payload over. Returns the surviving root.
template <typename Record, typename Merge>
inline int32_t UniteRoots(Record* records, int32_t a, int32_t b, Merge&& merge) {
  if (a == b) return a;
  if (b < a) std::swap(a, b);
  records[b].parent = a;
  merge(records[a], records[b]);
  return a;
}

// The root a pixel joins: that of the left neighbour's id when joinLeft, that of the upper
// neighbour's id when joinUp, the two united through unite(rootA, rootB) when they differ; -1
// when it joins neither.
template <typename Record, typename Unite>
inline int32_t JoinNeighbours(const Record* records, bool joinLeft, int32_t leftId, bool joinUp, int32_t upId,
                              Unite&& unite) {
  int32_t root = joinLeft ? FindRoot(records, leftId) : -1;
  if (joinUp) {
    const int32_t up = FindRoot(records, upId);
    if (root < 0) {
      root = up;
    } else if (root != up) {
      root = unite(root, up);
    }
  }
  return root;
}

// Visits every pixel once in the shared order. row(y) is called before the pixels of row y are
// visited; visit(x, hasLeft, hasUp) then handles pixel (y, x).
template <typename Row, typename Visit>
inline void Scan(int rows, int cols, Row&& row, Visit&& visit) {
  if (rows <= 0 || cols <= 0) return;
  row(0);
  for (int x = 0; x < cols; ++x) visit(x, x > 0, false);
  for (int y = 1; y < rows; ++y) {
    row(y);
    visit(0, false, true);
  }
  for (int y = 1; y < rows; ++y) {
    row(y);
    for (int x = 1; x < cols; ++x) visit(x, true, true);
  }
}

// Points every record below count at its root. Parents have smaller ids, so visiting ids in
// increasing order finds each parent already pointing at its root.
template <typename Record>
inline void PointAtRoots(Record* records, int32_t count) {
  for (int32_t id = 0; id < count; ++id) records[id].parent = records[records[id].parent].parent;
}

// Readers of the optional 16-bit plane whose values enter a blob's fourth sum: NoValues gives -1
// for every pixel, PlaneValues<T> reads row y of the plane.
struct NoValues {
  void Row(const cv::Mat&, int) {}
  int32_t operator[](int) const { return -1; }
};

template <typename T>
struct PlaneValues {
  const T* row = nullptr;
  void Row(const cv::Mat& m, int y) { row = m.ptr<T>(y); }
  int32_t operator[](int x) const { return row[x]; }
};

}  // namespace connected_scan
