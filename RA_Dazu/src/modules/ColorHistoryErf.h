// ColorHistoryErf: per pixel, a running Gaussian of the background colour seen there; adds the log
// ratio of the uniform colour density to the colour's probability under that Gaussian, so colours
// the history explains lean to the background and new colours to the person. Optionally keeps
// the history registered to a reference view through the video stabiliser. Variants say how the
// history is learnt.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "modules/ColorTransform.h"
#include "modules/NodeWeightParallelModule.h"
#include "modules/RowLoop.h"
#include "utils/race_handover.h"

class ColorHistoryErf : public NodeWeightParallelModule {
public:
  // What the module needs of the video stabiliser; tests stand in for it.
  class Stabilizer {
  public:
    virtual ~Stabilizer() = default;
    // 1 reference set, 2 too few points, 4 aligned, 8 not aligned.
    virtual int Process(const cv::Mat& image, const cv::Mat& mask) = 0;
    // 2 x 3, current frame onto the reference (cv::warpAffine without the inverse flag); valid
    // after Process answered 4.
    virtual const cv::Mat& Transform() const = 0;
  };

  // Stabiliser results.
  static constexpr int kStatusReference = 1;
  static constexpr int kStatusNoReference = 2;
  static constexpr int kStatusAligned = 4;
  static constexpr int kStatusNotAligned = 8;
  // Observations a pixel needs before it gets a weight: more than this.
  static constexpr uint32_t kMinCount = 10;

  // The module is named `name` + "Node". Reads "gamma", "finger_gamma", "update_rate",
  // "update_interval", "extra_variance_a", "extra_variance_b", "extra_variance_c", "bg_erode",
  // "fg_erode", "count_max_confidence", "skip_fg_weight", "skip_fg_weight_thres",
  // "enable_video_stabilization", "video_stabilization_no_user_checking" in that order.
  // Malformed text throws the reader's boost::bad_lexical_cast; an update_interval below 1 or a
  // count_max_confidence not above 0 throws std::invalid_argument naming the key.
  ColorHistoryErf(const std::string& name, const ParamMap& params, ColorTransform transform);
  ~ColorHistoryErf() override;

  // Every update_interval-th call learns from the frame (UpdateHistory).
  void update(const vmo::Frame& frame) override;
  // Deep copies of the history into the frame's module images: "count", "mean", "var".
  void DumpState(vmo::Frame& frame) override;
  // "SkipFgWeight" (0 / 1) and "SkipFgWeightThreshold"; other names are ignored (-1 on reading).
  void SetInternalFlag(const std::string& flag, int value) override;
  int GetInternalFlag(const std::string& flag) override;

  // Sizes the history to the colour plane (clearing the counts when it changes) and aligns the
  // frame when stabilising. Throws std::invalid_argument when the colour, region, signed and
  // auxiliary region planes do not match the node-weight plane.
  void SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  // Warps weights computed in reference coordinates back and adds them.
  void FinishParallel(const vmo::Frame& frame, vmo::HetMem& weights) override;
  void AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) override;

  // Learns from a frame whose extraction is complete; the variant's rule.
  virtual void UpdateHistory(const vmo::Frame& frame) = 0;

  // Header copies of the history images (no pixel copy).
  void GetHistory(cv::Mat& count, cv::Mat& mean, cv::Mat& variance) const;
  // Replaces the stabiliser (tests); a null one is refused with std::invalid_argument.
  void SetStabilizer(std::unique_ptr<Stabilizer> stabilizer);
  int StabilizerStatus() const { return status_; }
  const cv::Mat& StabilizerTransform() const { return transform_; }
  ColorTransform Transform() const { return transform; }

  float update_rate;
  int update_interval;
  float extra_variance_a;
  float extra_variance_b;
  float extra_variance_c;
  float bg_erode;
  float fg_erode;
  float finger_gamma;
  float count_max_confidence;
  bool skip_fg_weight;
  int skip_fg_weight_thres;
  bool enable_video_stabilization;
  bool video_stabilization_no_user_checking;

protected:
  // The frame's inputs, or their aligned copies while the stabiliser status is 4.
  virtual const cv::Mat& ColorInput(const vmo::Frame& frame) const;
  virtual const cv::Mat& SignedRegionInput(const vmo::Frame& frame) const;
  virtual const cv::Mat& RegionInput(const vmo::Frame& frame) const;
  virtual cv::Mat& WeightOutput(vmo::HetMem& weights);
  virtual bool CanAddWeights() const;
  virtual bool CanUpdateHistory() const;
  virtual void ResetCounts();
  // Asked before a foreground (positive) or background (negative) weight is added.
  virtual bool AcceptForegroundWeight(int row, int column, uint32_t colour) const;
  virtual bool AcceptBackgroundWeight(int row, int column, uint32_t colour) const;

  // Sets every byte of the image to 0; unlike setTo, it never allocates.
  static void ZeroFill(cv::Mat& image);
  // True when the history images exist at `size`.
  bool HistoryFits(cv::Size size) const;
  // The background update of one pixel with its transformed colour `t`.
  void LearnBackground(const cv::Vec3f& t, cv::Vec3f& mean, cv::Vec3f& variance, uint32_t& count) const;
  // True when a pixel with an observed history explains `t` ten times better than chance.
  static bool MatchesHistory(const cv::Vec3f& t, const cv::Vec3f& mean, const cv::Vec3f& variance);
  // Calls `row`(y) for every history row: on TBB workers unless serial; rows touch only their own
  // pixels. A template, so the per-frame call does not allocate.
  template <typename RowFn>
  void RunHistoryRows(const RowFn& row) {
    int handOver = 0;
    HANDOVER_RELEASE(&handOver);
    RunWeightRows(serial, count_.rows, [&](const Rows& rows) {
      HANDOVER_ACQUIRE(&handOver);
      for (size_t r = rows.begin(); r < rows.end(); ++r) row(static_cast<int>(r));
      HANDOVER_RELEASE(&handOver);
    });
    HANDOVER_ACQUIRE(&handOver);
  }
  // Background update where -signed > bg_erode, count halved where signed > fg_erode and the
  // colour matches; rows on TBB workers unless serial. Images of the history's size.
  void LearnFromSignedRegion(const cv::Mat& colour, const cv::Mat& signedRegion);

  static uint32_t* Counts(cv::Mat& count, int row) { return reinterpret_cast<uint32_t*>(count.ptr<int32_t>(row)); }

  ColorTransform transform;
  cv::Mat mean_;      // CV_32FC3
  cv::Mat variance_;  // CV_32FC3
  cv::Mat count_;     // CV_32SC1, read as unsigned

private:
  void CheckPlanes(const vmo::Frame& frame, const vmo::HetMem& weights) const;
  void StabilizeFrame(const vmo::Frame& frame);

  float inverseConfidence_;
  float keepRate_;
  int64_t updateCount_ = 0;
  std::unique_ptr<Stabilizer> stabilizer_;
  int status_ = 0;
  int retry_ = 0;
  cv::Mat transform_;
  cv::Mat inverse_;
  cv::Mat stabilizerMask_;
  cv::Mat alignedColor_;
  cv::Mat alignedSignedRegion_;
  cv::Mat alignedRegion_;
  cv::Mat accumulator_;
  cv::Mat warpedBack_;
};
