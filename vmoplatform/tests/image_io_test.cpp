// Image files: reading as BGR, writing by extension, wide-character paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "tools/image_reader.h"
#include "tools/image_writer.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own. The process number and the test name are part of the
// folder name, so tests running in parallel do not meet.
class ImageFiles : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vmo_img_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same name may have left; one test counts the files in
    // the folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static cv::Mat Pattern(int type) {
    cv::Mat m(24, 32, type);
    // The upper bound of randu is exclusive, so values run from 0 to 254. Random content makes the
    // lossless comparison sensitive to swapped channels or shifted rows.
    cv::randu(m, 0, 255);
    return m;
  }
  static std::vector<uchar> Bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

}  // namespace

TEST_F(ImageFiles, FormatFollowsTheExtension) {
  const cv::Mat bgr = Pattern(CV_8UC3);
  struct Case {
    const char* ext;
    // The first bytes of the file show which encoder really ran, independently of the file name.
    std::vector<uchar> magic;
    bool lossless;
  };
  const std::vector<Case> cases = {
      {".png", {0x89, 'P', 'N', 'G'}, true},
      {".jpg", {0xFF, 0xD8, 0xFF}, false},
      {".bmp", {'B', 'M'}, true},
      {".tif", {'I', 'I', 42, 0}, true},
  };
  for (const Case& c : cases) {
    const fs::path p = dir_ / (std::string("img") + c.ext);
    ASSERT_TRUE(vmo::ImageWriter::WriteImage(p.c_str(), bgr)) << c.ext;
    const std::vector<uchar> bytes = Bytes(p);
    // std::equal reads as many bytes as the signature has, so a shorter file must stop the test
    // here.
    ASSERT_GE(bytes.size(), c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), bytes.begin())) << c.ext;

    cv::Mat back;
    ASSERT_TRUE(vmo::ImageReader::ReadImage(p.c_str(), back)) << c.ext;
    EXPECT_EQ(back.type(), CV_8UC3);
    EXPECT_EQ(back.size(), bgr.size());
    // JPEG changes pixel values, so for it only type and size are compared.
    if (c.lossless) {
      EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0) << c.ext;
    }
  }
  // An extension without an encoder throws; it does not return false like other failures.
  EXPECT_THROW(vmo::ImageWriter::WriteImage((dir_ / "img.nope").c_str(), bgr), cv::Exception);
}

TEST_F(ImageFiles, ReadGivesThreeChannels) {
  cv::Mat bgra(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 128));
  const fs::path alpha = dir_ / "alpha.png";
  ASSERT_TRUE(cv::imwrite(alpha.string(), bgra));
  cv::Mat img;
  ASSERT_TRUE(vmo::ImageReader::ReadImage(alpha.c_str(), img));
  EXPECT_EQ(img.channels(), 3);
  // The alpha of 128 is dropped, not blended: the colour values come back unchanged.
  EXPECT_EQ(img.at<cv::Vec3b>(3, 3), cv::Vec3b(10, 20, 30));

  cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(77));
  const fs::path g = dir_ / "grey.png";
  ASSERT_TRUE(cv::imwrite(g.string(), grey));
  ASSERT_TRUE(vmo::ImageReader::ReadImage(g.c_str(), img));
  // A grey value is repeated in all three channels.
  EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(77, 77, 77));
}

TEST_F(ImageFiles, FailedReadsLeaveAnEmptyImage) {
  const fs::path junk = dir_ / "junk.png";
  std::ofstream(junk) << "not a picture";
  const fs::path cut = dir_ / "cut.png";
  {
    std::vector<uchar> png;
    cv::imencode(".png", Pattern(CV_8UC3), png);
    // 40 bytes keep the PNG signature (8) and the header chunk (25) whole and cut into what
    // follows, so the size can be read but the pixels cannot.
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), 40);
  }
  for (const fs::path& p : {dir_ / "missing.png", junk, cut, dir_}) {
    // Starts with a filled image, so a reader that merely left it alone would fail the check for
    // emptiness.
    cv::Mat img = Pattern(CV_8UC3);
    EXPECT_FALSE(vmo::ImageReader::ReadImage(p.c_str(), img)) << p;
    EXPECT_TRUE(img.empty()) << p;
  }
  cv::Mat img = Pattern(CV_8UC3);
  EXPECT_FALSE(vmo::ImageReader::ReadImage(nullptr, img));
  EXPECT_TRUE(img.empty());
}

TEST_F(ImageFiles, WidePathsAreWrittenAsUtf8) {
  const cv::Mat bgr = Pattern(CV_8UC3);
  std::vector<uchar> expected;
  ASSERT_TRUE(cv::imencode(".png", bgr, expected));

  // The name holds characters that take two, three and four bytes in UTF-8.
  const std::wstring wide = dir_.wstring() + L"/Bild \u00fcber \u65e5\u672c \U0001F600.png";
  ASSERT_TRUE(vmo::ImageWriter::WriteImage(wide.c_str(), bgr));
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // the "be" of "ber" would be read as part of it.
  const fs::path utf8 = dir_ / "Bild \xC3\xBC" "ber \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.png";
  ASSERT_TRUE(fs::exists(utf8));
  EXPECT_EQ(Bytes(utf8), expected);

  EXPECT_FALSE(vmo::ImageWriter::WriteImage(static_cast<const wchar_t*>(nullptr), bgr));
  // A lone surrogate has no valid UTF-8 form, so the path cannot be converted.
  const std::wstring surrogate = dir_.wstring() + L"/bad" + wchar_t(0xD800) + L".png";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(vmo::ImageWriter::WriteImage(surrogate.c_str(), bgr));
  EXPECT_FALSE(vmo::ImageWriter::WriteImage((dir_.wstring() + L"/no/such/dir.png").c_str(), bgr));
  testing::internal::GetCapturedStdout();
  // The one entry is the picture written above.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "failed writes create no file";
  EXPECT_THROW(vmo::ImageWriter::WriteImage((dir_.wstring() + L"/x.nope").c_str(), bgr), cv::Exception);
}
