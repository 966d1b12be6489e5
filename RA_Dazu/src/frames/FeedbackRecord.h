// The 32-byte per-frame feedback record that engines signal and the worker copies onto a frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vmo {

struct FeedbackRecord {
  uint8_t enabled = 0;       // byte 0, the engine's feedback check is on
  uint8_t flag1 = 0;         // byte 1, engine flag (output bit 6)
  uint8_t flag2 = 0;         // byte 2, engine flag (output bit 5)
  uint8_t reserved3 = 0;
  float value2 = 0.0f;       // byte 4, engine feedback value 2
  float value1 = 0.0f;       // byte 8, engine feedback value 1
  uint8_t sunlightScene = 0; // byte 12, set by the sunlight check
  uint8_t flag13 = 0;        // byte 13, engine flag (output bit 0)
  uint8_t lowLight = 0;      // byte 14, low-light flag (output bit 1)
  uint8_t flag15 = 0;        // bytes 15..17, engine flags (output bits 2..4)
  uint8_t flag16 = 0;
  uint8_t flag17 = 0;
  uint8_t reserved[6] = {};
  float contrastAverage = 0.0f;    // byte 24, published lighting contrast score
  float brightnessAverage = 0.0f;  // byte 28, published lighting brightness score
};

static_assert(sizeof(FeedbackRecord) == 32, "the feedback record is 32 bytes");
static_assert(offsetof(FeedbackRecord, value2) == 4 && offsetof(FeedbackRecord, value1) == 8);
static_assert(offsetof(FeedbackRecord, sunlightScene) == 12 && offsetof(FeedbackRecord, lowLight) == 14);
static_assert(offsetof(FeedbackRecord, flag17) == 17);
static_assert(offsetof(FeedbackRecord, contrastAverage) == 24 && offsetof(FeedbackRecord, brightnessAverage) == 28);

}  // namespace vmo
