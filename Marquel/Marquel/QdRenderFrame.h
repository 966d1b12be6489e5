// A picture buffer of the video switch: one allocation with up to four planes, a time stamp,
// an index and a visible region.
#pragma once

#include <cstdint>

class QdRenderFrame {
public:
  enum imgType : int32_t { RGB32 = 1, YUV420 = 2, ALPHA = 3 };

  // Largest buffer a frame allocates; sizes beyond it are refused.
  static constexpr uint64_t kMaxLength = 512ull << 20;

  QdRenderFrame(int32_t width, int32_t height, int32_t type);
  QdRenderFrame(const QdRenderFrame&) = delete;
  QdRenderFrame& operator=(const QdRenderFrame&) = delete;
  virtual ~QdRenderFrame();

  // Lays out the planes of one new buffer; false (planes null, length 0) for an unknown type,
  // a size of 0 or less, or one past the cap.
  bool allocPriv(int32_t width, int32_t height, int32_t type);
  // allocPriv after releasing any buffer, then copies `length` bytes from `source` when given.
  bool alloc(int32_t width, int32_t height, int32_t type, const uint8_t* source);
  // Copies a width x height alpha picture; false for another size or a frame without alpha plane.
  bool setAlpha(const uint8_t* alpha, int32_t width, int32_t height);
  int planeSize(int plane) const;

  uint8_t* buffer = nullptr;
  uint8_t* plane0 = nullptr;
  uint8_t* plane1 = nullptr;
  uint8_t* plane2 = nullptr;
  uint8_t* alphaPlane = nullptr;
  int32_t stride0 = 0, stride1 = 0, stride2 = 0, alphaStride = 0;
  uint32_t length = 0;
  int32_t width = 0, height = 0;
  int32_t type = 0;
  int32_t visibleLeft = 0, visibleTop = 0, visibleWidth = 0, visibleHeight = 0;
  int64_t timeStamp = 0;
  int64_t index = 0;

private:
  void clearLayout();
};
