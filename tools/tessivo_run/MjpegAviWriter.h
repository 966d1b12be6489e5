// A Motion-JPEG AVI file that stays playable when its writer is killed: frames go straight to the
// file, and the index and header counts are rewritten at intervals, so a reader finds at least
// every frame written before the last rewrite.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace avc {
class MjpegEncoder;
}

namespace tessivo {

class MjpegAviWriter {
public:
  // Null, reason in `why`, when the file cannot be made or the size or rate are out of range.
  static std::unique_ptr<MjpegAviWriter> open(const std::string& path, int width, int height, double fps, std::string* why);
  ~MjpegAviWriter();
  MjpegAviWriter(const MjpegAviWriter&) = delete;
  MjpegAviWriter& operator=(const MjpegAviWriter&) = delete;

  // One 8-bit BGR frame of the file's size. False (reason in `why`) when it cannot be written.
  bool write(const cv::Mat& frame, std::string* why);
  // Writes the final index and closes the file.
  void close();

  uint64_t frames() const { return index_.size(); }
  // Frames that the index on disk covers now.
  uint64_t indexedFrames() const { return indexed_; }

private:
  struct Entry {
    uint32_t offset;  // from the "movi" list's type field
    uint32_t size;
  };
  MjpegAviWriter(int fd, int width, int height, double fps);
  bool writeHeader();
  // The index after the last frame and the sizes and counts that cover them.
  bool checkpoint();
  bool pwriteAll(const void* data, size_t size, uint64_t offset);
  // A frame chunk: its 8-byte head and its data in one call where the kernel takes them whole.
  bool pwriteChunk(const uint8_t (&head)[8], const std::vector<uint8_t>& data, uint64_t offset);
  void set32(uint64_t offset, uint32_t value);

  int fd_;
  int width_, height_;
  double fps_;
  uint64_t moviType_ = 0;  // file offset of the "movi" fourcc
  uint64_t end_ = 0;       // end of the last frame chunk
  uint32_t largest_ = 0;
  std::vector<Entry> index_;
  uint64_t indexed_ = 0;
  // Kept from frame to frame with their room, so frames of the file's size allocate nothing.
  std::unique_ptr<avc::MjpegEncoder> encoder_;
  std::vector<uint8_t> jpeg_;
  std::vector<uint8_t> indexBytes_;
  // The header as on disk: a checkpoint sets its counts here and writes it in one call.
  std::vector<uint8_t> header_;
};

}  // namespace tessivo
