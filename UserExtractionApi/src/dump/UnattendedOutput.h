// UnattendedOutput: one worker's unattended-output file, each processed frame's alpha under
// "FRAME%04d"/"COMPUTED"/"ALPHA" ("INFO" and "MESH" stay empty).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/types.hpp>

#include "utils/hdf5_if.h"
#include "utils/het_mem.h"

namespace vmo {

class UnattendedOutput {
public:
  // Creates (replaces) the file at compression level 9; null, with one level-4 line, when the path
  // cannot be created (missing folder, no permission, a folder, a file open elsewhere in-process).
  static std::unique_ptr<UnattendedOutput> Create(const std::string& path);
  ~UnattendedOutput() = default;
  UnattendedOutput(const UnattendedOutput&) = delete;
  UnattendedOutput& operator=(const UnattendedOutput&) = delete;

  // Writes the alpha as frame group `count`; a non-empty `photoSize` first resizes it nearest-
  // neighbour to that size (a photo recording's own picture size). Never raises. The first failure
  // (a full disk, a write error) is logged once and ends the writing: the file is closed with every
  // frame written before it, and later calls do nothing. The file is closed when this object goes.
  void Write(int32_t count, const HetMem& alpha, cv::Size photoSize = {});

  // False once a write failed (the file is then closed).
  bool writing() const { return writing_; }
  const std::string& path() const { return path_; }

private:
  explicit UnattendedOutput(std::string path) : path_(std::move(path)) {}

  std::string path_;
  Hdf5If file_;
  bool writing_ = true;
  HetMem resized_;  // kept between frames: photo frames mostly share one size
};

}  // namespace vmo
