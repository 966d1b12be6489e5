// HueMeanShift: OpenCV conversion, histogram, back projection and mean shift, shared by both hue models.
#include "legacy/HueMeanShift.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <cstring>
#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"

void HuePlanes::Create(int width, int height) {
  CheckPlaneDimensions(width, height, "HueHistogramModel");
  // The histogram is left out because its size depends on the bin count; calcHist allocates it in
  // FollowHue.
  reference.create(height, width, CV_8UC3);
  current.create(height, width, CV_8UC3);
  hsv.create(height, width, CV_8UC3);
  hue.create(height, width, CV_8UC1);
  projection.create(height, width, CV_8UC1);
}

void HuePlanes::CheckPicture(size_t bytes, const char* who) const {
  if (bytes != current.total() * 3)
    throw std::invalid_argument(std::string(who) + ": picture of " + std::to_string(bytes) + " bytes, not " +
                                std::to_string(current.cols) + "x" + std::to_string(current.rows) + "x3");
}

bool HuePlanes::Inside(const cv::Rect& w) const {
  // 64-bit ends: a window far outside must not wrap back in.
  return w.width > 0 && w.height > 0 && w.x >= 0 && w.y >= 0 && int64_t(w.x) + w.width <= current.cols &&
         int64_t(w.y) + w.height <= current.rows;
}

// One copy is enough because create lays the rows out without gaps; bgr must be packed the same
// way.
void HuePlanes::SetReference(const uint8_t* bgr) { std::memcpy(reference.data, bgr, reference.total() * 3); }

cv::Rect FollowHue(HuePlanes& p, const uint8_t* bgr, cv::Rect window, int bins, float low, float high) {
  std::memcpy(p.current.data, bgr, p.current.total() * 3);
  cv::cvtColor(p.current, p.hsv, cv::COLOR_BGR2HSV);
  cv::Mat windowHsv(window.height, window.width, CV_8UC3), windowHue(window.height, window.width, CV_8UC1);
  cv::cvtColor(p.reference(window), windowHsv, cv::COLOR_BGR2HSV);
  cv::extractChannel(p.hsv, p.hue, 0);
  cv::extractChannel(windowHsv, windowHue, 0);
  const int channels[] = {0};
  // Hues outside the range are not counted and project to 0. With 25 bins over 0..180 a bin is 7.2
  // wide, so hue 100 falls into bin 13.
  const float range[] = {low, high};
  const float* ranges[] = {range};
  cv::calcHist(&windowHue, 1, channels, cv::Mat(), p.histogram, 1, &bins, ranges, true, false);
  // The projection has 8 bits, so the counts are stretched to fill it: 0, 50 and 200 become 0,
  // 63.75 and 255.
  cv::normalize(p.histogram, p.histogram, 0, 255, cv::NORM_MINMAX);
  cv::calcBackProject(&p.hue, 1, channels, p.histogram, p.projection, ranges, 1.0, true);
  // Moves the local copy of the window and keeps its size, so the caller's rectangle changes only
  // through the return value.
  cv::meanShift(p.projection, window, cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1.0));
  return window;
}
