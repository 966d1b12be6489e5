// EdgeHistory: per-pixel memory of static background edges for the legacy colour cut, and the
// strong-edge count that tells the colour stage the background has changed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

struct UE_Config;

struct EdgeHistoryEntry {
  uint16_t value = 0;
  float confidence = 0.0f;
  uint8_t valid = 0;
};

class EdgeHistory {
public:
  // config is not owned and must outlive the history. Throws std::invalid_argument for no
  // record, a width or height below 1, or a plane too large.
  EdgeHistory(int width, int height, const UE_Config* config);
  EdgeHistory(const EdgeHistory&) = delete;
  EdgeHistory& operator=(const EdgeHistory&) = delete;

  void Reset();
  // colour: width x height pixels of 3 bytes; labels: width x height legacy labels (bits 1 and 4
  // background, 8 foreground). Either of another size: std::invalid_argument, nothing changed.
  void Update(std::span<const uint8_t> colour, std::span<const uint8_t> labels);
  // (lost share above strong_edge_loss_ratio, lost share). Size checked as in Update.
  std::pair<bool, float> UpdateStrongEdges(std::span<const uint8_t> labels);

  // pos outside the plane: std::out_of_range.
  EdgeHistoryEntry UpEntry(int pos) const;
  EdgeHistoryEntry LeftEntry(int pos) const;

  int32_t StrongCount() const { return strongCount_; }
  bool IsStrongEdge(int pos) const;
  int Width() const { return width_; }
  int Height() const { return height_; }

private:
  void CheckPos(int pos) const;

  std::unique_ptr<uint16_t[]> upHistory_;
  std::unique_ptr<uint16_t[]> leftHistory_;
  std::unique_ptr<float[]> upConfidence_;
  std::unique_ptr<float[]> leftConfidence_;
  std::unique_ptr<uint8_t[]> upValid_;
  std::unique_ptr<uint8_t[]> leftValid_;
  int32_t strongCount_ = 0;
  std::unique_ptr<uint8_t[]> strongEdge_;
  const UE_Config* config_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pixelCount_ = 0;
};
