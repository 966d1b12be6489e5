// VendorCam: the colour camera of the plug-in libvendorcam; opens only the Logitech C922
// (USB 046d:085c) and otherwise behaves as CamSource.
#pragma once

#include "CamSource.h"

class VendorCam : public CamSource {
public:
  static constexpr const char* kVendorId = "046d";
  static constexpr const char* kProductId = "085c";

  VendorCam();
  int getType() override { return 19; }
  // 0 or -1. id < 0 lists the vendor cameras and opens none; 0 opens the first vendor camera;
  // above 0 opens capture index id if it is a vendor camera.
  int open(int width, int height, int id) override;

protected:
  ~VendorCam() override;

private:
  bool isVendorCamera();
};
