// Door checks of the stages' image arguments: size and type before any pixel is touched.
#pragma once

#include <stdexcept>
#include <string>

#include <opencv2/core/check.hpp>
#include <opencv2/core/mat.hpp>

// Throws std::invalid_argument("<who>: <what> must be a <w>x<h> plane of type <type>") unless
// `m` has that size and type.
inline void RequirePlane(const cv::Mat& m, cv::Size size, int type, const char* who, const char* what) {
  if (m.dims == 2 && m.size() == size && m.type() == type) return;
  throw std::invalid_argument(std::string(who) + ": " + what + " must be a " + std::to_string(size.width) + "x" +
                              std::to_string(size.height) + " plane of type " + cv::typeToString(type) +
                              " (got " + std::to_string(m.cols) + "x" + std::to_string(m.rows) + " " +
                              cv::typeToString(m.type()) + ")");
}

// As RequirePlane, for a plane read at `size` from its top-left corner: it may be larger.
inline void RequirePlaneAtLeast(const cv::Mat& m, cv::Size size, int type, const char* who, const char* what) {
  if (m.dims == 2 && m.rows >= size.height && m.cols >= size.width && m.type() == type && !m.empty()) return;
  throw std::invalid_argument(std::string(who) + ": " + what + " must be a plane of type " + cv::typeToString(type) +
                              " of at least " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                              " (got " + std::to_string(m.cols) + "x" + std::to_string(m.rows) + " " +
                              cv::typeToString(m.type()) + ")");
}
