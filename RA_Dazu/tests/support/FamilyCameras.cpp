// Test support: the family cameras.
#include "FamilyCameras.h"

namespace engine_test {

// Person depths: 1200 mm where the family detects users that far; the close-range families nearer
// (measured: Aquifi finds the user up to about 950 mm, Mora and IVCam below 1000 mm, Sk at 500 mm
// but not at 800 mm). PgRs and PgMs process a fixed 4:3 picture, so their camera delivers 4:3
// colour.
std::span<const FamilyCamera> FamilyCameras() {
  // Built on first use: the test tables made from it are built while the program starts.
  static const FamilyCamera kCameras[] = {
      {"Primesense", 0, "UserExtractionPrimesense", Landscape4x3, {640, 480}, 2, 1200},
      {"IVCam15", 1, "UserExtractionIVCam15", Landscape16x9, {640, 360}, 1, 1200},
      {"IVCam", 1, "UserExtractionIVCam", Landscape16x9, {640, 360}, 1, 700},
      {"Mora", 2, "UserExtractionMora", Landscape16x9, {640, 360}, 1, 700},
      {"Sk", 3, "UserExtractionSk", Landscape16x9, {640, 360}, 1, 500},
      {"Ds", 4, "UserExtractionDs", Landscape16x9, {640, 360}, 1, 1200},
      {"Mantis", 5, "UserExtractionMantis", Landscape16x9, {640, 360}, 2, 1200},
      {"Aquifi", 6, "UserExtractionAquifi", Landscape16x9, {640, 360}, 1, 800},
      {"PgRs", 10, "UserExtractionPgRs", Landscape4x3, {640, 480}, 1, 1200},
      {"PgMs", 11, "UserExtractionPgMs", Landscape4x3, {640, 480}, 1, 1200},
      {"Ds5_12", 12, "UserExtractionDs5", Landscape16x9, {640, 360}, 1, 1200},
      {"Ds415_14", 14, "UserExtractionDs415", Landscape16x9, {640, 360}, 2, 1200},
      {"Synthetic", 16, "UserExtractionSynthetic", Landscape16x9, {640, 360}, 1, 1200},
  };
  return kCameras;
}

}  // namespace engine_test
