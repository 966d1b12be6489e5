// EdgeHistory2: per-pixel memory of background edge contrast, turned into divider planes that
// weaken the graph-cut edge weights where the current contrast matches a known background edge.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "ue/ParamMap.h"
#include "utils/het_mem.h"

// All planes are height x width and addressed row by row, so views of larger images work. The
// gating plane (SetInput) is a one-channel float plane: negative in the background, positive in
// the foreground, its magnitude the distance to the region boundary in pixels. Input of another
// size or type is refused (logged once): the dividers are 1 and the history is not touched.
class EdgeHistory2 {
 public:
  // Reads "height", "width", "edge_history_edge_confidence", "edge_history_edge_difference",
  // "edge_history_min_confidence", "edge_history_kappa_edge", "edge_history_beta_edge",
  // "fg_erode" and "bg_erode". Malformed text throws boost::bad_lexical_cast; a negative width or
  // height throws std::invalid_argument naming the key.
  explicit EdgeHistory2(const ParamMap& params);
  EdgeHistory2(int width, int height, int edgeDifference, int fgErode, int bgErode,
               float edgeConfidence, float minConfidence, float kappaEdge, float betaEdge);
  EdgeHistory2(const EdgeHistory2&) = delete;
  EdgeHistory2& operator=(const EdgeHistory2&) = delete;
  virtual ~EdgeHistory2();

  // Forgets every edge: entries invalid, confidences 0, dividers 1.
  void Reset();
  // Shares the caller's gating plane; later writes into it are seen.
  void SetInput(const vmo::HetMem& plane);
  // leftDifference/upDifference: float planes with each pixel's current colour difference to its
  // left neighbour and to the pixel above. Writes leftDivider and upDivider.
  void ComputeDivider(const cv::Mat& leftDifference, const cv::Mat& upDifference);
  // Learns from an 8-bit BGR image: background edges are remembered, edges that also appear
  // inside the person lose confidence.
  void Update(const cv::Mat& colour);

  // The four-wide path is chosen when the build targets SSE2 or NEON; off selects the scalar path
  // (tests and benchmarks compare the two).
  static bool VectorPathAvailable();
  void SetUseSimd(bool on);
  bool UseSimd() const { return useSimd_; }

  const cv::Mat& LeftHistory() const { return leftHistory_; }
  const cv::Mat& UpHistory() const { return upHistory_; }
  const cv::Mat& LeftConfidence() const { return leftConfidence_; }
  const cv::Mat& UpConfidence() const { return upConfidence_; }
  const cv::Mat& LeftValid() const { return leftValid_; }
  const cv::Mat& UpValid() const { return upValid_; }
  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }

  // Read by the owning edge module after ComputeDivider: in (0, 1], 1 where nothing is known.
  cv::Mat leftDivider;
  cv::Mat upDivider;

 private:
  void CreatePlanes();
  bool GatingUsable(const char* operation);
  bool PlaneUsable(const cv::Mat& plane, int type, const char* what, const char* operation);
  void LogRefusal(const char* operation, const char* reason);
  void DividerRows(const cv::Mat& leftDifference, const cv::Mat& upDifference, int row0, int row1);

  bool useSimd_ = false;
  cv::Mat leftHistory_, upHistory_;
  cv::Mat leftConfidence_, upConfidence_;
  cv::Mat leftValid_, upValid_;
  int edgeDifference_ = 30;
  float edgeConfidence_ = 0.05f;
  float minConfidence_ = 0.25f;
  float kappaEdge_ = 0.5f;
  float betaEdge_ = 0.05f;
  int bgErode_ = 5;
  int fgErode_ = 1;
  int64_t width_ = 0;
  int64_t height_ = 0;
  vmo::HetMem input_;
  bool refusalLogged_ = false;
};
