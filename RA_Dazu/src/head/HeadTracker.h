// HeadTracker: follows one user's head by a joint hue and depth histogram when no other head
// source gives a box, optionally letting its search window reach up to the user's hair.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "ue/ParamMap.h"
#include "users/TrackingRecords.h"

class HeadTracker {
 public:
  HeadTracker();

  // Reads the "head_tracker_" keys, then resets. A missing key throws std::out_of_range, a
  // malformed one boost::bad_lexical_cast; bins below 1 or an empty hue or depth range throw
  // std::invalid_argument naming the key and keep the former values. The hair-mask keys are read
  // only when "head_tracker_use_hair_mask" is 1.
  void ReadParams(const ParamMap& params);
  // Drops the model and the hair history; images and the track window stay.
  void Reset();
  bool HasModel() const { return model_valid; }

  // Learns the model from the owner's label pixels inside the box (top, bottom, right, left;
  // right and bottom exclusive), clipped to the colour image. A box with nothing inside the
  // image, a label image or depth image that is empty or not of the colour size, or a box
  // without label pixels learns nothing and leaves the tracker as it was. Always true.
  // colour CV_8UC3, depth CV_16SC1 (any row stride), labels one channel.
  bool BuildModel(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels, int label, int top, int bottom,
                  int right, int left);
  // One tracking step. `out` gets the new head box, or zeros when the head is lost; true when the
  // box is non-empty and inside the image. False without a model or for planes of the wrong
  // size or type.
  bool Track(const cv::Mat& depth, const cv::Mat& colour, const cv::Mat& labels, int label, TrackBox& out);
  // Refreshes the hair box from the hair mask (values 1 .. threshold - 1 are hair) over the band
  // from half a head above the box to the box's middle, or ages it. `hair` empty (or not 8-bit
  // single-channel) and `box` null stand for none.
  void UpdateHairBox(const cv::Mat& hair, const TrackBox* box);

  // The head rectangle grown by extended_head_box, stopping one pixel short of the right and
  // bottom edges; its top follows a fresh hair box once the warm-up is over.
  cv::Rect ComputeSearchWindow(int columns, int rows) const;
  // Two-channel float image of r: hue, and depth when strictly inside (lower_z, upper_z), else 0.
  void ComputeHueDepthImage(const cv::Mat& depth, const cv::Mat& colour, const cv::Rect& r, cv::Mat& out) const;
  // The model from the label pixels under local_window of the last search window's image.
  void RelearnModel();

  bool model_valid = false;
  cv::Rect track_window;
  cv::Rect local_window;
  cv::Rect search_window;
  cv::Mat model_hist;
  cv::Mat window_hist;
  cv::Mat ratio_image;
  cv::Mat window_backproj;
  cv::Mat confident_mask;
  cv::Mat label_mask;
  std::vector<cv::Mat> images;
  std::vector<cv::Mat> relearn_images;
  TrackBox hair_box;  // bottom and right are the last hair row and column
  int32_t hair_age = 0;
  int32_t hair_found_count = 0;
  int32_t z_bins = 24;
  int32_t hue_bins = 18;
  std::array<int, 2> hist_size{};
  int32_t lower_hue = 0;
  int32_t upper_hue = 180;
  int32_t lower_z = 0;
  int32_t upper_z = 1200;
  std::array<float, 4> ranges{};
  std::array<int, 2> channels{};
  int32_t user_pixels_number = 20;
  float extended_head_box = 0.5f;
  int32_t ms_max_iter = 50;
  float ms_max_epsilon = 1.0f;
  float min_probability = 0.001f;
  float back_projection_thres = 0.0f;
  int32_t back_projection_percentage_thres = 0;
  int32_t reupdate_percent_diff = 5;
  float reupdate_min_probability = 0.7f;
  int32_t reupdate_min_percent = 50;
  int32_t last_percent = -1;
  int32_t high_confident_region_percent = -1;
  bool use_hair_mask = false;
  uint8_t hair_mask_threshold = 0;
  int32_t hair_mask_max_age = 0;
  int32_t hair_mask_warm_up_frames = 0;

 private:
  // calcHist over `source` with the tracker's channels, sizes and ranges.
  void Histogram(const cv::Mat& source, const cv::Mat& mask, cv::Mat& hist) const;
};
