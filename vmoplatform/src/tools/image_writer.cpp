// vmo::ImageWriter over OpenCV's encoders, with UTF-8 file names for wide paths.
#include "tools/image_writer.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/media_calls.h"
#include "utils/platform_report.h"

namespace vmo::ImageWriter {

namespace {

// Linux file names are bytes, conventionally UTF-8; wchar_t holds UTF-32 code points.
std::optional<std::string> ToUtf8(const wchar_t* wide) {
  std::string out;
  for (; *wide; ++wide) {
    const auto cp = static_cast<uint32_t>(*wide);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // The lead byte holds the high bits and each following byte six more: U+00E9 becomes 0xC0 |
      // 3 and 0x80 | 0x29, that is C3 A9.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // lone surrogate
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Closes the file if the writer is left before its own fclose. unique_ptr skips the deleter for
// null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool WriteImage(const char* path, const cv::Mat& image) {
  std::string error;
  const ImageFileCalls* calls = LoadImageFileCalls(&error);
  if (!calls) {
    PLATFORM_ERROR("%s", error.c_str());
    return false;
  }
  return calls->writeImage(path ? path : "", image);
}

bool WriteImage(const wchar_t* path, const cv::Mat& image) {
  if (!path) return false;
  const std::optional<std::string> narrow = ToUtf8(path);
  if (!narrow) {
    PLATFORM_ERROR("the path is not valid Unicode");
    return false;
  }
  // The extension keeps its dot (".png" for "out/a.png"), and it alone tells the encoder which
  // format to produce.
  const std::string ext = std::filesystem::path(*narrow).extension().string();
  std::string error;
  const ImageFileCalls* calls = LoadImageFileCalls(&error);
  if (!calls) {
    PLATFORM_ERROR("%s", error.c_str());
    return false;
  }
  // The picture is encoded in memory before the file is opened, because "wb" empties an existing
  // file; a failed encoding thus leaves the earlier file as it was.
  std::vector<uchar> bytes;
  if (!calls->encodeImage(ext, image, bytes)) return false;

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(narrow->c_str(), "wb"));
  if (!file) {
    PLATFORM_ERROR("cannot open %s for writing", narrow->c_str());
    return false;
  }
  // The write is judged before the close, and the close is judged too, since buffered bytes may
  // reach the disk only then. release() gives up ownership, so FileCloser does not close the same
  // file a second time.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // Report a short write or a failed close rather than leave a cut file passing for written.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    PLATFORM_ERROR("writing %s failed", narrow->c_str());
    return false;
  }
  return true;
}

}  // namespace vmo::ImageWriter
