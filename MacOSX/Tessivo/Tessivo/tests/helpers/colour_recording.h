// Recordings of a colour camera's frames in the extraction library's recording layout, which the
// library replays as that camera ("-d <file>").
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <filesystem>
#include <vector>

#include "dump/DumpLayout.h"
#include "utils/hdf5_if.h"

namespace app_test {

// A recording of a colour camera's frames, one per picture (all 8-bit BGR of one size).
inline void writeColourRecording(const std::filesystem::path& path, const std::vector<cv::Mat>& pictures) {
  vmo::Hdf5If file;
  ASSERT_EQ(file.Open(path.string(), vmo::Hdf5If::MODE_WRITE, 1), 0);
  vmo::DumpInfo info;
  info.family = 7;
  info.device = "Recorded Camera";
  vmo::WriteDumpInfo(file, info);
  for (size_t i = 0; i < pictures.size(); ++i) {
    vmo::HetMem colour(pictures[i].cols, pictures[i].rows, vmo::HetMem::Cv2InternalFormat(pictures[i].type()));
    pictures[i].copyTo(colour.Mat());
    ASSERT_TRUE(vmo::WriteDumpEntry(file, static_cast<unsigned>(i), {{"BGR", colour}}));
  }
  vmo::WriteDumpCount(file, static_cast<unsigned>(pictures.size()));
}

}  // namespace app_test
