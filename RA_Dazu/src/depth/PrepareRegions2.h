// PrepareRegions2: the region preparation stage of regular frames. From the tracked users, the
// label map, depth, infrared and colour it writes the four region masks of the graph cut
// (foreground, definite background, possible foreground, background), the finger map, and each
// user's head search box and head pose; inside each head search box the user's hair detector
// refines the masks.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "depth/DepthStages.h"
#include "depth/FrameBoundaryFiller.h"
#include "head/HeadBoxRecord.h"
#include "ue/ParamMap.h"
#include "ue/SetupInfo.h"
#include "users/TrackingRecords.h"
#include "users/UserInformation.h"

class DepthRefinement;
class FingerDetection;
class HairDetection;

class PrepareRegions2 : public RegionPreparationStage {
 public:
  // Reads the stage's keys, builds the elements, the refinement and the finger detector. Throws
  // what the parameter readers throw, and std::invalid_argument for reaches that leave an
  // element without a set pixel (the message names the keys).
  PrepareRegions2(const vmo::SetupInfo& setup, const ParamMap& params);
  ~PrepareRegions2() override;
  PrepareRegions2(const PrepareRegions2&) = delete;
  PrepareRegions2& operator=(const PrepareRegions2&) = delete;

  // The per-frame entry; returns 0. Every plane has the processing size (the infrared plane may
  // be empty): label map CV_32SC1, both depths CV_16SC1, colour CV_8UC3, masks CV_8UC1, finger
  // map CV_32FC1; anything else is refused with std::invalid_argument before a pixel is written.
  void Prepare(const cv::Mat& alignedDepth, const cv::Mat& processedDepth, const cv::Mat& labelMap,
               const cv::Mat& alignedInfrared, const cv::Mat& colour, std::vector<vmo::userInfo>& users,
               cv::Mat& foregroundMask, cv::Mat& definiteBackgroundMask, cv::Mat& possibleForegroundMask,
               cv::Mat& backgroundMask, cv::Mat& fingerMap, bool preprocessVariant) override;
  // The refinement's node-weight map of this frame, when the refinement is on and refined.
  const cv::Mat* NodeWeightAddition() const override;

  // Writes every user's head search box (head.innerBox with its depth sum in head.innerCount) and,
  // for a single user with a head, the head depth mask.
  void UpdateHeadSearchBoxes(const cv::Mat& processedDepth, std::vector<vmo::userInfo>& users);
  // The masks from the label map and users, with the fills, finger and refinement steps; returns 0.
  // Same plane rules as Prepare.
  int BuildRegionMasks(cv::Mat& foregroundMask, cv::Mat& definiteBackgroundMask, cv::Mat& possibleForegroundMask,
                       cv::Mat& backgroundMask, const cv::Mat& alignedInfrared, const cv::Mat& colour,
                       std::vector<vmo::userInfo>& users, const cv::Mat& alignedDepth, const cv::Mat& labelMap,
                       cv::Mat& fingerMap, bool preprocessVariant);

  // Bottom foreground fill, then the left and right strip releases, each under its key.
  void FillFrameBoundary(const cv::Mat& colour, const cv::Mat& labelMap, const std::vector<vmo::userInfo>& users,
                         cv::Mat& foregroundMask, cv::Mat& backgroundMask) const;

  // The head search box of one user: the head box widened by the extension keys at the head's
  // depth, or, without a usable head, the blob raised by its share. Right and bottom exclusive
  // for a head box; a blob keeps its own inclusive extent.
  HeadBoxRecord ComputeHeadSearchBox(const vmo::userInfo& user, const UserPart* head) const;
  // Background := 1 where the foreground and background bytes agree and the L1 distance to the
  // nearest foreground pixel outside the background exceeds the stored threshold.
  void ExtendBackgroundFarFromUser(const cv::Mat& foregroundMask, cv::Mat& backgroundMask);
  // Per row, each foreground run is followed by max(n, 1) newly set pixels at most.
  static void FillWarpedInvalidRows(cv::Mat& foregroundMask, int pixelsFilled);

