/*
 * Checks the inputs before building the record, so its users can divide by the focal lengths and
 * rely on pixelCount matching the size.
 */
#include "legacy/DepthGeometry.h"

#include <stdexcept>
#include <string>

#include "legacy/PlaneChecks.h"

DepthGeometry DepthGeometry::Make(int width, int height, const UE_Config* config, float focalX, float focalY,
                                  const char* who) {
  if (!config) throw std::invalid_argument(std::string(who) + ": no configuration");
  CheckPlaneDimensions(width, height, who);
  // The negated comparisons also refuse NaN.
  if (!(focalX > 0.0f) || !(focalY > 0.0f)) throw std::invalid_argument(std::string(who) + ": focal length not positive");
  return {config, width, height, width * height, focalX, focalY};
}
