// CascadeFaceClassifier: reading a cascade from a storage node and running it.
#include "head/CascadeFaceClassifier.h"

bool CascadeFaceClassifier::Read(const cv::FileNode& node) {
  bool read = false;
  try {
    read = classifier_.read(node);
  } catch (const cv::Exception&) {
  }
  // A half-read cascade must not run: the classifier stays as empty as without one.
  if (!read) classifier_ = cv::CascadeClassifier();
  return read;
}

void CascadeFaceClassifier::DetectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& faces, double scaleFactor,
                                             int minNeighbors, int flags, cv::Size minSize, cv::Size maxSize) {
  classifier_.detectMultiScale(image, faces, scaleFactor, minNeighbors, flags, minSize, maxSize);
}
