// AspectRatioType: the aspect class of the camera's colour size, passed to every engine constructor.
#pragma once

enum AspectRatioType : int {
  Landscape4x3 = 0,
  Landscape16x9 = 1,  // every other landscape size
  Portrait3x4 = 2,
  Portrait9x16 = 3,   // every other portrait or square size
};

// The class of a width x height colour picture.
AspectRatioType AspectRatioTypeFromSize(int width, int height);
