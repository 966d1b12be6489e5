// Builders and readers of the assistant's messages, shared by the assistant and every peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AssistantProtocol.h"
#include "xpc/object.h"

namespace Zorvid {

// One video format as it travels: the 32-bit code, the size and one frame rate as text.
struct WireFormat {
  uint32_t fourcc = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string fps;
  bool operator==(const WireFormat&) const = default;
};

namespace Message {

xpc::Object make(AssistantMessageId id);
// The "message" identifier; 0 (the liveness query) for anything else, so callers check the type.
int64_t id(const xpc::Object& message);

xpc::Object isAlive();
xpc::Object aliveReply(const xpc::Object& request);
xpc::Object requestPort(bool client, const std::string& appName);
xpc::Object addPort(const std::string& port, xpc::Object endpoint);
xpc::Object removePort(const std::string& port);
xpc::Object devices();
xpc::Object deviceCreate(const std::string& port, const std::wstring& description, const std::vector<WireFormat>& formats);
// Requests and notices that carry only "device": destroy and every query of one device.
xpc::Object deviceRequest(AssistantMessageId id, const std::string& device);
xpc::Object deviceListener(const std::string& device, uint64_t index);
xpc::Object listenerChange(bool add, const std::string& device, const std::string& listener);
xpc::Object setBroadcasting(const std::string& device, const std::string& broadcaster);
xpc::Object setMirroring(const std::string& device, bool horizontal, bool vertical);
xpc::Object setScaling(const std::string& device, int32_t scaling);
xpc::Object setAspectRatio(const std::string& device, int32_t aspect);
xpc::Object setSwapRgb(const std::string& device, bool swap);
xpc::Object frameReady(const std::string& device, xpc::Object frame);
// The notice sent to clients when a device's broadcaster is dropped.
xpc::Object broadcasterCleared(const std::string& device);

// A reply that is not a dictionary is a failure everywhere.
bool replyStatus(const xpc::Object& reply);

// "description": wide characters as raw 4-byte units; a trailing partial unit is dropped.
std::vector<uint8_t> descriptionToData(const std::wstring& description);
std::wstring descriptionFromData(const std::vector<uint8_t>& data);

xpc::Object formatsToArray(const std::vector<WireFormat>& formats);
// Entries that are not dictionaries are skipped; numbers keep their low 32 bits.
std::vector<WireFormat> formatsFromArray(const xpc::Object& array);

xpc::Object stringsToArray(const std::vector<std::string>& strings);
std::vector<std::string> stringsFromArray(const xpc::Object& array);

}  // namespace Message
}  // namespace Zorvid
