// The assistant's wire protocol: service name, port names, message identifiers and keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Zorvid {

// Holds the names and numbers that both ends of a connection must share. A message is a dictionary
// whose identifier selects the handler and whose other entries are found by key, while a port name
// shows by its prefix which kind of peer it belongs to.
inline constexpr char kAssistantServiceName[] = "com.velmorainc.cmio.Zorvid.Assistant";
inline constexpr char kClientPortPrefix[] = "com.velmorainc.cmio.Zorvid.Client";
// A server name is this prefix plus digits, so it cannot contain the client prefix that
// isClientPortName() searches for.
inline constexpr char kServerPortPrefix[] = "com.velmorainc.cmio.Zorvid.Server";
inline constexpr char kDevicePathPrefix[] = "/tessivo/video";

// The values themselves travel between processes, so renumbering one breaks a peer built with the
// old number.
enum class AssistantMessageId : int64_t {
  IsAlive = 0x000,
  // The reply's status tells FrameRingWriter whether the ring's surfaces must travel again with
  // the next frame.
  FrameReady = 0x001,
  RequestPort = 0x100,
  AddPort = 0x101,
  RemovePort = 0x102,
  Devices = 0x200,
  DeviceCreate = 0x201,
  DeviceDestroy = 0x202,
  DeviceDescription = 0x203,
  DeviceFormats = 0x204,
  DeviceListeners = 0x300,
  DeviceListener = 0x301,
  DeviceListenerAdd = 0x302,
  DeviceListenerRemove = 0x303,
  DeviceBroadcasting = 0x400,
  DeviceSetBroadcasting = 0x401,
  DeviceMirroring = 0x402,
  DeviceSetMirroring = 0x403,
  DeviceScaling = 0x404,
  DeviceSetScaling = 0x405,
  DeviceAspectRatio = 0x406,
  DeviceSetAspectRatio = 0x407,
  DeviceSwapRgb = 0x408,
  DeviceSetSwapRgb = 0x409,
};

namespace Key {
inline constexpr char kMessage[] = "message";
inline constexpr char kClient[] = "client";
inline constexpr char kAppName[] = "appName";
// In the RequestPort reply, a missing or empty value makes registerPeer() fail.
inline constexpr char kPort[] = "port";
inline constexpr char kConnection[] = "connection";
inline constexpr char kDevice[] = "device";
inline constexpr char kDescription[] = "description";
inline constexpr char kFormats[] = "formats";
inline constexpr char kFourcc[] = "fourcc";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";
inline constexpr char kFps[] = "fps";
// FrameRingWriter points this entry of its kept message at the next slot instead of building a new
// message.
inline constexpr char kFrame[] = "frame";
inline constexpr char kBroadcaster[] = "broadcaster";
inline constexpr char kListener[] = "listener";
inline constexpr char kIndex[] = "index";
inline constexpr char kHMirror[] = "hmirror";
inline constexpr char kVMirror[] = "vmirror";
inline constexpr char kScaling[] = "scaling";
inline constexpr char kAspect[] = "aspect";
inline constexpr char kSwap[] = "swap";
inline constexpr char kStatus[] = "status";
inline constexpr char kAlive[] = "alive";
inline constexpr char kDevices[] = "devices";
inline constexpr char kListeners[] = "listeners";
}  // namespace Key

// Port names handed out by the assistant's counter.
std::string clientPortName(const std::string& appName, uint64_t number);
std::string serverPortName(uint64_t number);
// A name that holds the client prefix anywhere belongs to a client peer.
bool isClientPortName(std::string_view portName);

}  // namespace Zorvid
