// Caller buffers viewed in place as image matrices, with their records checked first.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>

#include "vmo_seg.h"

namespace vmoseg {

// Largest side and largest buffer the library accepts from a caller.
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxBufferBytes = int64_t(1) << 31;

// Views `rows` x `cols` x `channels` bytes at b->data. False, with an error line naming `function`
// and `role`, for a null record or data, a size that is not positive, a channel count outside
// 1..4 or more bytes than kMaxBufferBytes. The record's own channels field is not consulted.
bool CheckedView(const VmoSegBuf* b, int64_t rows, int64_t cols, int channels, const char* function,
                 const char* role, cv::Mat& view);

// True when the two views' bytes overlap (one operation's source and destination).
bool Overlaps(const cv::Mat& a, const cv::Mat& b);

}  // namespace vmoseg
