// Conversion between the protocol's video formats and Zorvid::VideoFormat.
#pragma once

#include <vector>

#include "AssistantMessages.h"
#include "zorvid/video_format.h"

namespace Zorvid {

// Code, size and the minimum frame rate as "num/den" text.
WireFormat toWire(const VideoFormat& format);
// Code, size and the one rate parsed from the text (none when it does not parse to a rate).
VideoFormat fromWire(const WireFormat& format);

std::vector<WireFormat> formatsToWire(const std::vector<VideoFormat>& formats);
std::vector<VideoFormat> formatsFromWire(const std::vector<WireFormat>& formats);

}  // namespace Zorvid
