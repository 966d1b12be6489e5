// The machine's model name, shared by the camera engine and the account requests; the firmware's
// product name is what this platform has for it.
#pragma once

#include <fstream>
#include <string>

namespace tessivo {

inline std::string systemMachineModel() {
  std::ifstream in("/sys/devices/virtual/dmi/id/product_name");
  std::string model;
  std::getline(in, model);
  if (model.size() > 256) model.resize(256);
  return model;
}

}  // namespace tessivo
