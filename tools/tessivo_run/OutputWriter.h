// What the main job leaves for a person to look at: a short video of the listener's frames and a
// few of them as PNG pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace tessivo {

class MjpegAviWriter;

class OutputWriter {
public:
  // `expectedFrames` 0: open-ended (a picture every `openEndedStride` frames, at most
  // kMaxOpenEndedPictures); otherwise kPictures pictures spread over the run.
  static constexpr int kPictures = 4;
  static constexpr int kMaxOpenEndedPictures = 12;
  static constexpr uint64_t kOpenEndedStride = 75;

  OutputWriter(std::filesystem::path folder, uint64_t expectedFrames, double fps);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Removes what an earlier run left under our own names, and makes the folder. False (reason in
  // `why`) when the folder cannot be had.
  bool prepare(std::string* why);
  // One BGR frame (8-bit, 3 channels). False, reason in `why`, when it cannot be written.
  bool add(const cv::Mat& frame, std::string* why);
  // Closes the video file; a run that ended before its first picture gets its last frame as one.
  void finish();

  uint64_t frames() const { return frames_; }
  const std::filesystem::path& videoPath() const { return videoPath_; }
  const std::vector<std::filesystem::path>& pictures() const { return pictures_; }
  // The frame numbers (1-based) that become pictures in a run of `expectedFrames`.
  static std::vector<uint64_t> pictureFrames(uint64_t expectedFrames);

private:
  bool openVideo(int width, int height, std::string* why);
  bool wantsPicture(uint64_t frameNumber) const;

  std::filesystem::path folder_;
  uint64_t expected_;
  double fps_;
  uint64_t frames_ = 0;
  int width_ = 0, height_ = 0;
  std::unique_ptr<MjpegAviWriter> video_;
  std::filesystem::path videoPath_;
  std::vector<uint64_t> pictureFrames_;
  std::vector<std::filesystem::path> pictures_;
  cv::Mat last_;  // kept until the first picture is written
};

}  // namespace tessivo
