// Test support: synthetic weight-module scene.
#include "ModuleScene.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <random>

#include "frames/FrameSizes.h"
#include "frames/VmoFrame3D.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

namespace module_test {

// Every part is a fraction of the picture size. At 96 x 72 the head centre is (48, 21.6) with half
// axes 9.6 and 10.08, so it ends near row 31.7 and overlaps the torso, which starts at row 30;
// head and torso form one connected region. The lower limits of 1 keep parts from vanishing in
// tiny pictures.
PersonShape ScenePerson(cv::Size size) {
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  PersonShape p;
  p.headCentre = {0.5f * w, 0.3f * h};
  p.headAxes = {std::max(1.0f, 0.1f * w), std::max(1.0f, 0.14f * h)};
  const int torsoTop = static_cast<int>(0.42f * h);
  p.torso = cv::Rect(static_cast<int>(0.32f * w), torsoTop, std::max(1, static_cast<int>(0.36f * w)),
                     std::max(1, size.height - torsoTop));
  // The hand covers the right quarter of the torso, inside its outline: at 96 x 72 the torso spans
  // columns 30 to 63 and the hand columns 56 to 63, rows 43 to 49.
  p.hand = cv::Rect(p.torso.x + p.torso.width - std::max(1, p.torso.width / 4), static_cast<int>(0.6f * h),
                    std::max(1, p.torso.width / 4), std::max(1, static_cast<int>(0.1f * h)));
  return p;
}

cv::Mat PersonMask(cv::Size size) {
  const PersonShape p = ScenePerson(size);
  cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
  cv::ellipse(mask, cv::RotatedRect(p.headCentre, cv::Size2f(2 * p.headAxes.width, 2 * p.headAxes.height), 0.0f),
              cv::Scalar(255), cv::FILLED);
  cv::rectangle(mask, p.torso, cv::Scalar(255), cv::FILLED);
  return mask;
}

// Subtracts two distance transforms, each zero where the other is positive. The mask has to be
// exactly 0 or 255: inverting a 1 would give 254, still non-zero, and the outside distance would
// be wrong. Pixels next to the outline get about 0.95 or -0.95, so no pixel of a mask with both
// parts is 0.
cv::Mat SignedDistance(const cv::Mat& personMask) {
  cv::Mat inside, outside, background;
  cv::distanceTransform(personMask, inside, cv::DIST_L2, 3);
  cv::bitwise_not(personMask, background);
  cv::distanceTransform(background, outside, cv::DIST_L2, 3);
  cv::Mat signedDistance = inside - outside;
  return signedDistance;
}

// The same size, seed and wall choice repeat the same picture. Noise is drawn in row order, blue,
// green, red for each pixel, so changing the order of the loops or draws changes the picture for a
// given seed.
cv::Mat ScenePicture(cv::Size size, uint32_t seed, bool blockWall) {
  cv::Mat picture(size, CV_8UC3);
  std::mt19937 rng(seed);
  cv::Mat blocks;
  if (blockWall) {
    constexpr int kBlock = 9;
    // Rounding up makes the enlarged blocks cover the whole picture: 96 x 72 gives 11 x 8 blocks,
    // enlarged to 99 x 72, so the lookup by picture position stays in range.
    cv::Mat small((size.height + kBlock - 1) / kBlock, (size.width + kBlock - 1) / kBlock, CV_8UC3);
    cv::RNG(seed).fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, blocks, cv::Size(small.cols * kBlock, small.rows * kBlock), 0, 0, cv::INTER_NEAREST);
  }
  std::uniform_int_distribution<int> noise(-6, 6);
  const cv::Mat mask = PersonMask(size);
  const PersonShape p = ScenePerson(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      int b, g, r;
      if (mask.at<uint8_t>(y, x)) {
        // The torso's top row splits the colours, so the tip of the head that reaches into the
        // torso takes the torso's colour.
        const bool head = y < p.torso.y;
        b = head ? 120 : 170;
        g = head ? 150 : 60;
        r = head ? 205 : 45;
      } else if (blockWall) {
        const cv::Vec3b& block = blocks.at<cv::Vec3b>(y, x);
        b = block[0];
        g = block[1];
        r = block[2];
      } else {
        // Bricks: mortar lines every 8 rows, staggered every 16 columns.
        const bool mortar = (y % 8 == 0) || ((x + ((y / 8) % 2) * 8) % 16 == 0);
        // Brick blue cycles through 70, 80 and 90 every 16 columns and red switches between 150
        // and 165 with each course, so neighbouring bricks differ before noise is added.
        b = mortar ? 190 : 70 + (x / 16) % 3 * 10;
        g = mortar ? 195 : 90;
        r = mortar ? 200 : 150 + (y / 8) % 2 * 15;
      }
      auto& px = picture.at<cv::Vec3b>(y, x);
      // Saturation matters for the random blocks, whose channels reach 255: 253 + 6 becomes 255
      // rather than wrapping round to 3.
      px[0] = cv::saturate_cast<uint8_t>(b + noise(rng));
      px[1] = cv::saturate_cast<uint8_t>(g + noise(rng));
      px[2] = cv::saturate_cast<uint8_t>(r + noise(rng));
    }
  }
  return picture;
}

