// HeadDepthMask: window copies, the user list from the active tracks and the head depth statistics.
#include "depth/HeadDepthMask.h"

#include <algorithm>
#include <climits>

#include <opencv2/core.hpp>

#include "depth/UserTrack.h"
#include "modules/FastConnectedComponent.h"
#include "modules/PlaneCheck.h"
#include "ue/ParamReaders.h"
#include "users/BlobSums.h"

namespace {

// How far the single user's head box is widened on each side, as a share of its size.
constexpr float kHeadWidening = 0.1f;

// Both comparisons are strict, so a box whose right equals its left, or whose bottom equals its
// top, counts as empty.
bool NonEmpty(const FeatureBox& b) { return b.right > b.left && b.bottom > b.top; }

// A head box's empty form; the record's second box is left as it is.
void EmptyDepthBox(DepthBox& record) {
  record.found = false;
  record.box = FeatureBox::Empty();
}

}  // namespace

HeadDepthMask::HeadDepthMask(const vmo::SetupInfo& setup, const ParamMap& params)
    : width_(setup.colorWidth), height_(setup.colorHeight) {
  extractHeadDepthMask_ = RequireBoolParam(params, "extract_head_depth_mask");
  componentThreshold_ = RequireIntParam(params, "head_cc_diff_thresh");
  invalidDepth_ = RequireShortParam(params, "invalid_depth");
  // Until the first single-user extraction HeadMask() returns a plane of 255 at the processing
  // size. A negative size is raised to 0 because a matrix cannot have negative dimensions.
  headMask_.create(std::max(height_, 0), std::max(width_, 0), CV_8UC1);
  headMask_.setTo(255);
}

// Runs before Update writes anything. CopyWindow relies on these minimum sizes, since taking a
// window that reaches outside a matrix throws in OpenCV.
void HeadDepthMask::CheckSources(const cv::Mat& labelMap, const cv::Mat& alignedDepth,
                                 const cv::Mat& processedDepth, const cv::Mat& alignedInfrared) const {
  const cv::Size size(width_, height_);
  RequirePlaneAtLeast(labelMap, size, CV_32SC1, "HeadDepthMask", "label map");
  RequirePlaneAtLeast(alignedDepth, size, CV_16SC1, "HeadDepthMask", "aligned depth");
  // The head statistics read both full-size planes at the same positions.
  RequirePlane(processedDepth, labelMap.size(), CV_16SC1, "HeadDepthMask", "processed depth");
  if (!alignedInfrared.empty()) RequirePlaneAtLeast(alignedInfrared, size, CV_16SC1, "HeadDepthMask", "aligned infrared");
}

// An empty source releases the destination, so the crop of an earlier frame does not survive in
// it.
void HeadDepthMask::CopyWindow(const cv::Mat& source, cv::Mat& destination) const {
  if (source.empty()) {
    destination.release();
    return;
  }
  // copyTo keeps the destination's buffer when its size and type already match.
  source(cv::Rect(0, 0, width_, height_)).copyTo(destination);
}

void HeadDepthMask::Update(const cv::Mat& labelMap, const cv::Mat& alignedDepth, const cv::Mat& processedDepth,
                           const cv::Mat& alignedInfrared, const std::list<UserTrack>& tracks,
                           cv::Mat& croppedLabelMap, cv::Mat& croppedAlignedDepth, cv::Mat& croppedProcessedDepth,
                           cv::Mat& croppedAlignedInfrared, std::vector<vmo::userInfo>& users) {
  CheckSources(labelMap, alignedDepth, processedDepth, alignedInfrared);
  CopyWindow(labelMap, croppedLabelMap);
  CopyWindow(alignedDepth, croppedAlignedDepth);
  CopyWindow(processedDepth, croppedProcessedDepth);
  CopyWindow(alignedInfrared, croppedAlignedInfrared);
  // The list must be built before the statistics, which need each user's id and limited head box.
  // They read the full planes rather than the crops, because a widened head window may reach past
  // the processing size when the sources are larger.
  BuildUserList(tracks, users);
  UpdateHeadDepth(users, labelMap, processedDepth);
}

// Users keep the order of the track list. A track is skipped when it is inactive or when clipping
// leaves nothing of its blob, so the list can be shorter than the track list or empty.
void HeadDepthMask::BuildUserList(const std::list<UserTrack>& tracks, std::vector<vmo::userInfo>& users) const {
  users.clear();
  vmo::userInfo scratch;
  for (const UserTrack& track : tracks) {
    if (track.active && UserFromTrack(track, scratch)) users.push_back(scratch);
  }
}