  // Least-squares head axis over the foreground pixels of the head box (rows top..top+h, h at most
  // 4/3 of the width, columns left..right, clipped to the image), written into the user's head
  // pose (ellipse, ellipseWide, ellipseRect = rounded centre x, y, axis x at the lower end, upper
  // row; ellipseValid). False, the pose untouched, without a box or with fewer than 10 pixels.
  static bool FitHeadPose(const UserBox* head, const cv::Mat& foregroundMask, vmo::userInfo& pose);
  // Per user inside its head search box: the masks before the body erosion come back, the hair
  // detector runs (or the no-hair erosions), and the hair codes and mask are merged into the
  // possible-foreground mask and the finger work plane. hairFlag ends false when some user took
  // the no-hair path.
  void RefineHeadRegions(const cv::Mat& colour, std::vector<vmo::userInfo>& users, const cv::Mat& labelMap,
                         const cv::Mat& foregroundCopy, const cv::Mat& definiteBackgroundMask,
                         cv::Mat& possibleForegroundMask, const cv::Mat& backgroundCopy, cv::Mat& foregroundMask,
                         cv::Mat& backgroundMask, bool& hairFlag, const cv::Mat& alignedInfrared);
  bool ApplyHairDetection(const cv::Mat& colour, vmo::userInfo& user, const cv::Mat& foregroundCopy,
                          const cv::Mat& definiteBackgroundMask, const cv::Rect& rect, cv::Mat& foregroundMask,
                          cv::Mat& backgroundMask, const cv::Mat& alignedInfrared);
  bool ErodeHeadWithoutHair(const cv::Mat& labelMap, const vmo::userInfo& user, const cv::Rect& rect,
                            cv::Mat& foregroundMask, cv::Mat& backgroundMask);
  // The one-pixel ring around the foreground (OR the near-depth mask) in the upper half of rect;
  // it joins the foreground.
  void GrowHeadRing(cv::Mat& foregroundMask, cv::Mat& ring, const cv::Rect& rect) const;
  void ErodeHeadForeground(cv::Mat& mask, const cv::Rect& rect) const;
  // Erodes inside rect by a rectangle of mx x my millimetres at depthMm; nothing for a depth of 0
  // or less or an empty rectangle.
  void ErodeInMillimetres(cv::Mat& mask, const cv::Rect& rect, int mx, int my, int depthMm);
  void CleanNoisyDepthAroundHead(const cv::Mat& foregroundMask, cv::Mat& backgroundMask, const cv::Mat& labelMap,
                                 const cv::Rect& rect, int depthMm);
  // The head box's mean depth, or the user's mean depth without a usable one.
  static int HeadDepth(const vmo::userInfo& user);
  // The head search rectangle (right and bottom outside), clipped to the image.
  cv::Rect HeadSearchRect(const vmo::userInfo& user) const;

  // An element of 2 max(up, down) + 1 rows and 2 max(left, right) + 1 columns, anchored at its
  // centre; eroding with it moves the region's lower edge up by `up`, its upper edge down by
  // `down`, its right edge left by `left` and its left edge right by `right`. Throws
  // std::invalid_argument when a side would be negative.
  static cv::Mat MakeDirectionalKernel(int up, int down, int left, int right);
  // Subtraction form; either value 0 gives the other.
  static unsigned GreatestCommonDivisor(unsigned a, unsigned b);

  float UcDistanceThreshold() const { return ucDistanceThreshold_; }
  bool FillFrameBoundaryEnabled() const { return enableFillFrameBoundary_; }
  const cv::Mat& ForegroundElement() const { return foregroundElement_; }
  const cv::Mat& BackgroundElement() const { return backgroundElement_; }
  const cv::Mat& DefiniteBackgroundElement() const { return definiteBackgroundElement_; }
  const cv::Mat& HeadDepthMask() const { return headDepthMask_; }
  const cv::Mat& NearDepthMask() const { return nearDepthMask_; }
  const DepthBox& SecondBoxCopy() const { return secondBoxCopy_; }
  const cv::Mat& FingerWorkPlane() const { return fingerWorkPlane_; }
  // Kernel sizes of the last head erosion and head-top cleaning, in pixels.
  const std::array<cv::Size, 2>& HeadElementSizes() const { return headElementSizes_; }

 protected:
  // Runs the user's hair detector and answers its hair-found flag; a seam for tests.
  virtual bool DetectHair(HairDetection& detector, const cv::Mat& colour, const cv::Mat& foregroundCopy,
                          const cv::Mat& definiteBackgroundMask, const cv::Mat* headDepthMask,
                          const vmo::userInfo& user, cv::Mat& foregroundMask, cv::Mat& backgroundMask,
                          const cv::Mat* nearDepthMask, const cv::Mat* infrared);

 private:
  void CreateBuffers(const vmo::SetupInfo& setup);
  void ReadParams(const ParamMap& params);
  // An element from the four reaches `<prefix>_up` .. `<prefix>_right`.
  static cv::Mat ReadElement(const ParamMap& params, const std::string& prefix);
  void CheckPlanes(const cv::Mat& foregroundMask, const cv::Mat& definiteBackgroundMask,
                   const cv::Mat& possibleForegroundMask, const cv::Mat& backgroundMask,
                   const cv::Mat& alignedInfrared, const cv::Mat& colour, const cv::Mat& alignedDepth,
                   const cv::Mat& labelMap, const cv::Mat& fingerMap) const;
  void BuildLabelMasks(const cv::Mat& labelMap, const std::vector<vmo::userInfo>& users, cv::Mat& foregroundMask,
                       cv::Mat& definiteBackgroundMask, cv::Mat& backgroundMask);
  void BuildDefiniteBackground(const cv::Mat& labelMap, const cv::Mat& alignedDepth,
                               const std::vector<vmo::userInfo>& users, cv::Mat& definiteBackgroundMask);
  void ApplyFingers(const cv::Mat& alignedInfrared, const cv::Mat& colour, std::vector<vmo::userInfo>& users,
                    const cv::Mat& alignedDepth, cv::Mat& foregroundMask, cv::Mat& possibleForegroundMask,
                    cv::Mat& backgroundMask, cv::Mat& fingerMap, bool preprocessVariant, bool hairFlag);
  cv::Size Size() const { return {width_, height_}; }

