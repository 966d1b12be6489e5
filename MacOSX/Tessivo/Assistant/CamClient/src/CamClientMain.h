// The listener program, with the device opener as a parameter so a test build can stand in for
// the v4l2loopback module.
#pragma once

#include "LoopbackDevice.h"

namespace Zorvid {

int runCamClient(int argc, char** argv, const LoopbackOpener& openOnDemandDevice);

}  // namespace Zorvid
