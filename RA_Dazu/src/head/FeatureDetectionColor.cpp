// FeatureDetectionColor: loading the built-in cascade and the face search with its size and
// coverage gates.
#include "head/FeatureDetectionColor.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <utility>

#include "head/CascadeFaceClassifier.h"
#include "modules/FaceCascadeXml.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"
#include "users/UserInformation.h"
#include "vmolog.h"

namespace {

vmo::logapi::Logger gFeatureDetectionColorLog("FeatureDetectionColor");

}  // namespace

FeatureDetectionColor::FeatureDetectionColor(const vmo::SetupInfo& setup, const ParamMap& params)
    : FeatureDetectionColor(setup, params, nullptr) {}

FeatureDetectionColor::FeatureDetectionColor(const vmo::SetupInfo& setup, const ParamMap& params,
                                             std::unique_ptr<FaceClassifier> classifier)
    : FeatureDetectionBase(setup, params) {
  cascadeScale_ = RequireFloatParam(params, "features_color_cascade_scale");
  cascadeNeighbor_ = RequireIntParam(params, "features_color_cascade_neighbor");
  facePercentage_ = RequireIntParam(params, "features_color_face_percentage");
  maxWidthMm_ = RequireIntParam(params, "features_color_face_max_width_mm");
  maxHeightMm_ = RequireIntParam(params, "features_color_face_max_height_mm");
  minWidthMm_ = RequireIntParam(params, "features_color_face_min_width_mm");
  minHeightMm_ = RequireIntParam(params, "features_color_face_min_height_mm");
  faceMinSize_ = RequireIntParam(params, "features_color_face_min_size");
  // The keys are read first, so a bad table fails before the cascade is parsed.
  classifier_ = classifier ? std::move(classifier) : LoadCascade(GetFaceCascadeXml());
}

FeatureDetectionColor::~FeatureDetectionColor() = default;

std::unique_ptr<FaceClassifier> FeatureDetectionColor::LoadCascade(const std::string& xml) {
  auto classifier = std::make_unique<CascadeFaceClassifier>();
  cv::FileStorage storage;
  cv::FileNode node;
  try {
    storage.open(xml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (storage.isOpened()) node = storage.getFirstTopLevelNode();
  } catch (const cv::Exception&) {
    // The parser throws on text that is not a storage at all; that is the not-opened case.
    storage.release();
    node = cv::FileNode();
  }
  if (!storage.isOpened()) VMOLOG(gFeatureDetectionColorLog, 3, "Error loading face classifier!");
  if (!classifier->Read(node)) VMOLOG(gFeatureDetectionColorLog, 3, "Error reading face data!");
  storage.release();
  return classifier;
}

bool FeatureDetectionColor::DetectFace(const cv::Mat& grey, const cv::Mat& labels, int32_t user, const blob& userBlob,
                                       FeatureRecord& face) {
  if (!classifier_ || classifier_->Empty()) return false;
  // The picture and the label map are read at the same positions.
  if (grey.type() != CV_8UC1 || labels.type() != CV_32SC1 || grey.size() != labels.size() || grey.empty()) return false;

  // The upper half of the user's box, held to the picture.
  const int64_t halfHeight = (int64_t{userBlob.bottom} - userBlob.top) / 2;
  const int x0 = std::clamp(userBlob.left, 0, grey.cols), x1 = std::clamp(userBlob.right, 0, grey.cols);
  const int y0 = std::clamp(userBlob.top, 0, grey.rows);
  const int y1 = static_cast<int>(std::clamp<int64_t>(userBlob.top + halfHeight, 0, grey.rows));
  if (x1 <= x0 || y1 <= y0) return false;
  const cv::Rect region(x0, y0, x1 - x0, y1 - y0);

  // Face sizes at the user's depth; no depth, no size.
  if (userBlob.meanDepth <= 0) return false;
  const float d = static_cast<float>(userBlob.meanDepth);
  const int largestWidth = TruncateToInt(static_cast<float>(maxWidthMm_) * fx_ / d);
  const int largestHeight = TruncateToInt(static_cast<float>(maxHeightMm_) * fy_ / d);
  if (faceMinSize_ > largestWidth || faceMinSize_ > largestHeight) return false;
  const int smallestHeight = TruncateToInt(fy_ * static_cast<float>(minHeightMm_) / d);
  const int smallestWidth = TruncateToInt(fx_ * static_cast<float>(minWidthMm_) / d);

  faces_.clear();
  classifier_->DetectMultiScale(grey(region), faces_, cascadeScale_, cascadeNeighbor_, cv::CASCADE_SCALE_IMAGE,
                                cv::Size(smallestWidth, smallestHeight), cv::Size(largestWidth, largestHeight));

  // The face best covered by the user's pixels; the earlier one on a tie.
  const cv::Mat regionLabels = labels(region);
  const cv::Rect inRegion(0, 0, region.width, region.height);
  const cv::Rect* best = nullptr;
  int64_t bestPercentage = 0;
  for (const cv::Rect& r : faces_) {
    if (r.width <= 0 || r.height <= 0) continue;
    const cv::Rect counted = r & inRegion;
    const int64_t count = counted.empty() ? 0 : cv::countNonZero(regionLabels(counted) == user);
    const int64_t percentage = count * 100 / (int64_t{r.width} * r.height);
    if (percentage > bestPercentage && percentage >= facePercentage_) best = &r, bestPercentage = percentage;
  }
  if (!best) return false;

  // Into picture coordinates; the face must lie inside the image.
  const int64_t x = int64_t{best->x} + region.x, y = int64_t{best->y} + region.y;
  const int64_t w = best->width, h = best->height;
  if (!(x >= 0 && h >= 1 && y >= 0 && y + h <= height_ && x + w <= width_ && y < height_ && x < width_)) return false;
  face.box.top = static_cast<int32_t>(y);
  face.box.bottom = static_cast<int32_t>(y + h);
  face.box.right = static_cast<int32_t>(x + w);
  face.box.left = static_cast<int32_t>(x);
  face.found = true;
  return true;
}
