// The extractor's fixture with the library's own colour engine, the 512x512 test portrait with the
// boxes that lie on the person and on the background, and a temporary file removed at scope end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "engines/UserExtraction2D.h"
#include "extractor_fixture.h"

namespace testing_support {

// Boxes (x, y, w, h) of the 512x512 portrait.
inline const cv::Rect kPerson[] = {{195, 90, 55, 60}, {170, 175, 90, 40}, {60, 330, 70, 90}};
inline const cv::Rect kBackground[] = {{462, 0, 50, 50}, {320, 10, 50, 50}, {60, 0, 60, 25}};

inline cv::Mat Portrait() {
  return cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
}

// A path in the temporary folder, unique to the process and the tag; removed before and after.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& tag)
      : path((std::filesystem::temp_directory_path() / (tag + "_" + std::to_string(::getpid()) + ".h5")).string()) {
    std::filesystem::remove(path);
  }
  ~TempFile() { std::filesystem::remove(path); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

// The library's own colour engine for families 7 and 8 in place of the test engine; the library's
// registration is put back afterwards.
class ColourEngineFixture : public ExtractorFixture {
protected:
  void SetUp() override {
    ExtractorFixture::SetUp();
    vmo::RegisterUserExtraction2D();
  }
  void TearDown() override {
    ExtractorFixture::TearDown();
    vmo::RegisterUserExtraction2D();
  }
};

}  // namespace testing_support
