// vmo::PictureFile: header sizes of the common picture formats, read before OpenCV decodes; a
// header that claims gigabytes would otherwise be decoded into gigabytes.
#include "tools/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tools/media_calls.h"

namespace vmo::PictureFile {
namespace {

// These helpers build values by shifting bytes, so the host's byte order and alignment do not
// matter: bytes 01 02 give 258 from Be16 and 513 from Le16. They check no bounds; the caller must
// have tested the buffer size.
uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t Le24(const uint8_t* p) { return Le16(p) | uint32_t(p[2]) << 16; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// The size test runs before the compare, so a buffer too short for the text gives false.
bool Starts(const std::vector<uint8_t>& b, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(&b[at], text, n) == 0;
}

// The frame header (SOFn) of a JPEG stream, found by walking its segments.
bool JpegSize(const std::vector<uint8_t>& b, uint64_t& w, uint64_t& h) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      // Moving one byte, not two, lets the last 0xFF of a run serve as the prefix of the real
      // marker.
      ++at;  // fill byte
      continue;
    }
    // These markers stand alone, with no length field to skip by.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += 2;
      continue;
    }
    const uint32_t length = Be16(&b[at + 2]);
    if (length < 2) return false;
    // C4, C8 and CC lie inside the SOF range but are not frame headers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Marker, length and a precision byte fill offsets 0 to 4; height sits at 5 and width at 7,
      // so nine bytes are needed.
      if (at + 9 > b.size()) return false;
      h = Be16(&b[at + 5]);
      w = Be16(&b[at + 7]);
      return true;
    }
    // The length counts its own two bytes but not the marker's: a length of 16 moves 18 bytes on.
    at += 2 + length;
  }
  return false;
}

// "P1".."P6": width and height as decimal words, with comments from '#' to the line's end.
bool PnmSize(const std::vector<uint8_t>& b, uint64_t& w, uint64_t& h) {
  size_t at = 2;
  uint64_t values[2] = {};
  for (uint64_t& v : values) {
    // Repeats because whitespace and comments may alternate before a number.
    for (;;) {
      while (at < b.size() && std::isspace(b[at])) ++at;
      if (at < b.size() && b[at] == '#') {
        while (at < b.size() && b[at] != '\n') ++at;
        continue;
      }
      break;
    }
    if (at >= b.size() || !std::isdigit(b[at])) return false;
    for (; at < b.size() && std::isdigit(b[at]); ++at) {
      v = v * 10 + (b[at] - '0');
      // Tested after each digit, so a long run of digits is refused before v can wrap.
      if (v > (uint64_t(1) << 32)) return false;
    }
  }
  w = values[0];
  h = values[1];
  return true;
}

cv::Mat Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return cv::Mat();
}

}  // namespace

bool HeaderSize(const std::vector<uint8_t>& b, uint64_t& w, uint64_t& h) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= 24 && std::memcmp(b.data(), kPng, 8) == 0 && Starts(b, 12, "IHDR")) {
    w = Be32(&b[16]);
    h = Be32(&b[20]);
    return true;
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return JpegSize(b, w, h);
  if (b.size() >= 26 && Starts(b, 0, "BM")) {
    const int32_t width = static_cast<int32_t>(Le32(&b[18])), height = static_cast<int32_t>(Le32(&b[22]));
    // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits.
    w = width < 0 ? uint64_t(-int64_t(width)) : uint64_t(width);
    h = height < 0 ? uint64_t(-int64_t(height)) : uint64_t(height);
    return true;
  }
  if (b.size() >= 30 && Starts(b, 0, "RIFF") && Starts(b, 8, "WEBP")) {
    if (Starts(b, 12, "VP8X")) {
      // VP8X stores each side minus one, so a stored 799 means 800.
      w = uint64_t(Le24(&b[24])) + 1;
      h = uint64_t(Le24(&b[27])) + 1;
      return true;
    }
    if (Starts(b, 12, "VP8L") && b[20] == 0x2f) {
      // Two 14-bit fields, each side minus one: width in the low bits, height above it.
      const uint32_t bits = Le32(&b[21]);
      w = (bits & 0x3fff) + 1;
      h = ((bits >> 14) & 0x3fff) + 1;
      return true;
    }
    if (Starts(b, 12, "VP8 ")) {
      // The top two bits hold a scaling hint, not size.
      w = Le16(&b[26]) & 0x3fff;
      h = Le16(&b[28]) & 0x3fff;
      return true;
    }
    return false;
  }
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return PnmSize(b, w, h);
  return false;
}

cv::Mat Read(const std::string& path, int flags, std::string* why) {
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer; fstat can then reject it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Refuse(why, std::strerror(errno));
  struct stat st {};
  std::vector<uint8_t> bytes;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && uint64_t(st.st_size) <= kMaxFileBytes) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended early; the resize below drops the unread tail.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  if (!regular) return Refuse(why, "not a regular file");
  if (uint64_t(st.st_size) > kMaxFileBytes) return Refuse(why, "file too large");
  if (bytes.empty()) return Refuse(why, "empty file");
  uint64_t w = 0, h = 0;
  // Each side is tested before the product, so only sides within kMaxPixels are multiplied. An
  // unrecognised header passes on to the decoder.
  if (HeaderSize(bytes, w, h) && (w == 0 || h == 0 || w > kMaxPixels || h > kMaxPixels || w * h > kMaxPixels))
    return Refuse(why, "picture of " + std::to_string(w) + "x" + std::to_string(h) + " is too large");
  std::string error;
  const ImageFileCalls* calls = LoadImageFileCalls(&error);
  if (!calls) return Refuse(why, "pictures cannot be read here: " + error);
  cv::Mat picture;
  // Dropping any partial result lets the empty test cover both kinds of failure.
  if (!calls->decodeImage(bytes, flags, picture, error)) picture.release();
  if (picture.empty()) return Refuse(why, "not a picture this system can read");
  // Catches pictures whose header HeaderSize did not recognise, or whose decoded size differs from
  // it.
  if (uint64_t(picture.cols) * uint64_t(picture.rows) > kMaxPixels)
    return Refuse(why, "picture too large");
  return picture;
}

}  // namespace vmo::PictureFile
