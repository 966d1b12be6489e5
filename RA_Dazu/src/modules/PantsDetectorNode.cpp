// PantsDetectorNode: the pants rectangle and mask, the weight rows and the colour learning.
#include "modules/PantsDetectorNode.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "modules/FrameAccess.h"
#include "modules/FramePlanes.h"
#include "ue/ParamReaders.h"

PantsDetectorNode::PantsDetectorNode(const ParamMap& params) : NodeWeightParallelModule("PantsDetector", params) {
  serial = false;
  gamma = GetFloatParam(params, "gamma", 1.0f);
  update_rate = GetFloatParam(params, "update_rate", 0.9f);
  pant_prob = GetFloatParam(params, "pant_prob", 0.008f);
}

void PantsDetectorNode::SetupParallel(const vmo::Frame& frame, vmo::HetMem& weights) {
  skip_ = false;
  const vmo::HetMem& colour = frame_access::ColorPlane(frame);
  const vmo::HetMem& full = frame_access::FullColor(frame);
  const vmo::HetMem& region = frame_access::RegionPlane(frame);
  // A resized colour plane no longer lines up with the learned colours; the rest still runs.
  if (colour.width() != full.width() || colour.height() != full.height()) skip_ = true;

  const auto users = frame_access::Users(frame);
  const int w = colour.width(), h = colour.height();
  // Learning needs the infrared plane of a depth frame; the planes read by position must agree.
  const cv::Size size(w, h);
  if (users.empty() || frame_access::InfraredBrightness(frame) == nullptr || size.area() == 0 ||
      !PlaneHasShape(colour, size, vmo::HetMem::FMT_8UC3) || !PlaneHasShape(region, size, vmo::HetMem::FMT_8UC1) ||
      weights.width() != w || weights.height() != h) {
    skip_ = true;
    return;
  }

  const vmo::userInfo& user = users.front();
  const frame_access::Box box = frame_access::UserBox(user);
  const cv::Point centroid = frame_access::Centroid(user);
  const int64_t e = static_cast<int64_t>(static_cast<float>(int64_t{box.right} - box.left) * kWidthShare);
  const int64_t x0 = centroid.x - e / 2;
  const int64_t left = std::max<int64_t>(x0, 0);
  int64_t right = x0 >= 0 ? left + e : left + 2 * int64_t{centroid.x};
  right = std::min<int64_t>(right, w);
  const int64_t bottom = std::min<int64_t>(box.bottom, h);
  const int64_t top = centroid.y;
  if (bottom - top < kMinHeight) {
    skip_ = true;
    return;
  }
  // Held to the picture: a record from a bad frame must not move the rectangle off it.
  const cv::Rect picture(0, 0, w, h);
  const int64_t cl = std::clamp<int64_t>(left, 0, w), cr = std::clamp<int64_t>(right, cl, w);
  const int64_t ct = std::clamp<int64_t>(top, 0, h);
  pantsRect_ = cv::Rect(static_cast<int>(cl), static_cast<int>(ct), static_cast<int>(cr - cl),
                        static_cast<int>(bottom - ct)) & picture;

  mask_.create(h, w, CV_8UC1);
  mask_.setTo(cv::Scalar(0));
  if (!pantsRect_.empty()) {
    cv::compare(region.Mat()(pantsRect_), cv::Scalar(frame_access::kRegionForeground), mask_(pantsRect_),
                cv::CMP_EQ);
  }

  // The columns the foreground occupies at the bottom of the picture (all rows when it is short).
  const int stripRows = std::min(kBottomStrip, h);
  const cv::Rect bottomBox = cv::boundingRect(mask_.rowRange(h - stripRows, h));
  pantsRect_.x = bottomBox.x;
  pantsRect_.width = bottomBox.width;

  // Mostly definite foreground at the rectangle's bottom already: nothing for this node to add.
  const int64_t columns = cr - cl;
  int largest = 0;
  for (int64_t y = std::max<int64_t>(bottom - kBottomRows, 0); y < bottom; ++y) {
    largest = std::max(largest, cv::countNonZero(mask_.row(static_cast<int>(y)).colRange(static_cast<int>(cl),
                                                                                          static_cast<int>(cr))));
  }
  if (static_cast<float>(largest) > kFullShare * static_cast<float>(columns)) skip_ = true;
}

void PantsDetectorNode::AddNodeWeightsSimpleRows(const vmo::Frame& frame, vmo::HetMem& weights, const Rows& rows) {
  if (skip_) return;
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  // Both ends of the rectangle are included; rows and columns stay on the picture.
  const int64_t lastRow = std::min<int64_t>(int64_t{pantsRect_.y} + pantsRect_.height, weights.height() - 1);
  const int64_t firstCol = std::max(pantsRect_.x, 0);
  const int64_t lastCol = std::min<int64_t>(int64_t{pantsRect_.x} + pantsRect_.width, weights.width() - 1);
  const int64_t begin = std::max<int64_t>(static_cast<int64_t>(rows.begin()), pantsRect_.y);
  const int64_t end = std::min<int64_t>(static_cast<int64_t>(rows.end()) - 1, lastRow);
  for (int64_t y = begin; y <= end; ++y) {
    const uint8_t* px = colour.ptr<uint8_t>(static_cast<int>(y));
    float* out = reinterpret_cast<float*>(weights.ptr(static_cast<int>(y)));
    for (int64_t x = firstCol; x <= lastCol; ++x) {
      const float p = pantsModel.Bin(px[3 * x], px[3 * x + 1], px[3 * x + 2]);
      if (p > pant_prob) out[x] += gamma * std::log(p / pant_prob);
    }
  }
}

void PantsDetectorNode::update(const vmo::Frame& frame) {
  if (skip_) return;
  const vmo::HetMem* infraredPlane = frame_access::InfraredBrightness(frame);
  const vmo::HetMem& colourPlane = frame_access::ColorPlane(frame);
  if (infraredPlane == nullptr || !PlaneHasShape(colourPlane, mask_.size(), vmo::HetMem::FMT_8UC3)) {
    return;
  }
  const cv::Mat& colour = colourPlane.Mat();
  const cv::Mat& infrared = infraredPlane->Mat();
  // The infrared plane has the depth processing size: read it by position, only where it exists.
  const bool infraredUsable = infrared.type() == CV_16SC1;
  const cv::Rect learn = pantsRect_ & cv::Rect(0, 0, mask_.cols, mask_.rows);

  pantsSample.Clear();
  for (int y = learn.y; infraredUsable && y < learn.y + learn.height && y < infrared.rows; ++y) {
    const uint8_t* m = mask_.ptr<uint8_t>(y);
    const uint8_t* px = colour.ptr<uint8_t>(y);
    const int16_t* ir = infrared.ptr<int16_t>(y);
    const int xEnd = std::min(learn.x + learn.width, infrared.cols);
    for (int x = learn.x; x < xEnd; ++x) {
      if (m[x] && ir[x] >= kMinInfrared && ir[x] <= kMaxInfrared) {
        pantsSample.AddSample(BgrHistogram::Pack(px[3 * x], px[3 * x + 1], px[3 * x + 2]));
      }
    }
  }

  const float keep = update_rate;
  const float k = pantsSample.total != 0.0f ? (1.0f - keep) / pantsSample.total : 1.0f - keep;
  float* model = pantsModel.binData;
  const float* sample = pantsSample.binData;
  for (int i = 0; i < BgrHistogram::kBins; ++i) model[i] = sample[i] * k + model[i] * keep;
  pantsModel.total = (1.0f - keep) + keep * pantsModel.total;
}