  int width_ = 0;
  int height_ = 0;
  int pixelCount_ = 0;
  cv::Mat foregroundCopy_;
  cv::Mat backgroundCopy_;
  cv::Mat seedPlane_;
  cv::Mat distancePlane_;
  cv::Mat dilatedForeground_;
  std::unique_ptr<DepthRefinement> refinement_;
  std::unique_ptr<FingerDetection> fingerDetector_;
  std::unique_ptr<FrameBoundaryFiller> boundaryFiller_;
  float fx_ = 0.0f;
  float fy_ = 0.0f;
  cv::Mat foregroundElement_;
  cv::Mat backgroundElement_;
  cv::Mat definiteBackgroundElement_;
  cv::Mat headForegroundElement_;
  cv::Mat squareElement_;
  cv::Mat thinPartPlane_;
  cv::Mat nearDepthMask_;
  cv::Mat skinPlane_;
  cv::Mat fingerRemovalPlane_;
  cv::Mat backgroundAdditionPlane_;
  cv::Mat headDepthMask_;
  cv::Mat fingerWorkPlane_;
  DepthBox secondBoxCopy_;

  bool setNonDefiniteUc_ = false;              // set_non_definite_uc
  bool enableAdaptiveRefine_ = false;          // enable_adaptive_refine_depth_region
  float ucDistanceThreshold_ = 0.0f;           // uc_distance_ratio x pixel count
  float headWidthExtendedSize_ = 0.0f;         // head_width_extended_size, mm
  float headHeightExtendedSize_ = 0.0f;        // head_height_extended_size, mm
  float noheadHeightExpandRatio_ = 0.0f;       // nohead_height_expand_ratio
  bool extendHeadToUserBottom_ = false;        // enable_extend_head_to_user_bottom
  bool cleanNoisyDepthAroundHead_ = false;     // enable_clean_noisy_depth_around_head
  int headErodeBgMmX_ = 0, headErodeBgMmY_ = 0;          // head_erode_bg_millimeter_x, _y
  int headTopErodeBgMmX_ = 0, headTopErodeBgMmY_ = 0;    // head_top_erode_bg_millimeter_x, _y
  bool headErodeFgFull_ = false;               // head_erode_fg_full
  int headWithHairErodeBgMmX_ = 0, headWithHairErodeBgMmY_ = 0;  // head_with_hair_erode_bg_millimeter_x, _y
  bool pushFingerToFg_ = false;                // push_finger_to_fg
  bool enableHairDetection_ = false;           // enable_hair_detection
  bool userNoisyHairBlobs_ = false;            // user_noisy_hair_blobs
  bool runFingerDetection_ = false;            // run_finger_detection_from_depth_ir
  bool runWebbing_ = false;                    // run_webbing_from_skin_histogram (absent: false)
  bool enableFillFrameBoundary_ = false;       // enable_fill_frame_boundary, after the aspect test
  bool enableFillFrameBoundary4x3_ = false;    // enable_fill_frame_boundary_4_3
  bool enableFillFrameBoundary16x9_ = false;   // enable_fill_frame_boundary_16_9
  bool extractHeadDepthMask_ = false;          // extract_head_depth_mask
  bool fillUserBottom_ = false;                // fill_user_bottom
  bool enableFillFgBottom_ = false;            // enable_fill_fg_bottom
  int fillFgBottomRegion_ = 0;                 // fill_fg_bottom_region_threshold, rows
  bool enableFillUcLeft_ = false;              // enable_fill_uc_left
  int fillUcLeftRegion_ = 0;                   // fill_uc_left_region_threshold, columns
  bool enableFillUcRight_ = false;             // enable_fill_uc_right
  int fillUcRightRegion_ = 0;                  // fill_uc_right_region_threshold, columns
  bool fillWarpedInvalidDepth_ = false;        // enable_fill_warped_invalid_depth
  int pixelsFilled_ = 0;                       // number_of_pixel_filled
  int fillWarpedInvalidOffDistance_ = 0;       // distance_to_turn_off_fill_warped_invalid, mm
  int fingerOffDistance_ = 0;                  // user_distance_to_turn_off_finger, mm
  bool fingerPushToPossibleFg_ = false;        // finger_push_to_possible_fg
  bool useErodedHand_ = false;                 // use_eroded_hand

  std::array<cv::Size, 2> headElementSizes_{};
  cv::Mat ringImage_;
  cv::Mat ringCopy_;
  cv::Mat handPlane_;
  cv::Mat handElement_;
};
