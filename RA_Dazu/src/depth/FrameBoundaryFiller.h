// FrameBoundaryFiller: mask corrections at the frame's borders and below the first user: the
// bottom band under each user's widest label run becomes foreground, edge strips whose colour
// matches the user beside them leave the background, and colours learnt from the user's lowest
// rows become foreground below the user.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

#include "modules/BgrHistogram.h"
#include "ue/ParamMap.h"
#include "users/UserInformation.h"

class FrameBoundaryFiller {
 public:
  enum class Side { Left, Right };

  // Construction values until ReadParams runs.
  FrameBoundaryFiller(float fx, float fy);
  // As above, then ReadParams(params).
  FrameBoundaryFiller(float fx, float fy, const ParamMap& params);

  // Reads the nine fill keys (the readers' exceptions; std::invalid_argument for a sample count
  // below 1, which the strip's colour mean divides by), then clears the histogram.
  void ReadParams(const ParamMap& params);

  // Colour CV_8UC3, labels CV_32SC1, masks CV_8UC1, all of one size (std::invalid_argument
  // otherwise, before anything is written). A band as high as the image or higher does nothing.
  void FillBottomForeground(const cv::Mat& colour, const cv::Mat& labels, const std::vector<vmo::userInfo>& users,
                            int bandHeight, cv::Mat& foreground, cv::Mat& background) const;
  void FillLeftUncertain(const cv::Mat& colour, int stripWidth, const cv::Mat& foreground, cv::Mat& background,
                         int firstRow) const;
  void FillRightUncertain(const cv::Mat& colour, int stripWidth, const cv::Mat& foreground, cv::Mat& background,
                          int firstRow) const;
  // Per row from firstRow, the strip pixels between the edge and the first foreground pixel leave
  // the background while their colour differs from the sampled user colour by less than the
  // threshold. A row whose samples would leave the row is skipped; sampleCount below 1 throws
  // std::invalid_argument.
  static void FillStripUncertain(const cv::Mat& colour, const cv::Mat& foreground, cv::Mat& background,
                                 int stripWidth, Side side, int firstRow, int sampleCount, int sampleOffset,
                                 int colourThreshold);
  // Learns the colours of the first user's lowest rows and makes the known colours below the user
  // foreground and possible foreground; every fill pixel not already foreground leaves the
  // background. Same size and type rules as above.
  void FillUserBottom(const cv::Mat& colour, const std::vector<vmo::userInfo>& users, cv::Mat& foreground,
                      cv::Mat& possibleForeground, cv::Mat& background);

  const BgrHistogram& Histogram() const { return histogram_; }

 private:
  float fx_;
  float fy_;
  BgrHistogram histogram_;
  bool stripReleaseBesideBand_ = false;  // enable_fill_fg_bottom_uc_padding
  int bottomMinWidthMm_ = 300;           // fill_fg_bottom_width_in_mm
  int segmentGapBudget_ = 4;             // fill_fg_bottom_segment_max_gap
  int depthGapCost_ = 1;                 // fill_fg_bottom_segment_depth_gap_delta
  int colourGapCost_ = 0;                // fill_fg_bottom_segment_color_gap_delta
  int segmentColourDiff_ = 30;           // fill_fg_bottom_segment_color_diff
  int sampleCount_ = 5;                  // fill_uc_color_sample_number
  int sampleOffset_ = 0;                 // fill_uc_color_sample_offset
  int stripColourThreshold_ = 150;       // fill_uc_color_diff_thres
};
