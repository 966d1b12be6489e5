// Stand-in detection step until the colour fill joins the hair detector: it finds no hair and
// leaves the caller's maps as they are.
#include "head/HairDetection.h"

void HairDetection::Detect(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat*, const vmo::userInfo&,
                           cv::Mat&, cv::Mat&, const cv::Mat*, const cv::Mat*) {
  hair_detected = false;
}
