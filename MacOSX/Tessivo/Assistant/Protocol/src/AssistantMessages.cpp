// Builders and readers of the assistant's messages.
#include "AssistantMessages.h"

#include <cstring>

namespace Zorvid::Message {

// descriptionToData() and descriptionFromData() copy wide characters as raw memory and count on
// this size.
static_assert(sizeof(wchar_t) == 4, "wide characters travel as 4-byte units");

using xpc::Object;

// Starts each request built here; the receiver tells them apart by this number, read back with
// id().
Object make(AssistantMessageId id) {
  Object d = Object::dictionary();
  d.set(Key::kMessage, Object::int64(static_cast<int64_t>(id)));
  return d;
}

int64_t id(const Object& message) { return message.getInt64(Key::kMessage); }

Object isAlive() { return make(AssistantMessageId::IsAlive); }

// Made from the request and not by make(), so that it goes back as the answer to that request; no
// message id is set on it.
Object aliveReply(const Object& request) {
  Object r = Object::createReply(request);
  r.set(Key::kAlive, Object::boolean(true));
  return r;
}

Object requestPort(bool client, const std::string& appName) {
  Object d = make(AssistantMessageId::RequestPort);
  d.set(Key::kClient, Object::boolean(client));
  // The name is sent for a client only; otherwise appName is ignored and the key is left out.
  if (client) d.set(Key::kAppName, Object::string(appName));
  return d;
}

// Takes the endpoint by value and moves it into the message.
Object addPort(const std::string& port, Object endpoint) {
  Object d = make(AssistantMessageId::AddPort);
  d.set(Key::kPort, Object::string(port));
  d.set(Key::kConnection, std::move(endpoint));
  return d;
}

Object removePort(const std::string& port) {
  Object d = make(AssistantMessageId::RemovePort);
  d.set(Key::kPort, Object::string(port));
  return d;
}

Object devices() { return make(AssistantMessageId::Devices); }

Object deviceCreate(const std::string& port, const std::wstring& description, const std::vector<WireFormat>& formats) {
  Object d = make(AssistantMessageId::DeviceCreate);
  d.set(Key::kPort, Object::string(port));
  // The description travels as raw bytes, so the receiver needs descriptionFromData() and not a
  // string getter.
  d.set(Key::kDescription, Object::data(descriptionToData(description)));
  d.set(Key::kFormats, formatsToArray(formats));
  return d;
}

// The common start of the messages about one device: id and device name, to which the builders
// below add their own keys.
Object deviceRequest(AssistantMessageId id, const std::string& device) {
  Object d = make(id);
  d.set(Key::kDevice, Object::string(device));
  return d;
}

Object deviceListener(const std::string& device, uint64_t index) {
  Object d = deviceRequest(AssistantMessageId::DeviceListener, device);
  d.set(Key::kIndex, Object::uint64(index));
  return d;
}

// Adding and removing carry the same keys; only the message id differs.
Object listenerChange(bool add, const std::string& device, const std::string& listener) {
  Object d = deviceRequest(add ? AssistantMessageId::DeviceListenerAdd : AssistantMessageId::DeviceListenerRemove, device);
  d.set(Key::kListener, Object::string(listener));
  return d;
}

Object setBroadcasting(const std::string& device, const std::string& broadcaster) {
  Object d = deviceRequest(AssistantMessageId::DeviceSetBroadcasting, device);
  d.set(Key::kBroadcaster, Object::string(broadcaster));
  return d;
}

// Both directions go in each message, so a caller that changes one must pass the present value of
// the other too.
Object setMirroring(const std::string& device, bool horizontal, bool vertical) {
  Object d = deviceRequest(AssistantMessageId::DeviceSetMirroring, device);
  d.set(Key::kHMirror, Object::boolean(horizontal));
  d.set(Key::kVMirror, Object::boolean(vertical));
  return d;
}

Object setScaling(const std::string& device, int32_t scaling) {
  Object d = deviceRequest(AssistantMessageId::DeviceSetScaling, device);
  d.set(Key::kScaling, Object::int64(scaling));
  return d;
}

Object setAspectRatio(const std::string& device, int32_t aspect) {
  Object d = deviceRequest(AssistantMessageId::DeviceSetAspectRatio, device);
  d.set(Key::kAspect, Object::int64(aspect));
  return d;
}

Object setSwapRgb(const std::string& device, bool swap) {
  Object d = deviceRequest(AssistantMessageId::DeviceSetSwapRgb, device);
  d.set(Key::kSwap, Object::boolean(swap));
  return d;
}

Object frameReady(const std::string& device, Object frame) {
  Object d = deviceRequest(AssistantMessageId::FrameReady, device);
  d.set(Key::kFrame, std::move(frame));
  return d;
}

// An empty name stands for no broadcaster. The message id is the same as for setting one, so a
// receiver must look at the name.
Object broadcasterCleared(const std::string& device) { return setBroadcasting(device, std::string()); }

// A reply that is not a dictionary, as XPC delivers connection errors, counts as failure.
bool replyStatus(const Object& reply) { return reply.isDictionary() && reply.getBool(Key::kStatus); }

// Four bytes a character in the machine's own byte order, without a terminator: "ab" gives 8
// bytes. An empty text gives empty data.
std::vector<uint8_t> descriptionToData(const std::wstring& description) {
  std::vector<uint8_t> bytes(description.size() * 4);
  if (!description.empty()) std::memcpy(bytes.data(), description.data(), bytes.size());
  return bytes;
}

std::wstring descriptionFromData(const std::vector<uint8_t>& data) {
  // The division drops an incomplete character at the end: 10 bytes give 2 characters, and fewer
  // than 4 give an empty text.
  std::wstring text(data.size() / 4, L'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 4);
  return text;
}

// Keys and number types must match formatsFromArray(): fourcc is unsigned, width and height are
// signed, and fps is text.
Object formatsToArray(const std::vector<WireFormat>& formats) {
  Object array = Object::array();
  for (const WireFormat& f : formats) {
    Object d = Object::dictionary();
    d.set(Key::kFourcc, Object::uint64(f.fourcc));
    d.set(Key::kWidth, Object::int64(f.width));
    d.set(Key::kHeight, Object::int64(f.height));
    d.set(Key::kFps, Object::string(f.fps));
    array.append(std::move(d));
  }
  return array;
}

std::vector<WireFormat> formatsFromArray(const Object& array) {
  std::vector<WireFormat> formats;
  for (const Object& item : array.items()) {
    // Items that are not dictionaries are skipped, so the result can be shorter than the array and
    // positions may shift.
    if (!item.isDictionary()) continue;
    WireFormat f;
    // Numbers travel as 64 bits and are cut to 32 here without a range check.
    f.fourcc = static_cast<uint32_t>(item.getUInt64(Key::kFourcc));
    f.width = static_cast<int32_t>(item.getInt64(Key::kWidth));
    f.height = static_cast<int32_t>(item.getInt64(Key::kHeight));
    f.fps = item.getString(Key::kFps);
    formats.push_back(std::move(f));
  }
  return formats;
}

Object stringsToArray(const std::vector<std::string>& strings) {
  Object array = Object::array();
  for (const auto& s : strings) array.append(Object::string(s));
  return array;
}

// Keeps the order but leaves out items of other types: "a", 3, "b" gives "a", "b".
std::vector<std::string> stringsFromArray(const Object& array) {
  std::vector<std::string> out;
  for (const Object& item : array.items())
    if (item.type() == xpc::Type::String) out.push_back(item.asString());
  return out;
}

}  // namespace Zorvid::Message
