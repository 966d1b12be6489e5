// The extraction engine classes that the extractor's start constructs, one per camera family.
//
// Each is built from (AspectRatioType, const ParamMap*) and is not initialised until InitUE:
// the depth engines, derived from UserExtraction, take the aspect type by value;
// vmo::UserExtraction2D takes it by const reference. Caller entries of the map override the
// engine's own parameter defaults; a malformed or missing parameter throws.
#pragma once

class UserExtraction;
class UserExtractionPrimesense;  // family 0
class UserExtractionIVCam;       // family 1, hardware version empty or "1.0"
class UserExtractionIVCam15;     // family 1, other hardware versions
class UserExtractionMora;        // family 2
class UserExtractionSk;          // family 3
class UserExtractionDs;          // family 4
class UserExtractionMantis;      // family 5
class UserExtractionAquifi;      // family 6
class UserExtractionPgRs;        // family 10
class UserExtractionPgMs;        // family 11
class UserExtractionDs5;         // families 12, 13
class UserExtractionDs415;       // families 14, 15
class UserExtractionSynthetic;   // family 16

namespace vmo {
class UserExtraction2D;  // families 7 and 8
}
