// Distance to low values: DistanceTransformBelow (city-block distance of every pixel to the nearest
// pixel below a threshold) in matrix, pointer and named-buffer forms, and ChamferDistanceAbove
// (chamfer distance of every low pixel to the nearest high one) on named buffers.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

class UE_Buffer;

// `src` CV_8UC1, `dst` CV_32FC1 of the same size, already allocated; only the low 8 bits of
// `threshold` count. Pixels below the threshold get 0. Another type or size of either plane is
// refused with std::invalid_argument before anything is written.
void DistanceTransformBelow(const cv::Mat& src, int threshold, cv::Mat& dst);
// Row-major width x height arrays; both must hold that many elements.
void DistanceTransformBelow(const uint8_t* src, uint8_t threshold, float* dst, int width, int height);
// Waits for `src`, writes `dst` without waiting and marks it ready, also when the computation
// fails. `src` holds bytes, `dst` 4-byte floats, both of one width and height.
void DistanceTransformBelow(UE_Buffer& src, uint8_t threshold, UE_Buffer& dst);

// 0 where the source is at or above the threshold; elsewhere the chamfer distance (1 across a
// side, sqrt 2 across a corner) to the nearest such pixel, +infinity when there is none. Same
// buffer rules as above.
void ChamferDistanceAbove(UE_Buffer& src, int threshold, UE_Buffer& dst);
