// The assistant's state and its message handlers; every entry point runs under one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AssistantDevice.h"
#include "xpc/connection.h"
#include "xpc/run_loop.h"

namespace Zorvid {

class AssistantPrivate {
public:
  using ConnectionPtr = std::shared_ptr<xpc::Connection>;
  using Handler = void (AssistantPrivate::*)(const ConnectionPtr& connection, const xpc::Object& message);

  // A relayed frame or a liveness query waits at most this long for a peer's answer, so a stopped
  // peer cannot hold the others.
  static constexpr xpc::Duration kRelayTimeout{1000};
  static constexpr xpc::Duration kAliveTimeout{1000};
  // The entry lines of frames wait in the log's buffer at most this long; frames relayed by their
  // route are counted and told in one line about this often.
  static constexpr std::chrono::milliseconds kFrameLogDelay{1000};

  // Bounds that keep every answer (device list, listeners, description, formats) inside one
  // message; a request that would pass them is refused.
  static constexpr size_t kMaxDevices = 1024;
  static constexpr size_t kMaxDevicePathBytes = 48;
  static constexpr size_t kMaxListeners = 64;
  static constexpr size_t kMaxDescriptionChars = 1024;
  static constexpr size_t kMaxFormats = 64;
  static constexpr size_t kMaxAppNameBytes = 255;
  // Open service connections (all from the user's own processes): at most this many, and no more
  // than the descriptor limit leaves room for.
  static constexpr size_t kMaxPeerConnections = 128;
  size_t maxPeerConnections = kMaxPeerConnections;

  explicit AssistantPrivate(xpc::RunLoop& runLoop);
  ~AssistantPrivate();

  std::map<std::string, ConnectionPtr> servers;
  std::map<std::string, ConnectionPtr> clients;
  std::map<std::string, AssistantDevice> devices;
  std::map<int64_t, Handler> handlers;
  std::optional<xpc::RunLoop::TimerId> timer;
  double timeout = 0;
  xpc::Duration relayTimeout = kRelayTimeout;
  xpc::Duration aliveTimeout = kAliveTimeout;

  // The port counter of this process: the current value, then incremented.
  static uint64_t id();

  // One message at a time: every handler, liveness pass and timer change holds it.
  std::mutex serviceLock;
  xpc::RunLoop& runLoop;
  // The service connections of the peers, and the port name issued to and registered by each.
  struct Binding {
    std::string issued;
    std::string portName;
  };
  // With the order in which they came, so the oldest that never registered can make room; one
  // closed for that stays listed (and counted) until its end arrives.
  struct PeerConnection {
    uint64_t serial = 0;
    bool closing = false;
  };
  static constexpr size_t kMaxClosingConnections = 8;
  std::map<ConnectionPtr, PeerConnection> peerConnections;
  uint64_t connectionSerial = 0;
  bool refusingConnections = false;
  std::map<const xpc::Connection*, Binding> bindings;

  void frameReady(const ConnectionPtr& c, const xpc::Object& m);
  void requestPort(const ConnectionPtr& c, const xpc::Object& m);
  void addPort(const ConnectionPtr& c, const xpc::Object& m);
  void removePort(const ConnectionPtr& c, const xpc::Object& m);
  void deviceCreate(const ConnectionPtr& c, const xpc::Object& m);
  void deviceDestroy(const ConnectionPtr& c, const xpc::Object& m);
  void devicesList(const ConnectionPtr& c, const xpc::Object& m);
  void description(const ConnectionPtr& c, const xpc::Object& m);
  void formats(const ConnectionPtr& c, const xpc::Object& m);
  void listenerAdd(const ConnectionPtr& c, const xpc::Object& m);
  void listenerRemove(const ConnectionPtr& c, const xpc::Object& m);
  void listeners(const ConnectionPtr& c, const xpc::Object& m);
  void listener(const ConnectionPtr& c, const xpc::Object& m);
  void broadcasting(const ConnectionPtr& c, const xpc::Object& m);
  void setBroadcasting(const ConnectionPtr& c, const xpc::Object& m);
  void mirroring(const ConnectionPtr& c, const xpc::Object& m);
  void setMirroring(const ConnectionPtr& c, const xpc::Object& m);
  void scaling(const ConnectionPtr& c, const xpc::Object& m);
  void setScaling(const ConnectionPtr& c, const xpc::Object& m);
  void aspectRatio(const ConnectionPtr& c, const xpc::Object& m);
  void setAspectRatio(const ConnectionPtr& c, const xpc::Object& m);
  void swapRgb(const ConnectionPtr& c, const xpc::Object& m);
  void setSwapRgb(const ConnectionPtr& c, const xpc::Object& m);

  // The surface ring a device's broadcaster writes its frames into: set up once per frame size, its
  // descriptors go to each client once, and every frame after that names only a slot.
  struct RelayRing {
    std::string sender;
    uint64_t senderRing = 0;
    uint64_t id = 0;  // the ring's name towards the clients
    xpc::Object surfaces;
    xpc::Object stamps;
    uint32_t pixelFormat = 0;
    int32_t width = 0, height = 0;
    uint64_t allocSize = 0;
    std::set<std::string> clientsWithIt;
  };
  std::map<std::string, RelayRing> rings;
  // The device's ring for this ring frame of `sender` (taking its surfaces when it brings them);
  // null, reason in `why`, when the frame does not fit a ring the assistant has.
  RelayRing* ringForFrame(const std::string& device, const std::string& sender, const xpc::Object& frame, std::string* why);
  // `frame` becomes the ring frame a client gets for this slot and stamp, keeping its storage.
  static void ringFrameInto(xpc::Object& frame, const RelayRing& ring, uint64_t slot, uint64_t stamp, bool withSurfaces);

