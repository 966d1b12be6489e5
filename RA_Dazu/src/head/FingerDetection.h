// FingerDetection: thin parts of the user's mask that look like fingers (skin coloured, finger
// sized, in a group of at least two alike), the finger map the region preparation keeps in the
// foreground, and the webbing between skin-coloured fingers.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "head/HandSkinExtractor.h"
#include "modules/FastConnectedComponent.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/TrackingRecords.h"
#include "users/UserInformation.h"

class FingerDetection {
 public:
  // One thin candidate object.
  struct ThinObjData {
    cv::RotatedRect rect;  // width along the main axis, height the thickness, angle in degrees
    float depth = -1.0f;   // mean depth in mm once measured
    cv::Vec3f colour{-1.0f, -1.0f, -1.0f};  // mean B, G, R once measured
    // False when the candidate had no pixel to measure: it then matches nothing.
    bool depthMeasured = false;
    bool colourMeasured = false;
  };
  using Groups = std::vector<std::vector<int>>;
  using DistanceFunction = std::function<float(const ThinObjData&, const ThinObjData&)>;

  // Reads the finger keys (the readers' exceptions pass; std::invalid_argument for a set-up size
  // or a pixel kernel side below 1) and builds the hand-skin extractor.
  FingerDetection(const vmo::SetupInfo& setup, const ParamMap& params);
  ~FingerDetection();
  FingerDetection(const FingerDetection&) = delete;
  FingerDetection& operator=(const FingerDetection&) = delete;

  // A kernel of ones sized in mm at the given distance; at a distance of 0 or less the pixel
  // kernel. No side is below 1 or wider than the image makes useful.
  cv::Mat MakeMmKernel(int distance) const;

  // thinParts = the mask pixels an opening with the finger kernel removes, eroded once more;
  // with the infrared filter and flag on, former finger pixels of low confidence are dropped.
  // mask CV_8UC1 and (when read) confidence CV_16SC1 of the set-up size.
  void FindThinParts(const cv::Mat& mask, const cv::Mat& confidence, int userDepth, cv::Mat& thinParts, bool ir);

  // With exactly one user: the hand-skin map into skin and the gaps a closing with the finger
  // kernel fills in it ORed into unclear; true. Otherwise false, skin and unclear untouched.
  bool FindSkinFingers(const cv::Mat& colour, const cv::Mat& mask, const DepthBox& head,
                       const std::vector<vmo::userInfo>& users, int userDepth, cv::Mat& skin, cv::Mat& unclear);

  // Finds fingers among the thin parts and writes fingerOut (CV_32FC1, 255 at finger pixels);
  // thin is limited to skin and fingers, unclear and possible may gain (infrared filter) or lose
  // (mode 1) pixels. All planes of the set-up size: mask, thin, unclear, possible CV_8UC1, colour
  // CV_8UC3, depth CV_16SC1; possibleFg CV_8UC1 in mode 1 and confidence CV_16SC1 with the
  // infrared filter on; std::invalid_argument before anything is written otherwise.
  void DetectFingers(const cv::Mat& mask, const cv::Mat& depth, const cv::Mat& confidence, const cv::Mat& colour,
                     const DepthBox& head, const cv::Mat& possibleFg, cv::Mat& thin, cv::Mat& fingerOut,
                     cv::Mat& skin, cv::Mat& unclear, cv::Mat& possible, const std::vector<vmo::userInfo>& users,
                     bool ir, bool mode);

  // Draws the candidates into the finger map, measures each one's colour and depth once, and
  // clusters them with MatchThinObjects under threshold 0.
  Groups GroupFingerCandidates(const cv::Mat& colour, const cv::Mat& depth, const cv::Mat& skin,
                               std::vector<ThinObjData>& candidates);
  // Groups linked by a pair below the threshold merge, first group first; groups of one drop.
  static Groups ClusterThinObjects(const std::vector<ThinObjData>& candidates, const DistanceFunction& distance,
                                   float threshold);
  // -100 when colour, depth and 3-D distance are all within their thresholds, else 100.
  int MatchThinObjects(const ThinObjData& a, const ThinObjData& b) const;
  // Distances of measured candidates; +infinity when either has no measurement.
  float ColorDistance(const ThinObjData& a, const ThinObjData& b) const;
  float DepthDistance(const ThinObjData& a, const ThinObjData& b) const;

  const cv::Mat& OpeningKernel() const { return openingKernel_; }
  const cv::Mat& PreviousFingerMap() const { return previousFingerMap_; }
  const cv::Mat& WebbingMap() const { return webbingMap_; }
  // The candidates kept by the last DetectFingers call, with their measurements.
  const std::vector<ThinObjData>& Candidates() const { return candidates_; }

 private:
  void MeasureCandidate(const cv::Mat& colour, const cv::Mat& depth, ThinObjData& candidate);
  // The second boxes of users whose head record is usable, clipped to the image.
  std::vector<cv::Rect> UsableSecondBoxes(const std::vector<vmo::userInfo>& users) const;
  cv::Rect ClippedBoundingRect(const cv::RotatedRect& rect) const;
  cv::Size Size() const { return {cols_, rows_}; }

  int rows_, cols_;
  bool useMm_;
  bool skipPossibleFg_;
  int openingWidthMm_, openingHeightMm_;
  int extendWidth_, extendHeight_;
  int openingWidth_, openingHeight_;
  int erosionWidth_, erosionHeight_;
  int hueLower_, hueUpper_, satLower_, satUpper_, valLower_, valUpper_;
  float fx_, fy_;
  float skinThreshold_;
  double minContourArea_;
  std::unique_ptr<HandSkinExtractor> skinExtractor_;
  cv::Mat openingKernel_;
  cv::Mat erosionKernel_;
  cv::Mat previousFingerMap_;
  cv::Mat webbingMap_;
  cv::Mat allowedArea_;
  cv::Mat notPossibleFgKernel_;
  int npfgWidth_, npfgHeight_;
  cv::Mat candidateSkinMask_;
  cv::Mat fingerMap_;
  float angleThreshold_, depthThreshold_, colourThreshold_, geoThreshold_;
  bool irFilter_;
  int16_t initialConfidence_, unclearConfidence_, possibleConfidence_;

  std::vector<ThinObjData> candidates_;
  FastConnectedComponent components_;
  cv::Mat depthValues_, depthLabels_;
};