// Draws the picture, derives mask and distance from the same size, and writes planes and users
// from them, so that all of them describe one person. Depth only adds infrared and UV values; the
// depth plane itself is not filled here.
std::unique_ptr<vmo::Frame> MakeModuleScene(const SceneOptions& options) {
  const cv::Size size = options.size;
  vmo::frame_sizes_t sizes;
  sizes.colorSize = size;
  sizes.colorProcSize = size;
  sizes.workSize = size;
  sizes.outputSize = size;
  std::unique_ptr<vmo::Frame> frame;
  if (options.depth) {
    sizes.depthSize = size;
    sizes.depthProcSize = size;
    auto depthFrame = std::make_unique<vmo::Frame3D>(sizes);
    if (size.area() > 0) {
      depthFrame->infraredProc.Mat().setTo(cv::Scalar(kSceneInfrared));
      depthFrame->uv.Mat().setTo(cv::Scalar(0));
    }
    frame = std::move(depthFrame);
  } else {
    frame = std::make_unique<vmo::Frame>(sizes);
  }
  // An empty size returns before any drawing, since the colour conversion rejects empty pictures.
  if (size.area() == 0) return frame;

  const cv::Mat picture = ScenePicture(size, options.seed, options.blockWall);
  picture.copyTo(frame->colorWork.Mat());
  picture.copyTo(frame->color.Mat());
  cv::cvtColor(picture, frame->hsvWork.Mat(), cv::COLOR_BGR2HSV);

  const cv::Mat mask = PersonMask(size);
  mask.copyTo(frame->alphaWork.Mat());
  const cv::Mat distance = SignedDistance(mask);
  const float band = static_cast<float>(options.openBand);
  cv::Mat& region = frame->maskWork.Mat();
  cv::Mat& signedRegion = frame->floatWorkA.Mat();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const float d = distance.at<float>(y, x);
      // With the default band of 2 the first two pixels on each side (about 0.95 and 1.91) are
      // open and the third (about 2.86) is not. Both planes use this one test, so region 0 and
      // signed value 0 fall on the same pixels.
      const bool open = d <= band && d >= -band;
      region.at<uint8_t>(y, x) = open ? 0 : (d > 0 ? 3 : 1);
      signedRegion.at<float>(y, x) = open ? 0.0f : d;
    }
  }
  const PersonShape p = ScenePerson(size);
  frame->floatWorkB.Mat().setTo(cv::Scalar(0));
  // Clipping comes first because taking a sub-matrix that reaches outside the plane throws.
  frame->floatWorkB.Mat()(p.hand & cv::Rect(cv::Point(0, 0), size)).setTo(cv::Scalar(1.0f));
  frame->mode = 0;

  // Both lists are emptied before the early return, so a scene without users has none of either
  // record kind.
  frame->users->clear();
  frame->legacyUsers->clear();
  if (!options.withUsers) return frame;

  const cv::Rect box = cv::boundingRect(mask);
  // Binary moments count each mask pixel once, so m10 / m00 is the mean column and m01 / m00 the
  // mean row. These fill mean0 and mean1, while centerX and centerY are the middle of the bounding
  // box.
  const cv::Moments m = cv::moments(mask, true);
  const int cx = m.m00 > 0 ? static_cast<int>(m.m10 / m.m00) : box.x;
  const int cy = m.m00 > 0 ? static_cast<int>(m.m01 / m.m00) : box.y;

  vmo::userInfo user;
  user.id = 1;
  user.body.pixelCount = cv::countNonZero(mask);
  user.body.top = box.y;
  // Bounds in this record are inclusive, hence the minus one: a box of 42 rows from row 30 ends at
  // row 71.
  user.body.bottom = box.y + box.height - 1;
  user.body.left = box.x;
  user.body.right = box.x + box.width - 1;
  user.body.centerX = (user.body.left + user.body.right) / 2;
  user.body.centerY = (user.body.top + user.body.bottom) / 2;
  user.body.mean0 = cx;
  user.body.mean1 = cy;
  user.body.meanDepth = 1500;
  user.head.valid = true;
  user.head.box.top = static_cast<int32_t>(p.headCentre.y - p.headAxes.height);
  user.head.box.bottom = static_cast<int32_t>(p.headCentre.y + p.headAxes.height);
  user.head.box.left = static_cast<int32_t>(p.headCentre.x - p.headAxes.width);
  user.head.box.right = static_cast<int32_t>(p.headCentre.x + p.headAxes.width);
  user.ellipse = cv::RotatedRect(p.headCentre, cv::Size2f(2 * p.headAxes.width, 2 * p.headAxes.height), 0.0f);
  user.ellipseValid = true;
  user.ellipseWide = vmo::userInfo::WideEllipse(user.ellipse, true);
  frame->users->push_back(user);

  ::userInfo legacy;
  legacy.id = 1;
  legacy.body = user.body;
  legacy.body.bottom = box.y + box.height;  // exclusive in the legacy record
  legacy.body.right = box.x + box.width;
  // The head goes into window 0 with the corners of the other record. Its width is right minus
  // left: at 96 x 72 that is 57 - 38 = 19.
  ExtremityBox& head = legacy.windows[0];
  head.top = user.head.box.top;
  head.bottom = user.head.box.bottom;
  head.left = user.head.box.left;
  head.right = user.head.box.right;
  head.centerX = static_cast<int32_t>(p.headCentre.x);
  head.centerY = static_cast<int32_t>(p.headCentre.y);
  head.width = head.right - head.left;
  head.height = head.bottom - head.top;
  legacy.windowValid[0] = true;
  frame->legacyUsers->push_back(legacy);
  return frame;
}

