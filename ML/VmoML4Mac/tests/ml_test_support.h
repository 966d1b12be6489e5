// Shared fixtures of the model runner tests: the fixture graph's reference output, ramp inputs,
// model folders and scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mltest {

// The fixture graph "seg": [3, 8, 6] in, 1x1 convolution to 2 channels, Sigmoid, [2, 8, 6] out.
constexpr int kC = 3, kH = 8, kW = 6, kClasses = 2;
constexpr int kInCount = kC * kH * kW, kOutCount = kClasses * kH * kW;
constexpr float kWeights[kClasses][kC] = {{0.5f, -0.25f, 0.125f}, {-1.f, 0.75f, 0.3f}};
constexpr float kBias[kClasses] = {0.1f, -0.2f};

inline std::string modelFolder(const std::string& name) {
  return std::string(VMOML4MAC_TEST_MODELS) + "/" + name + ".mlmodelc";
}

inline std::vector<float> ramp() {
  std::vector<float> in(kInCount);
  for (int i = 0; i < kInCount; ++i) in[i] = static_cast<float>(i) / kInCount;
  return in;
}

// What the graph computes, by a plain loop over planar [C, H, W] input.
inline std::vector<float> reference(const std::vector<float>& in) {
  std::vector<float> out(kOutCount);
  for (int k = 0; k < kClasses; ++k)
    for (int p = 0; p < kH * kW; ++p) {
      double sum = kBias[k];
      for (int c = 0; c < kC; ++c) sum += double(kWeights[k][c]) * in[c * kH * kW + p];
      out[k * kH * kW + p] = static_cast<float>(1.0 / (1.0 + std::exp(-sum)));
    }
  return out;
}

template <typename T>
void expectNear(const T* got, const std::vector<float>& want, double tolerance = 1e-6) {
  for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(double(got[i]), want[i], tolerance) << "element " << i;
}

// A fresh scratch folder under the temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vmoml4mac-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<char> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace mltest
