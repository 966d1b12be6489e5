// LegacyRandom: the legacy engine's pseudo-random sequence, seeded with 0 by the engine so a
// recording replays alike; the user shape classifier draws its scan start rows from it.
#pragma once

#include <cstdint>
#include <random>

class LegacyRandom {
public:
  explicit LegacyRandom(uint32_t seed = 0) { Seed(seed); }
  virtual ~LegacyRandom() = default;

  void Seed(uint32_t seed) { engine_.seed(seed); }
  // Virtual so tests can choose the draw.
  virtual uint32_t Next() { return uint32_t(engine_()); }

private:
  std::minstd_rand engine_;
};