// The module scene leaves a person in the region plane and a hand in the auxiliary plane.
// PaintScene touches neither, so both are cleared here before it paints the rest.
std::unique_ptr<vmo::Frame> MakeUniformScene(cv::Size size, cv::Vec3b colour, float signedValue) {
  auto frame = MakeModuleScene({.size = size, .withUsers = false});
  frame->maskWork.Mat().setTo(cv::Scalar(0));
  frame->floatWorkB.Mat().setTo(cv::Scalar(0));
  PaintScene(*frame, cv::Rect(cv::Point(0, 0), size), colour, signedValue);
  return frame;
}

// The area is clipped to the picture, so it may hang over the edge. Region and auxiliary planes
// keep their values; a caller that needs them to agree with the new signed value has to set them
// itself. A signed value of 0 gives alpha 0.
void PaintScene(vmo::Frame& frame, const cv::Rect& area, cv::Vec3b colour, float signedValue) {
  const cv::Rect r = area & cv::Rect(0, 0, frame.colorWork.width(), frame.colorWork.height());
  const cv::Scalar bgr(colour[0], colour[1], colour[2]);
  // Converting a single pixel with the same OpenCV call as the full scene gives the HSV that the
  // whole picture would have for this colour.
  cv::Mat pixel(1, 1, CV_8UC3, bgr), hsv;
  cv::cvtColor(pixel, hsv, cv::COLOR_BGR2HSV);
  const cv::Vec3b h = hsv.at<cv::Vec3b>(0, 0);
  frame.colorWork.Mat()(r).setTo(bgr);
  // When both colour planes share one buffer the first write has already painted it.
  if (frame.color.Mat().data != frame.colorWork.Mat().data) frame.color.Mat()(r).setTo(bgr);
  frame.hsvWork.Mat()(r).setTo(cv::Scalar(h[0], h[1], h[2]));
  frame.floatWorkA.Mat()(r).setTo(cv::Scalar(signedValue));
  frame.alphaWork.Mat()(r).setTo(cv::Scalar(signedValue > 0.0f ? 255 : 0));
}

vmo::HetMem NodeWeights(cv::Size size, float value) {
  vmo::HetMem w(size.width, size.height, vmo::HetMem::FMT_32FC1);
  w.Mat().setTo(cv::Scalar(value));
  return w;
}

}  // namespace module_test