// Fills one user record from a track, or returns false when the blob has no area inside the
// processing size. Right and bottom are limited to the last column and row: at width 640 a blob
// from 639 to 700 ends at 639, and 639 < 639 fails, so it gives no user.
bool HeadDepthMask::UserFromTrack(const UserTrack& track, vmo::userInfo& user) const {
  user.reset();
  const ::blob& source = track.blob;
  const int32_t right = std::min(source.right, width_ - 1);
  const int32_t bottom = std::min(source.bottom, height_ - 1);
  if (!(source.left < right && source.top < bottom)) return false;

  ::blob& body = user.body;
  // Only right and bottom are replaced. Pixel count, sums and depth limits still cover the whole
  // blob, so the means below do too, while the centre follows the clipped box.
  body = source;
  body.right = right;
  body.bottom = bottom;
  // The test keeps the divisions below from dividing by zero; without pixels the means and the
  // centre are set to 0.
  if (source.pixelCount > 0) {
    const int32_t n = source.pixelCount;
    // A sum held at the int32 range no longer gives the mean; the track's mean, taken from its
    // 64-bit sum, is kept then.
    const auto mean = [n](int32_t sum, int32_t trackMean) { return IsSaturatedSum(sum) ? trackMean : sum / n; };
    body.mean0 = mean(source.sum0, source.mean0);
    body.mean1 = mean(source.sum1, source.mean1);
    body.meanDepth = mean(source.sumDepth, source.meanDepth);
    body.mean3 = mean(source.sum3, source.mean3);
    // The addition is done in 64 bits so that two large coordinates cannot overflow. With left 600
    // and right clipped from 700 to 639 the centre is 1239 / 2 = 619.
    body.centerX = static_cast<int32_t>((int64_t{right} + source.left) / 2);
    body.centerY = static_cast<int32_t>((int64_t{bottom} + source.top) / 2);
    // This is the midpoint of the depth limits, not the mean: 800 and 1000 give 900 however the
    // pixels are spread between them.
    body.centerDepth = (int32_t{source.minDepth} + source.maxDepth) / 2;
  } else {
    body.mean0 = body.mean1 = body.meanDepth = body.mean3 = 0;
    body.centerX = body.centerY = body.centerDepth = 0;
  }

  user.id = track.id;
  DepthBox head, second;
  CopyDepthBox(track.feature, head);
  CopyDepthBox(track.tracked_feature, second);
  user.head = ToUserPart(head);
  user.partB = ToUserPart(second);

  // The scratch record is reused, so a track without a region record must not inherit the
  // previous user's.
  if (track.head_blob_found) {
    // The limits are applied to a copy, as the track itself is read-only here. Only upper limits
    // are enforced: at height 480 a row of 500 becomes 479, while -1 stays -1.
    BodyGeometry region = track.head_blob;
    for (int32_t* row : {&region.head.top, &region.head.bottom, &region.neckRow, &region.torsoRow, &region.torsoTop,
                         &region.torsoBottom})
      *row = std::min(*row, height_ - 1);
    for (int32_t* column : {&region.head.right, &region.head.left, &region.neckRight, &region.neckLeft,
                            &region.torsoRight, &region.torsoLeft, &region.torsoBoxRight, &region.torsoBoxLeft})
      *column = std::min(*column, width_ - 1);
    user.extraBlob = ToRegionRecord(region);
    user.extraBlobValid = true;
  } else {
    user.extraBlob = ToRegionRecord(BodyGeometry());
    user.extraBlobValid = false;
  }

  user.flagA = track.is_new ? 1 : 0;
  user.flagB = track.became_active ? 1 : 0;
  user.sharedB = track.hair_detection;
  user.sharedA = track.face_tracker;
  // Only the value 1 sets the flag; any other value of uncertain gives 0.
  user.flagC = track.uncertain == 1 ? 1 : 0;
  return true;
}

// A record that is not found, or whose box is already empty, passes through unchanged. Otherwise
// right and bottom are limited, and the box must still have area, start inside the picture and
// have no negative depth limit. At width 640 a box from 630 to 700 becomes 630 to 639, while one
// starting at 639 loses its width and is emptied.
void HeadDepthMask::CopyDepthBox(const DepthBox& source, DepthBox& destination) const {
  destination = source;
  if (!source.found || !NonEmpty(source.box)) return;
  FeatureBox& box = destination.box;
  box.right = std::min(box.right, width_ - 1);
  box.bottom = std::min(box.bottom, height_ - 1);
  const bool accepted = box.right > box.left && box.bottom > box.top && box.near >= 0 && box.far >= 0 &&
                        box.left >= 0 && box.top >= 0 && box.left < width_ && box.top < height_;
  if (accepted)
    destination.found = true;
  else
    EmptyDepthBox(destination);
}

