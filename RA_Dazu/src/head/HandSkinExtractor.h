// HandSkinExtractor: the finger detector's hand-skin map, either from a fixed HSV skin range and
// the colour of the face centre (depth/IR mode) or from a saturation-hue histogram learnt from the
// face and the skin-range pixels (histogram mode).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "modules/ChromaHistogram.h"
#include "ue/ParamMap.h"
#include "users/TrackingRecords.h"
#include "users/UserInformation.h"

class HandSkinExtractor {
 public:
  // mode 1: histogram mode (reads "hand_skin_ext_histogram_update_rate", 0.9 when absent); any
  // other mode: depth/IR. Both read the six range keys; a missing one throws std::out_of_range, a
  // malformed one boost::bad_lexical_cast.
  HandSkinExtractor(const ParamMap& params, int mode);
  HandSkinExtractor(const HandSkinExtractor&) = delete;
  HandSkinExtractor& operator=(const HandSkinExtractor&) = delete;

  // The mode's extraction; true in every case. skinMap becomes an 8-bit map of the colour size,
  // 255 at skin pixels of the mask. Colour CV_8UC3 and a CV_8UC1 mask of its size, else the map
  // stays empty (all 0).
  bool Extract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& features,
               const std::vector<vmo::userInfo>& users, cv::Mat& skinMap);
  // Skin range, face-centre colour or the owner's skin colour. False only for refused planes.
  bool DepthIRExtract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& features,
                      const std::vector<vmo::userInfo>& users, cv::Mat& skinMap);
  // Samples the face, learns every updatePeriod calls, then maps the model's cells. False when
  // the model is ready but the users are not a single ready user (the map then stays empty), or
  // for refused planes.
  bool HistogramBasedExtract(const cv::Mat& colour, const cv::Mat& mask, const vmo::Features& features,
                             const std::vector<vmo::userInfo>& users, cv::Mat& skinMap);
  // statisticsMask := the skin-range pixels of the mask outside the user's second and later
  // boxes; false (mask empty) unless the users are a single ready user.
  bool ExtractHandSkinFromStatistics(const cv::Mat& colour, const cv::Mat& mask,
                                     const std::vector<vmo::userInfo>& users);
  // Blends the eroded statisticsMask's colours into the model when it holds more than
  // minSkinPixels pixels.
  bool UpdateHistogramFromStatistics(const cv::Mat& colour, const cv::Mat& mask);

  // (H >= hueLower or H <= hueUpper), satLower <= S <= satUpper, V >= valLower: the hue range
  // wraps past 179; no upper value limit.
  bool IsSkin(uint8_t h, uint8_t s, uint8_t v) const {
    return (h >= hueLower || h <= hueUpper) && s >= satLower && s <= satUpper && v >= valLower;
  }
  void SetSkinColour(const uint8_t hsv[3]);
  void SetUseRangeTest(bool on) { useRangeTest = on; }
  bool GetUseRangeTest() const { return useRangeTest; }
  void SetUseSkinColour(bool on) { useSkinColour = on; }
  bool GetUseSkinColour() const { return useSkinColour; }
  void SetUseFaceColour(bool on) { useFaceColour = on; }
  bool GetUseFaceColour() const { return useFaceColour; }
  bool UsesDepthIR() const { return useDepthIR; }
  bool IsModelReady() const { return modelReady; }
  float UpdateRate() const { return updateRate; }
  const ChromaHistogram& SkinHistogram() const { return skinHistogram; }
  const uint8_t* FaceColour() const { return faceColour; }

  // The centre quarter of the face box (one user, face found, proper box), inside the image;
  // empty otherwise.
  static cv::Rect FaceSampleRect(cv::Size image, const vmo::Features& features,
                                 const std::vector<vmo::userInfo>& users);
  // Exactly one user, with a valid proper head box and a valid later box of non-zero area.
  static bool IsSingleUserReady(const std::vector<vmo::userInfo>& users);
  // Histogram mode's learning step on its own.
  void UpdateModel(const cv::Mat& colour, const cv::Mat& mask, const std::vector<vmo::userInfo>& users);
  // Blends the face samples, then the model is ready and the samples used.
  void CommitFaceSamples();

 private:
  // HSV of the colour image's rows [begin, end) into hsv_, called from the row tasks.
  void ConvertRows(const cv::Mat& colour, int begin, int end);
  void Blend(const ChromaHistogram& sample);
  // Zeroes the user's second box and later box in `map`, each clipped to it.
  static void ClearUserBoxes(const vmo::userInfo& user, cv::Mat& map);

  bool useDepthIR;
  ChromaHistogram skinHistogram;
  ChromaHistogram statisticsHistogram;
  ChromaHistogram faceHistogram;
  bool modelReady = false;
  float probabilityThreshold = 0.0001f;
  float updateRate = 0.9f;
  cv::Mat faceSample;
  bool hasNewFaceSamples = false;
  cv::Mat statisticsMask;
  int32_t minSkinPixels = 100;
  int32_t erodeSize = 5;
  int32_t frameCount = 0;
  int32_t updatePeriod = 10;
  bool useRangeTest = true;
  bool useSkinColour = false;
  bool useFaceColour = false;
  int32_t hueLower, hueUpper, satLower, satUpper, valLower, valUpper;
  uint8_t faceColour[3] = {0, 0, 0};
  uint8_t skinColour[3] = {0, 0, 0};
  cv::Mat hsv_;  // the frame's HSV, each row written by the task that owns it
};
