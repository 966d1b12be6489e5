// Whether a received frame's announced format fits the memory that came with it.
#pragma once

#include <cstdint>
#include <string>

#include "zorvid/video_format.h"

namespace Zorvid {

// Empty when a frame of `format` (in its own line layout) fits `allocSize` bytes; otherwise why
// not. Checked before anything of the frame's size is allocated, as the sender names the size.
std::string frameFitProblem(const VideoFormat& format, uint64_t allocSize);

// Logs a refused frame once per kind of refusal in this process, so a sender that keeps trying
// cannot fill the log.
void logFrameRefusal(const std::string& device, const std::string& why);

}  // namespace Zorvid