// Widens the head box by a tenth on each side, splits the window into depth-connected pieces and
// marks the largest in headMask_. Away from the borders, a head from 100 to 200 gives dx = 10, so
// the window starts at 90 and is 120 wide.
cv::Rect HeadDepthMask::ExtractHeadPiece(const UserBox& head, const cv::Mat& processedDepth) {
  const float w = static_cast<float>(head.right - head.left);
  const float h = static_cast<float>(head.bottom - head.top);
  const float dx = kHeadWidening * w, dy = kHeadWidening * h;
  // The far limits are taken from the box's own left and top, not from the widened corner.
  const int x = static_cast<int>(std::max(0.0f, static_cast<float>(head.left) - dx));
  const int y = static_cast<int>(std::max(0.0f, static_cast<float>(head.top) - dy));
  const int windowWidth =
      static_cast<int>(std::min(static_cast<float>(processedDepth.cols - 1 - head.left), w + 2.0f * dx));
  const int windowHeight =
      static_cast<int>(std::min(static_cast<float>(processedDepth.rows - 1 - head.top), h + 2.0f * dy));
  // The intersection keeps the window inside the plane. The sizes are raised to 0 first, because a
  // head starting at or beyond the last column or row makes the limits above 0 or negative.
  const cv::Rect window =
      cv::Rect(x, y, std::max(windowWidth, 0), std::max(windowHeight, 0)) & cv::Rect(0, 0, processedDepth.cols,
                                                                                   processedDepth.rows);
  // With an empty window the caller visits no pixel and never reads the released mask; it falls
  // back to the body's values.
  if (window.empty()) {
    headMask_.release();
    return cv::Rect();
  }
  const cv::Mat depth = processedDepth(window);
  depth.convertTo(windowDepth_, CV_32S);
  // Pixels holding the invalid depth are masked out, so they cannot join a piece or link two of
  // them.
  cv::compare(depth, cv::Scalar(invalidDepth_), validMask_, cv::CMP_NE);
  int largest = 0;
  FastConnectedComponent components;
  // The run reports in largest the label that is turned into 255 in the mask below.
  components.RunWithCustomCompare(windowDepth_, 0, componentThreshold_, pieceLabels_, largest, &validMask_);
  // Labels are -1 outside every piece, so with no piece at all the mask stays 0.
  cv::compare(pieceLabels_, cv::Scalar(largest), headMask_, cv::CMP_EQ);
  return window;
}

// Replaces each valid head's depth statistics with values measured over the pixels carrying the
// user's label. Users without a valid, non-empty head box keep what the track gave them.
void HeadDepthMask::UpdateHeadDepth(std::vector<vmo::userInfo>& users, const cv::Mat& labelMap,
                                    const cv::Mat& processedDepth) {
  // The piece mask is used only when the setting is on and exactly one user is listed. With two
  // users each head is measured over its plain, unwidened box.
  const bool singleUser = extractHeadDepthMask_ && users.size() == 1;
  for (vmo::userInfo& user : users) {
    UserPart& head = user.head;
    const UserBox box = head.box;
    if (!head.valid || !(box.right > box.left && box.bottom > box.top)) continue;

    cv::Rect window;
    const cv::Mat* mask = nullptr;
    if (singleUser) {
      window = ExtractHeadPiece(box, processedDepth);
      mask = &headMask_;
    } else {
      // Right and bottom are exclusive here: a box from 100 to 200 covers columns 100 to 199. The
      // intersection keeps the row pointers below inside the planes.
      window = cv::Rect(box.left, box.top, box.right - box.left, box.bottom - box.top) &
               cv::Rect(0, 0, labelMap.cols, labelMap.rows);
    }

    // The statistics start empty: the track's own counts are not added a second time.
    int64_t count = 0, sum = 0;
    // The starting values let the first counted pixel set the nearest depth, and the farthest as
    // soon as a depth exceeds 0.
    int16_t nearest = INT16_MAX, farthest = 0;
    for (int row = 0; row < window.height; ++row) {
      const int32_t* label = labelMap.ptr<int32_t>(window.y + row) + window.x;
      const int16_t* z = processedDepth.ptr<int16_t>(window.y + row) + window.x;
      // The mask covers just the window, so it is indexed from the window's corner, whereas labels
      // and depths are indexed from the plane's corner.
      const uint8_t* piece = mask ? mask->ptr<uint8_t>(row) : nullptr;
      for (int column = 0; column < window.width; ++column) {
        if (label[column] != user.id || (piece && piece[column] == 0)) continue;
        const int16_t d = z[column];
        ++count;
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
        sum += d;
      }
    }
    // Without a matching pixel the whole body's figures stand in, so the head does not end up with
    // the starting value INT16_MAX as its nearest depth.
    if (count == 0) {
      count = user.body.pixelCount;
      nearest = user.body.minDepth;
      farthest = user.body.maxDepth;
      sum = user.body.sumDepth;
    }
    // The 64-bit totals are narrowed with saturation: 160000 pixels at depth 15000 sum to
    // 2400000000, beyond the int32 range. The pixel count goes to box.area and the depth sum to
    // head.count.
    head.box.area = SaturateSum(count);
    head.box.minDepth = nearest;
    head.box.maxDepth = farthest;
    head.count = SaturateSum(sum);
    head.valid = true;
  }
}

// HeadDepthMaskStandIn.cpp defines the same function, so a program can link only one of the two
// files.
std::unique_ptr<HeadDepthMaskStage> CreateHeadDepthMask(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<HeadDepthMask>(setup, params);
}
