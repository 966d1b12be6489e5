// Motion-JPEG in a RIFF AVI with an idx1 index, written through plain file calls.
#include "MjpegAviWriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "avcapture/frame_convert.h"

namespace tessivo {

namespace {

// AVI holds 32-bit sizes: a file stops taking frames well before them.
constexpr uint64_t kMaxFileBytes = 0xF0000000ull;
constexpr int kJpegQuality = 90;
constexpr uint32_t kKeyFrame = 0x10;
constexpr uint32_t kHasIndex = 0x10;

// Offsets of the fields that checkpoints rewrite, fixed by the header layout below.
constexpr uint64_t kRiffSize = 4;
constexpr uint64_t kTotalFrames = 48;
constexpr uint64_t kSuggestedBuffer = 60;
constexpr uint64_t kStreamLength = 140;
constexpr uint64_t kStreamBuffer = 144;
constexpr uint64_t kMoviSize = 216;
constexpr uint64_t kHeaderBytes = 224;

// Little-endian fields appended to a buffer.
struct Bytes {
  std::vector<uint8_t>& b;
  void fourcc(const char* f) { b.insert(b.end(), f, f + 4); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  }
};

}  // namespace

std::unique_ptr<MjpegAviWriter> MjpegAviWriter::open(const std::string& path, int width, int height, double fps, std::string* why) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !(fps > 0 && fps <= 1000)) {
    if (why) *why = "a video size or frame rate out of range";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<MjpegAviWriter> w(new MjpegAviWriter(fd, width, height, fps));
  // Room for two minutes of index from the start: it grows (by doubling) only in longer runs.
  const size_t frames = static_cast<size_t>(std::ceil(fps * 120));
  w->index_.reserve(frames);
  w->indexBytes_.reserve(8 + 16 * frames);
  if (!w->writeHeader() || !w->checkpoint()) {
    if (why) *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return w;
}

MjpegAviWriter::MjpegAviWriter(int fd, int width, int height, double fps)
    : fd_(fd), width_(width), height_(height), fps_(fps), encoder_(std::make_unique<avc::MjpegEncoder>()) {}

MjpegAviWriter::~MjpegAviWriter() { close(); }

bool MjpegAviWriter::pwriteAll(const void* data, size_t size, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool MjpegAviWriter::pwriteChunk(const uint8_t (&head)[8], const std::vector<uint8_t>& data, uint64_t offset) {
  iovec parts[2] = {{const_cast<uint8_t*>(head), sizeof head}, {const_cast<uint8_t*>(data.data()), data.size()}};
  ssize_t n;
  do n = ::pwritev(fd_, parts, 2, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // A short write (a nearly full disk) goes on from where it stopped.
  const size_t done = static_cast<size_t>(n);
  if (done < sizeof head && !pwriteAll(head + done, sizeof head - done, offset + done)) return false;
  const size_t dataDone = done > sizeof head ? done - sizeof head : 0;
  return pwriteAll(data.data() + dataDone, data.size() - dataDone, offset + sizeof head + dataDone);
}

void MjpegAviWriter::set32(uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) header_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

bool MjpegAviWriter::writeHeader() {
  // The rate as a fraction with a millisecond-precise numerator (29.97 stays 29970/1000).
  const uint32_t scale = 1000, rate = static_cast<uint32_t>(std::lround(fps_ * scale));
  const uint32_t imageBytes = static_cast<uint32_t>(width_) * static_cast<uint32_t>(height_) * 3;
  header_.clear();
  Bytes h{header_};
  h.fourcc("RIFF");
  h.u32(0);  // patched
  h.fourcc("AVI ");
  h.fourcc("LIST");
  h.u32(192);
  h.fourcc("hdrl");
  h.fourcc("avih");
  h.u32(56);
  h.u32(static_cast<uint32_t>(std::lround(1e6 / fps_)));
  h.u32(0);  // max bytes per second
  h.u32(0);  // padding granularity
  h.u32(kHasIndex);
  h.u32(0);  // total frames, patched
  h.u32(0);  // initial frames
  h.u32(1);  // streams
  h.u32(0);  // suggested buffer, patched
  h.u32(static_cast<uint32_t>(width_));
  h.u32(static_cast<uint32_t>(height_));
  for (int i = 0; i < 4; ++i) h.u32(0);
  h.fourcc("LIST");
  h.u32(116);
  h.fourcc("strl");
  h.fourcc("strh");
  h.u32(56);
  h.fourcc("vids");
  h.fourcc("MJPG");
  h.u32(0);  // flags
  h.u16(0);  // priority
  h.u16(0);  // language
  h.u32(0);  // initial frames
  h.u32(scale);
  h.u32(rate);
  h.u32(0);  // start
  h.u32(0);  // length, patched
  h.u32(0);  // suggested buffer, patched
  h.u32(0xFFFFFFFFu);  // quality: default
  h.u32(0);            // sample size: varies
  h.u16(0);
  h.u16(0);
  h.u16(static_cast<uint16_t>(width_));
  h.u16(static_cast<uint16_t>(height_));
  h.fourcc("strf");
  h.u32(40);
  h.u32(40);
  h.u32(static_cast<uint32_t>(width_));
  h.u32(static_cast<uint32_t>(height_));
  h.u16(1);
  h.u16(24);
  h.fourcc("MJPG");
  h.u32(imageBytes);
  for (int i = 0; i < 4; ++i) h.u32(0);
  h.fourcc("LIST");
  h.u32(4);  // patched
  h.fourcc("movi");
  if (h.b.size() != kHeaderBytes) return false;
  moviType_ = kHeaderBytes - 4;
  end_ = kHeaderBytes;
  return pwriteAll(h.b.data(), h.b.size(), 0);
}

bool MjpegAviWriter::checkpoint() {
  // Built in a buffer that keeps its room, so a checkpoint allocates only when the index outgrows it.
  indexBytes_.clear();
  Bytes idx{indexBytes_};
  idx.fourcc("idx1");
  idx.u32(static_cast<uint32_t>(index_.size() * 16));
  for (const Entry& e : index_) {
    idx.fourcc("00dc");
    idx.u32(kKeyFrame);
    idx.u32(e.offset);
    idx.u32(e.size);
  }
  const uint64_t fileEnd = end_ + idx.b.size();
  // The index first, then the sizes that point readers at it: a kill in between leaves the last
  // complete index reachable. The file is opened empty and frames and index only grow it, so
  // nothing after the index needs cutting.
  if (!pwriteAll(idx.b.data(), idx.b.size(), end_)) return false;
  const uint32_t frames = static_cast<uint32_t>(index_.size());
  set32(kMoviSize, static_cast<uint32_t>(end_ - moviType_));
  set32(kRiffSize, static_cast<uint32_t>(fileEnd - 8));
  set32(kTotalFrames, frames);
  set32(kStreamLength, frames);
  set32(kSuggestedBuffer, largest_ + 8);
  set32(kStreamBuffer, largest_ + 8);
  // From the first field a checkpoint sets to the last: one write instead of one per field.
  if (!pwriteAll(header_.data() + kRiffSize, kMoviSize + 4 - kRiffSize, kRiffSize)) return false;
  indexed_ = index_.size();
  return true;
}

bool MjpegAviWriter::write(const cv::Mat& frame, std::string* why) {
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  if (fd_ < 0) return fail("the video is closed");
  if (frame.type() != CV_8UC3 || frame.cols != width_ || frame.rows != height_) return fail("a frame of another size or type");
  if (!encoder_->encode(frame, jpeg_, kJpegQuality)) return fail("the frame cannot be encoded");
  const uint32_t size = static_cast<uint32_t>(jpeg_.size());
  const uint64_t padded = 8 + size + (size & 1);
  if (end_ + padded + 16 * (index_.size() + 1) + 8 > kMaxFileBytes) return fail("the video has reached its largest size");
  const uint8_t head[8] = {'0', '0', 'd', 'c', static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                           static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  if (size & 1) jpeg_.push_back(0);
  if (!pwriteChunk(head, jpeg_, end_))
    return fail(std::string("cannot write the video: ") + std::strerror(errno));
  index_.push_back({static_cast<uint32_t>(end_ - moviType_), size});
  end_ += padded;
  largest_ = std::max(largest_, size);
  // Rewriting the index costs its size: doing it after every 1/64 of the frames so far keeps that
  // a constant share per frame, and every two seconds of video bounds what a kill can leave out.
  const uint64_t n = index_.size();
  const uint64_t every = std::clamp<uint64_t>(n / 64, 1, std::max<uint64_t>(1, static_cast<uint64_t>(fps_ * 2)));
  if (n - indexed_ >= every && !checkpoint()) return fail(std::string("cannot write the video index: ") + std::strerror(errno));
  return true;
}

void MjpegAviWriter::close() {
  if (fd_ < 0) return;
  checkpoint();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tessivo
