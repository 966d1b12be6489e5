// DepthPreprocess: turns a depth frame's planes into the processed depth (int16 mm, colour
// geometry) and the label image (int32: 3 candidate, 0 far background, -1 no depth). The base
// serves the typical camera family; each other family derives from it.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "modules/FastConnectedComponent.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"

class DepthPreprocess {
 public:
  // Reads the keys, then takes the sizes and colour focal length x of the set-up record. The
  // depth size must be at least the colour (processing) size: std::invalid_argument otherwise.
  DepthPreprocess(const vmo::SetupInfo& setup, const ParamMap& params);
  virtual ~DepthPreprocess();

  DepthPreprocess(const DepthPreprocess&) = delete;
  DepthPreprocess& operator=(const DepthPreprocess&) = delete;

  // Reads the keys in order; a failing key stops it, the keys before keep their new values.
  void ReadParams(const ParamMap& params);

  // Planes 1-5 are read, 6-10 written (the owners allocate 6-8; labels is re-created at the
  // processed depth's size when it differs). A plane whose type or size does not fit is refused
  // with std::invalid_argument before any pixel is read or written. Returns 0.
  virtual int Process(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
                      const cv::Mat& secondColour, cv::Mat& rangeDepth, cv::Mat& alignedDepth,
                      cv::Mat& alignedInfrared, cv::Mat& processedDepth, cv::Mat& labels, bool hasInfrared,
                      bool hasSecondColour);

  // Depth in [min_depth, max_depth] written at its colour position through the UV map, the
  // nearest depth winning; `out` (int16, allocated) is first set to the invalid depth.
  virtual void WarpDepth(const cv::Mat& depth, const cv::Mat& uvMap, cv::Mat& out);

  // The steps the families reuse. Each checks the types and sizes of its planes first.
  // As WarpDepth, with the infrared of every written depth pixel carried to the same target.
  void WarpDepthAndIR(const cv::Mat& depth, const cv::Mat& uvMap, const cv::Mat& infrared, cv::Mat& alignedDepth,
                      cv::Mat& alignedInfrared);
  // Near islands of positive depth smaller than small_cc_depth_size_threshold become invalid.
  void FilterDepth(cv::Mat& depth);
  // Fills the horizontal shadow beside near objects, row by row.
  void FillShadow(cv::Mat& depth);
  void LabelDepth(const cv::Mat& depth, cv::Mat& labels);

 protected:
  // Checks every plane the warp-or-copy step reads or writes (`warp`: through the UV map) and
  // returns whether infrared is carried along.
  bool CheckAlignPlanes(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap,
                        const cv::Mat& alignedDepth, const cv::Mat& alignedInfrared, bool hasInfrared,
                        bool warp) const;
  // align_depth: WarpDepthAndIR with infrared, else the virtual WarpDepth; otherwise CopyOrResize.
  void WarpOrCopy(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, cv::Mat& alignedDepth,
                  cv::Mat& alignedInfrared, bool useInfrared);
  // Exact copies when depth has the aligned depth's size, else nearest-neighbour resizes to the
  // targets' sizes.
  void CopyOrResize(const cv::Mat& depth, const cv::Mat& infrared, bool useInfrared, cv::Mat& alignedDepth,
                    cv::Mat& alignedInfrared);

  bool alignDepth_ = true;
  int32_t depthWidth_ = 0;
  int32_t depthHeight_ = 0;
  int32_t colourWidth_ = 0;
  int32_t colourHeight_ = 0;
  float colourFx_ = 0.0f;
  FastConnectedComponent components_;
  cv::Mat componentLabels_;
  cv::Mat positiveDepth_;
  int16_t invalidDepth_ = 0;
  int16_t maxDepth_ = 0;
  int16_t minDepth_ = 0;
  int16_t farDepth_ = 0;
  float warpingScale_ = 1.0f;
  float warpingShift_ = 0.0f;
  int32_t useFillShadow_ = 0;
  int32_t minShadowDepthDistance_ = 0;
  int32_t maxShadowLengthInMm_ = 0;
  bool fillShadowExceedPredicted_ = false;
  int32_t minShadowDepth_ = 0;
  bool minShadowDepthCheckLr_ = false;
  int32_t maxShadowLength_ = 0;
  int32_t leftShadowScale_ = 0;
  int32_t rightShadowScale_ = 0;
  int32_t leftShadowOffset_ = 0;
  int32_t rightShadowOffset_ = 0;
  int32_t fillFgSize_ = 0;
  int32_t smallCcThreshold_ = 0;
  bool enableDepthGenerator_ = false;
  bool enableStereo_ = false;

  // The warp itself, with UV coordinates taken as u x scale + shift; planes already checked.
  void WarpInto(const cv::Mat& depth, const cv::Mat& uvMap, const cv::Mat* infrared, cv::Mat& alignedDepth,
                cv::Mat* alignedInfrared, float scale, float shift);
};