  // What relaying to one client keeps from frame to frame (the message as sent while it lacks the
  // ring's surfaces, its pending answer and the answer), so a stream of frames is relayed without
  // allocating.
  struct RelaySlot {
    xpc::Object out;
    xpc::Object frame;
    std::shared_ptr<xpc::PendingReply> pending;
    xpc::Object answer;
  };
  std::map<std::string, RelaySlot> relaySlots;
  std::vector<std::pair<const std::string*, RelaySlot*>> relayed;  // the clients of the frame at hand
  std::vector<xpc::PendingReply*> relayWaits;
  // The frame value the clients that have its ring get, and the message's encoding, which they share.
  xpc::Object relayFrame;
  uint64_t relayFrameRing = 0;  // the ring `relayFrame` was made for
  xpc::EncodedRequest relayEncoded;
  xpc::Object frameReply;

  // Counts everything that may change what a frame takes (every message, timer, liveness pass and
  // connection change); a frame route is good only while it stays.
  uint64_t epoch = 0;
  // How the last frame of a broadcaster's connection went, kept so that the next one, the same
  // request but for its slot, goes from its bytes alone: the checks it passed still hold (the same
  // connection, device, broadcaster, ring and clients), the slot is checked against the ring, and
  // every client gets the same message with the slot changed; nothing is decoded, looked up or
  // encoded again.
  struct FrameRoute {
    const xpc::Connection* from = nullptr;
    uint64_t epoch = 0;
    std::vector<uint8_t> body;  // the request's body, as its sender encodes it
    size_t slotAt = 0;          // where the slot's 8 bytes are in it
    size_t stampAt = 0;         // and the stamp's
    uint64_t slots = 0;
    xpc::EncodedRequest out;    // what every client gets
    size_t outSlotAt = 0, outStampAt = 0;
    std::vector<const std::string*> names;
    std::vector<xpc::Connection*> to;
    std::vector<xpc::Object> replies;
    std::unique_ptr<bool[]> usual;   // which clients answered as answers[1], undecoded
    xpc::EncodedRequest answers[2];  // to the broadcaster: "status" false, true; a client's answers too
  };
  FrameRoute route;
  // Frames relayed by a route since the last line that told them, from when the first came.
  uint64_t routedFrames = 0;
  std::chrono::steady_clock::time_point routedSince;
  // Writes that line when there are such frames: at once, or `onlyWhenDue`, once they span kFrameLogDelay.
  void logRoutedFrames(std::chrono::steady_clock::time_point now, bool onlyWhenDue);
  // A request of connection `c` that follows its route: relayed and answered here (true); else it
  // takes the ordinary way (false).
  bool routeFrame(const ConnectionPtr& c, uint64_t sequence, bool wantsReply, const uint8_t* body, size_t size);
  // After a frame that went to every client by the shared message: its route, for the next ones.
  void keepRoute(const ConnectionPtr& c, const xpc::Object& m, const RelayRing& ring, uint64_t slot, uint64_t stamp);

  // Clients that missed a frame, with the alive query each was sent then. They get no frames
  // until it is answered (and count as false in the relay); one that leaves it unanswered is
  // dropped. So the relay never waits twice for a stopped client.
  std::map<std::string, std::shared_ptr<xpc::PendingReply>> suspects;
  std::optional<xpc::RunLoop::TimerId> suspectTimer;
  void suspect(const std::string& name, const ConnectionPtr& port, std::chrono::steady_clock::duration waited);
  void armSuspectTimer();
  // Takes back the suspects that answered and drops those whose query failed or timed out.
  void judgeSuspects();
  // Removes a registered peer that failed to answer, and ends its service connection so that a
  // peer that was only stopped learns it must register again.
  void dropPeer(const std::string& name);

  void peerDied();
  void removePortByName(std::string name);
  void releaseDevicesFromPeer(const std::string& name);
  void deviceDestroyById(const std::string& path);
  void startTimer();
  void stopTimer();
  void timerTimeout(const std::shared_ptr<xpc::RunLoop::TimerId>& holder);
  void loadCameras();
  std::string preferencesAddCamera(const std::wstring& description, const std::vector<VideoFormat>& formats);
  std::string preferencesAddCamera(const std::string& path, const std::wstring& description,
                                   const std::vector<VideoFormat>& formats);
  void preferencesRemoveCamera(const std::string& path);

  // The port name this connection registered, while that peer is still registered; else "".
  std::string callerPort(const ConnectionPtr& c) const;
  // The same without a copy: null when there is none.
  const std::string* callerPortOf(const ConnectionPtr& c) const;
  void notifyClients(const xpc::Object& notice);
  // Applies a setting message to its device: `change` answers whether anything changed; only a
  // change is relayed to the clients and answered with status true.
  void changeDevice(const ConnectionPtr& c, const xpc::Object& m, const std::function<bool(AssistantDevice&)>& change);
  void reply(const ConnectionPtr& c, const xpc::Object& request, const char* key, xpc::Object value);
  void refuse(const ConnectionPtr& c, const xpc::Object& request, const std::string& why);
};

}  // namespace Zorvid
