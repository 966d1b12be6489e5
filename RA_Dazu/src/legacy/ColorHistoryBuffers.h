// ColorHistoryBuffers: the colour history's ten named buffers of one set, taken for a learning step and handed back ready.
#pragma once

#include <array>
#include <cstdint>

class UE_Buffer;
class UE_Data;

// Per-pixel planes of the colour history, in one buffer set or in the model's own work copies.
struct ColorHistoryPlanes {
  uint8_t* mean = nullptr;               // 3 per pixel: B, G, R
  uint16_t* meanSquare = nullptr;        // 3 per pixel
  uint16_t* variance = nullptr;          // 3 per pixel, 1 .. 512
  float* varianceInverse = nullptr;      // 3 per pixel
  float* brightness = nullptr;           // running brightness distortion
  float* chromaticity = nullptr;         // running chromaticity distortion
  float* colorConfidence = nullptr;
  float* lightingConfidence = nullptr;
  uint8_t* valid = nullptr;
};

// The threshold record: one 12-byte element.
struct ColorHistoryThresholds {
  float lo;  // lower brightness threshold
  float hi;  // upper brightness threshold
  float cd;  // chromaticity threshold
};

class ColorHistoryBuffers {
public:
  enum Index {
    kMean,
    kMeanSquare,
    kVariance,
    kVarianceInverse,
    kBrightness,
    kChromaticity,
    kColorConfidence,
    kLightingConfidence,
    kValid,
    kThreshold,
    kCount
  };
  static constexpr std::array<const char*, kCount> kNames = {
      "colorhistory_mean",
      "colorhistory_mean_square",
      "colorhistory_variance",
      "colorhistory_variance_inverse",
      "colorhistory_brightness_distortion",
      "colorhistory_chromaticity_distortion",
      "colorhistory_color_confidence",
      "colorhistory_lighting_confidence",
      "colorhistory_valid_flag",
      "colorhistory_threshold"};
  // Element type codes, registered in this order.
  static constexpr std::array<int32_t, kCount> kTypes = {7, 8, 8, 9, 2, 2, 2, 2, 3, 1012};
  // The processing colour image: 3 bytes a pixel, B, G, R.
  static constexpr const char* kColorName = "UEColor_rgb_in";

  // width x height: the model's size.
  ColorHistoryBuffers(int width, int height);
  // Marks whatever is still taken ready, so no reader waits for a step that failed.
  ~ColorHistoryBuffers();
  ColorHistoryBuffers(const ColorHistoryBuffers&) = delete;
  ColorHistoryBuffers& operator=(const ColorHistoryBuffers&) = delete;

  // Takes the ten buffers of current for writing, copies the same buffers of previous into them
  // (waiting for each to be ready; nothing is copied when both are one set) and takes the colour
  // image of current for reading. A missing name raises the set's lookup error, a buffer of
  // another size std::invalid_argument; buffers taken before the error stay taken until Release.
  void BindAndCopy(UE_Data* current, UE_Data* previous);
  // Takes the ten buffers of a set for writing, without copying.
  void Bind(UE_Data* set);
  // Sets every byte of the ten taken buffers to 0.
  void Zero();
  // Marks every taken buffer ready and forgets them.
  void Release();

  const ColorHistoryPlanes& Planes() const { return planes_; }
  ColorHistoryThresholds* Thresholds() const { return thresholds_; }
  const uint8_t* Color() const { return color_; }

  // Looks a buffer up and checks that it holds width x height elements of the given bytes.
  // Throws the set's lookup error or std::invalid_argument.
  static UE_Buffer* Find(UE_Data* set, const char* name, int64_t width, int64_t height, int64_t elementBytes);
  // Bytes of one element of the buffer at an index.
  static int64_t ElementBytes(int index);

private:
  UE_Buffer* Take(UE_Data* set, int index);

  std::array<UE_Buffer*, kCount + 1> taken_{};  // the ten, then the colour image
  ColorHistoryPlanes planes_;
  ColorHistoryThresholds* thresholds_ = nullptr;
  const uint8_t* color_ = nullptr;
  int width_;
  int height_;
};
