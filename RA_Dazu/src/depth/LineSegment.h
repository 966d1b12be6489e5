// LineSegment: a segment's end points with its line equation A x + B y + C = 0 and four spare values.
#pragma once

#include <array>
#include <cstdint>

class LineSegment {
public:
  // The caller's 20-byte head record, kept unchanged.
  using Head = std::array<uint8_t, 20>;

  // A = y2 - y1, B = x1 - x2, C = x2 y1 - x1 y2, each in 32-bit arithmetic (wrapping), stored as
  // floats; the four values start at -1.
  LineSegment(const Head& head, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

  void SetFirstValue(float value) { first = value; }
  void SetFurtherValues(float a, float b, float c) { further = {a, b, c}; }
  // A x + B y + C in single precision: 0 on the line, the sign telling the side.
  float Evaluate(float x, float y) const { return A * x + B * y + C; }

  Head head;
  int32_t x1, y1, x2, y2;
  float A, B, C;
  float first = -1.0f;
  std::array<float, 3> further = {-1.0f, -1.0f, -1.0f};
};
