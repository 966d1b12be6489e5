// FaceTracker: reference renewal, state machine and the store of images in reference coordinates.
#include "head/FaceTracker.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

// Aligns each frame to a reference frame and keeps named images in the reference's coordinates, so
// results from earlier frames can be laid over the current one. Track must run first on each
// frame: it sets the frame size, the state and the transform that storing and loading use. Storing
// warps from the current frame to the reference, loading warps back. When the reference gets old
// or unstable, the stored images are moved onto a new one instead of being dropped.
FaceTracker::FaceTracker() : FaceTracker(MakeVideoFaceStabilizer(DefaultStabilizerParams(), "FaceTracker")) {}

FaceTracker::FaceTracker(std::unique_ptr<FaceStabilizer> stabilizer) : stabilizer_(std::move(stabilizer)) {}

ParamMap FaceTracker::DefaultStabilizerParams() {
  // Faces are small and move little: denser, weaker corners and tight rotation and scale limits.
  return {
      {"feature_point_detection_quality_level", "0.005"},
      {"feature_point_detection_min_distance", "6.0"},
      {"feature_point_detection_block_size", "6"},
      {"feature_point_detection_blur_kernel_size", "0"},
      {"feature_point_detection_use_harris_corner", "1"},
      {"min_matched_confidence", "0.8"},
      {"max_key_point_search_radius", "30"},
      {"max_noisy_matching_error", "4.0"},
      {"enable_verify_spread_of_matched_points", "0"},
      {"max_rotation_angle", "7.5"},
      {"max_scale_factor", "1.15"},
      {"min_scale_factor", "0.85"},
  };
}

void FaceTracker::Reset() {
  framesSinceReference_ = 0;
  state_ = NoReference;
  trackedImages_.clear();
}

// Unlike Reset this keeps the reference's age, so a renewal that is due stays due.
void FaceTracker::ClearTrackedImages() {
  state_ = NoReference;
  trackedImages_.clear();
}

int FaceTracker::Track(const cv::Mat& colour, const cv::Mat& labels, const TrackBox& head) {
  width_ = colour.cols;
  height_ = colour.rows;
  const bool renewalDue = framesSinceReference_ > kStaleFrames || stabilizer_->Instability() > kMaxInstability;
  const bool boxValid = head.IsValid();

  int answer;
  if (stabilizer_->IsTracking()) {
    answer = stabilizer_->Process(colour, trackingMask_);
  } else {
    // A new reference needs a face mask, and a mask needs a box. Without one the state and stored
    // images stay as they were.
    if (!boxValid) return state_;
    BuildFaceMask(labels, head);
    answer = stabilizer_->Process(colour, faceMask_);
  }

  switch (answer) {
    case 1: {
      const cv::Mat transform = stabilizer_->Transform().clone();
      framesSinceReference_ = 0;
      SetState(NewReference, transform);
      break;
    }
    case 4: {
      // Cloned before the stabilizer's Reset below: rebasing needs the mapping onto the old
      // reference, which taking a new one may overwrite.
      const cv::Mat transform = stabilizer_->Transform().clone();
      if (renewalDue && boxValid) {
        BuildFaceMask(labels, head);
        // Any answer but 1 falls through to ordinary tracking with the transform already found.
        if (stabilizer_->Reset(colour, faceMask_) == 1) {
          framesSinceReference_ = 0;
          SetState(Rebase, transform);
          break;
        }
      }
      ++framesSinceReference_;
      SetState(Tracking, transform);
      break;
    }
    case 8:
      SetState(AlignFailed, cv::Mat());
      break;
    default:
      SetState(NoReference, cv::Mat());
      break;
  }
  return state_;
}

void FaceTracker::SetState(FaceTrackState state, const cv::Mat& transform) {
  state_ = state;
  switch (state) {
    case NoReference:
      trackedImages_.clear();
      break;
    case NewReference:
      transform_ = transform;
      // The stored images lie in the old reference's coordinates, and no transform links that
      // reference to the new one.
      trackedImages_.clear();
      break;
    case Rebase:
      RebaseImages(transform);
      // Rebase is only a request: RebaseImages leaves the state at NewReference, or at NoReference
      // for an empty transform.
      break;
    case Tracking:
      transform_ = transform;
      break;
    case AlignFailed:
      break;
  }
}

