// A camera picture copied into a frame's plane in row bands: every row, in place, mirrored when
// asked, and nothing outside the plane touched, at sizes around the band height.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "PictureCopy.h"

TEST(PictureCopy, EveryRowInPlaceAndMirroredWhenAsked) {
  cv::setNumThreads(4);  // bands on several threads even on a small machine
  for (int rows : {1, 95, 96, 97, 193, 720}) {
    for (bool mirror : {false, true}) {
      cv::Mat picture(rows, 37, CV_8UC3);
      cv::randu(picture, 0, 256);
      // The plane is a view inside a larger buffer: its row stride differs from the picture's.
      cv::Mat buffer(rows + 2, 41, CV_8UC3, cv::Scalar::all(9));
      cv::Mat plane = buffer(cv::Rect(2, 1, 37, rows));
      CopyPicture(picture, plane, mirror);
      cv::Mat expected;
      if (mirror)
        cv::flip(picture, expected, 1);
      else
        expected = picture;
      EXPECT_EQ(cv::norm(plane, expected, cv::NORM_INF), 0) << rows << " rows, mirror " << mirror;
      cv::Mat outside = buffer.clone();
      outside(cv::Rect(2, 1, 37, rows)).setTo(cv::Scalar::all(9));
      EXPECT_EQ(cv::norm(outside, cv::Mat(buffer.size(), CV_8UC3, cv::Scalar::all(9)), cv::NORM_INF), 0)
          << rows << " rows, mirror " << mirror << ": written outside the plane";
    }
  }
  cv::setNumThreads(-1);
}
