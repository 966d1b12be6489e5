// The companions' error rule: OpenCV's exceptions end as false with their text.
#pragma once

#include <exception>
#include <string>

#include <opencv2/core.hpp>

namespace vmo::media {

template <typename Body>
bool Guarded(std::string& error, const Body& body) {
  try {
    return body();
  } catch (const cv::Exception& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace vmo::media