void FaceTracker::RebaseImages(const cv::Mat& transform) {
  state_ = Tracking;
  if (transform.empty()) {
    framesSinceReference_ = 0;
    state_ = NoReference;
    trackedImages_.clear();
    return;
  }
  transform_ = transform;
  for (auto& [name, image] : trackedImages_) {
    cv::Mat moved;
    // The transform maps current positions onto the old reference, so with the inverse flag each
    // new pixel reads from its mapped place. For a shift of 3 in x, pixel (10, 5) takes the old
    // (13, 5).
    cv::warpAffine(image, moved, transform_, image.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    image = moved;
  }
  // The current frame is now the reference, so the mapping becomes the identity; keeping the old
  // one would shift later images twice.
  transform_ = cv::Mat::eye(transform_.rows, transform_.cols, CV_32F);
  state_ = NewReference;
}

cv::Rect FaceTracker::FaceMaskBox(const cv::Size& image, const TrackBox& box) {
  // The box is clipped to the image: a head box reaching past an edge would otherwise fault.
  const int top = std::clamp(box.top, 0, image.height);
  int bottom = std::clamp(box.bottom, 0, image.height);
  const int left = std::clamp(box.left, 0, image.width);
  const int right = std::clamp(box.right, 0, image.width);
  const int boxWidth = right - left;
  // A box wider than tall is extended down to a square. Top 100, bottom 150 and width 100 give
  // bottom 200. Close to the image's lower edge the outer max keeps the bottom from moving up.
  if (bottom - top < boxWidth) bottom = std::max(bottom, std::min(top + boxWidth, image.height - 1));
  if (right <= left || bottom <= top) return cv::Rect();
  return cv::Rect(left, top, right - left, bottom - top);
}

void FaceTracker::BuildFaceMask(const cv::Mat& labels, const TrackBox& head) {
  faceMask_.create(labels.size(), CV_8UC1);
  faceMask_.setTo(0);
  const cv::Rect box = FaceMaskBox(labels.size(), head);
  if (box.empty()) return;
  faceMask_(box).setTo(255);
  cv::Mat users;
  // Only labels of 5 and above count as face pixels; the rest of the box is removed.
  cv::compare(labels, 5, users, cv::CMP_GE);
  cv::bitwise_and(faceMask_, users, faceMask_);
  // Grows the mask by two pixels on each side after the label cut, so it takes in the outline of
  // the face and may reach past the box.
  cv::dilate(faceMask_, faceMask_, cv::Mat::ones(5, 5, CV_8U), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
             cv::morphologyDefaultBorderValue());
}

bool FaceTracker::StoreTrackedImage(const std::string& name, const cv::Mat& image, int type) {
  if (!IsAligned()) return false;
  auto [it, isNew] = trackedImages_.try_emplace(name);
  if (isNew) it->second = cv::Mat::zeros(height_, width_, type);
  cv::Mat& entry = it->second;
  if (image.size() == entry.size()) {
    cv::Mat warped;
    // Without the inverse flag the pixels move from the current frame to the reference: for a
    // shift of 3 in x, (10, 5) lands on (13, 5). Nearest neighbour keeps label values unmixed.
    cv::warpAffine(image, warped, transform_, image.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    entry = warped;
    return true;
  }
  // The canvas takes the image's own type: a copy into another type would lose the content.
  cv::Mat canvas = cv::Mat::zeros(height_, width_, image.type());
  // Aligned at the top left: a larger image is cropped and a smaller one is padded with zeros.
  const cv::Rect overlap(0, 0, std::min(image.cols, width_), std::min(image.rows, height_));
  image(overlap).copyTo(canvas(overlap));
  cv::Mat warped;
  cv::warpAffine(canvas, warped, transform_, entry.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  entry = warped;
  return true;
}

bool FaceTracker::LoadTrackedImage(const std::string& name, cv::Mat& out, int cropWidth, int cropHeight) {
  if (!IsAligned()) return false;
  const auto it = trackedImages_.find(name);
  if (it == trackedImages_.end()) return false;
  // Here the current frame is the reference itself, so no warp is needed; the deep copy keeps the
  // caller from changing the store.
  if (state_ == NewReference) {
    it->second.copyTo(out);
  } else {
    cv::warpAffine(it->second, out, transform_, it->second.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
  }
  // Both crop sizes must be positive, otherwise the full image is returned. The crop is a view, so
  // its rows may have gaps.
  if (cropWidth > 0 && cropHeight > 0)
    out = out(cv::Rect(0, 0, std::min(out.cols, cropWidth), std::min(out.rows, cropHeight)));
  return true;
}
