// The output folder: a Motion-JPEG AVI video that stays playable if the run is killed, and PNG
// pictures.
#include "OutputWriter.h"

#include "MjpegAviWriter.h"
#include "PictureEncoder.h"

#include <algorithm>
#include <cstdio>

namespace tessivo {

namespace fs = std::filesystem;

namespace {

// Shared by openVideo, which creates the file, and prepare, which deletes an earlier run's copy,
// so both follow a change here.
constexpr const char* kVideoStem = "tessivo";

std::string pictureName(uint64_t frame) {
  char name[32];
  // Four digits is a minimum: frame 7 gives frame-0007.png and frame 12345 gives frame-12345.png.
  // Even a 20-digit number fits the 32 bytes.
  std::snprintf(name, sizeof name, "frame-%04llu.png", static_cast<unsigned long long>(frame));
  return name;
}

}  // namespace

OutputWriter::OutputWriter(fs::path folder, uint64_t expectedFrames, double fps)
    : folder_(std::move(folder)), expected_(expectedFrames), fps_(fps), pictureFrames_(pictureFrames(expectedFrames)) {}

OutputWriter::~OutputWriter() { finish(); }

// Splits the run into n equal parts and takes the middle of each, as 1-based frame numbers. With
// expected 100 and n 4 that gives 13, 38, 63 and 88. When expected is no more than kPictures, n
// equals expected and each frame is picked once. The result never exceeds expected.
std::vector<uint64_t> OutputWriter::pictureFrames(uint64_t expected) {
  std::vector<uint64_t> at;
  if (expected == 0) return at;
  const uint64_t n = std::min<uint64_t>(kPictures, expected);
  // Spread over the run, away from its first frames.
  for (uint64_t k = 0; k < n; ++k) at.push_back(1 + (expected * (2 * k + 1)) / (2 * n));
  return at;
}

bool OutputWriter::prepare(std::string* why) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_, ec)) {
    if (why) *why = "cannot make the output folder " + folder_.string() + (ec ? ": " + ec.message() : "");
    return false;
  }
  // Only names this program writes: an output folder may hold the user's own files.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    const bool ours = (name.rfind("frame-", 0) == 0 && entry.path().extension() == ".png") ||
                      name == std::string(kVideoStem) + ".mp4" || name == std::string(kVideoStem) + ".avi";
    if (ours && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  }
  return true;
}

bool OutputWriter::openVideo(int width, int height, std::string* why) {
  const fs::path path = folder_ / (std::string(kVideoStem) + ".avi");
  std::string reason;
  video_ = MjpegAviWriter::open(path.string(), width, height, fps_, &reason);
  if (!video_) {
    if (why) *why = "cannot write the video: " + reason;
    return false;
  }
  videoPath_ = path;
  return true;
}

bool OutputWriter::add(const cv::Mat& frame, std::string* why) {
  if (frame.empty() || frame.type() != CV_8UC3) {
    if (why) *why = "a frame that is not 8-bit BGR";
    return false;
  }
  // The video takes its size from the first frame, so no video file exists until one arrives, and
  // later frames must match it.
  if (frames_ == 0) {
    width_ = frame.cols;
    height_ = frame.rows;
    if (!openVideo(width_, height_, why)) return false;
  } else if (frame.cols != width_ || frame.rows != height_) {
    if (why) *why = "the frame size changed during the run";
    return false;
  }
  // Counted before the picture check, so the first frame is 1, as in pictureFrames.
  ++frames_;
  if (!video_->write(frame, why)) return false;
  // A deep copy for finish to fall back on, no longer needed once a picture has been written.
  if (pictures_.empty()) frame.copyTo(last_);
  if (wantsPicture(frames_)) {
    const fs::path path = folder_ / pictureName(frames_);
    if (!PictureEncoder::WritePng(path.string(), frame, nullptr)) {
      if (why) *why = "cannot write " + path.string();
      return false;
    }
    pictures_.push_back(path);
  }
  return true;
}

bool OutputWriter::wantsPicture(uint64_t n) const {
  // With no known length, pictures come at a fixed stride up to a cap, so a long run cannot fill
  // the folder with them.
  if (expected_ == 0) return n % kOpenEndedStride == 0 && pictures_.size() < kMaxOpenEndedPictures;
  for (uint64_t at : pictureFrames_)
    if (at == n) return true;
  return false;
}

// Can be called again, as the destructor does: by then video_ is null and last_ is empty, so
// nothing is repeated.
void OutputWriter::finish() {
  if (video_) video_->close();
  video_.reset();
  // A run stopped before its first picture still leaves one to look at: its last frame.
  if (pictures_.empty() && !last_.empty()) {
    const fs::path path = folder_ / pictureName(frames_);
    if (PictureEncoder::WritePng(path.string(), last_, nullptr)) pictures_.push_back(path);
  }
  last_.release();
}

}  // namespace tessivo
