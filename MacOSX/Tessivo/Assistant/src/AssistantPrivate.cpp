// The assistant's message handlers, liveness passes, idle timer and camera store calls.
#include "AssistantPrivate.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "AssistantMessages.h"
#include "PropertyList.h"
#include "TQAssistantHelper.h"
#include "WideText.h"
#include "xpc/surface_ring.h"
#include "xpc/wire.h"
#include "zorvid/logger.h"

namespace Zorvid {

using xpc::Object;
using ConnectionPtr = AssistantPrivate::ConnectionPtr;

namespace {

void logEntry(const char* name) { Logger::log("ServicePrivate::", name, "()"); }
// For the handler of every frame: the line is written with the next ones (see messageReceived).
void logEntryBuffered(const char* name) { Logger::logBuffered("ServicePrivate::", name, "()"); }

// Each wire format carries one frame rate, so the VideoFormat made here gets a list of exactly
// one. The order of the formats is kept.
std::vector<VideoFormat> formatsFromWire(const std::vector<WireFormat>& wire) {
  std::vector<VideoFormat> formats;
  formats.reserve(wire.size());
  for (const auto& f : wire) formats.emplace_back(f.fourcc, f.width, f.height, std::vector<Fraction>{Fraction(f.fps)});
  return formats;
}

// The reverse of formatsFromWire, but a VideoFormat can hold several frame rates and the wire has
// room for one, so only the minimum goes out. A format that came in through formatsFromWire has a
// single rate and therefore comes back with that same rate.
std::vector<WireFormat> formatsToWire(const std::vector<VideoFormat>& formats) {
  std::vector<WireFormat> wire;
  wire.reserve(formats.size());
  for (const auto& f : formats) wire.push_back({f.fourcc(), f.width(), f.height(), f.minimumFrameRate().toString()});
  return wire;
}

}  // namespace

// fetch_add returns the value before the addition, so the calls yield 0, 1, 2 and so on. Client
// and server port names draw on this one counter, so no number is issued twice while the process
// runs.
uint64_t AssistantPrivate::id() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1);
}

AssistantPrivate::AssistantPrivate(xpc::RunLoop& loop) : runLoop(loop) {
  // A registered peer holds two connections of two descriptors each; some are kept for the rest.
  rlimit limit{};
  // With a soft limit of 256 descriptors, (256 - 32) / 4 allows 56 peers. With a limit of 20 the
  // inner min subtracts 20 instead of 32, so the unsigned difference is 0 rather than wrapping
  // round, and the clamp raises the result to 4. If the limit is unlimited or can't be read, the
  // member keeps the value it had.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    maxPeerConnections = std::clamp<size_t>((static_cast<size_t>(limit.rlim_cur) - std::min<size_t>(limit.rlim_cur, 32)) / 4,
                                            4, kMaxPeerConnections);
  // The stored cameras are in the device table before the constructor ends, so the first message
  // handled already finds them.
  loadCameras();
  using Id = AssistantMessageId;
  // Handlers are looked up by the numeric message id. A new message needs its line here as well as
  // its member function.
  auto on = [this](Id id, Handler h) { handlers[static_cast<int64_t>(id)] = h; };
  on(Id::FrameReady, &AssistantPrivate::frameReady);
  on(Id::RequestPort, &AssistantPrivate::requestPort);
  on(Id::AddPort, &AssistantPrivate::addPort);
  on(Id::RemovePort, &AssistantPrivate::removePort);
  on(Id::DeviceCreate, &AssistantPrivate::deviceCreate);
  on(Id::DeviceDestroy, &AssistantPrivate::deviceDestroy);
  on(Id::Devices, &AssistantPrivate::devicesList);
  on(Id::DeviceDescription, &AssistantPrivate::description);
  on(Id::DeviceFormats, &AssistantPrivate::formats);
  on(Id::DeviceListenerAdd, &AssistantPrivate::listenerAdd);
  on(Id::DeviceListenerRemove, &AssistantPrivate::listenerRemove);
  on(Id::DeviceListeners, &AssistantPrivate::listeners);
  on(Id::DeviceListener, &AssistantPrivate::listener);
  on(Id::DeviceBroadcasting, &AssistantPrivate::broadcasting);
  on(Id::DeviceSetBroadcasting, &AssistantPrivate::setBroadcasting);
  on(Id::DeviceMirroring, &AssistantPrivate::mirroring);
  on(Id::DeviceSetMirroring, &AssistantPrivate::setMirroring);
  on(Id::DeviceScaling, &AssistantPrivate::scaling);
  on(Id::DeviceSetScaling, &AssistantPrivate::setScaling);
  on(Id::DeviceAspectRatio, &AssistantPrivate::aspectRatio);
  on(Id::DeviceSetAspectRatio, &AssistantPrivate::setAspectRatio);
  on(Id::DeviceSwapRgb, &AssistantPrivate::swapRgb);
  on(Id::DeviceSetSwapRgb, &AssistantPrivate::setSwapRgb);
}

AssistantPrivate::~AssistantPrivate() {
  // Passing false writes the count even though its interval is not over, so the last relayed
  // frames are not lost from the log.
  logRoutedFrames(std::chrono::steady_clock::now(), false);
  // The timer's callback captures this, so it must not stay in a run loop that outlives the
  // object.
  if (suspectTimer) runLoop.removeTimer(*suspectTimer);
  // Every client, then every server, hears that each device goes away.
  for (const auto& [path, device] : devices) {
    Object notice = Message::deviceRequest(AssistantMessageId::DeviceDestroy, path);
    for (const auto& [name, c] : clients) c->send(notice);
    for (const auto& [name, c] : servers) c->send(notice);
  }
  // Cancelling comes only after all the notices are sent, since a cancelled connection could no
  // longer carry them.
  for (auto& [name, c] : clients) c->cancel();
  for (auto& [name, c] : servers) c->cancel();
}

// ---- helpers -------------------------------------------------------------------------------

std::string AssistantPrivate::callerPort(const ConnectionPtr& c) const {
  // An empty string stands for a caller that is not registered, so handlers that compare a name
  // with it must rule out the empty name first.
  const std::string* name = callerPortOf(c);
  return name ? *name : std::string();
}

// A caller counts as registered only if its connection has a port name and that name is still in
// one of the two tables. The pointer returned leads into the binding, which spares a string copy
// for every frame, but it holds only until that binding is changed or removed.
const std::string* AssistantPrivate::callerPortOf(const ConnectionPtr& c) const {
  auto it = bindings.find(c.get());
  if (it == bindings.end() || it->second.portName.empty()) return nullptr;
  const std::string& name = it->second.portName;
  return (clients.count(name) || servers.count(name)) ? &name : nullptr;
}

// Servers are not told; a device change concerns the clients alone, except in the destructor,
// which tells both.
void AssistantPrivate::notifyClients(const Object& notice) {
  for (const auto& [name, c] : clients) c->send(notice);
}

// Common path of the setters for mirroring, scaling, aspect ratio and RGB swapping. The callback
// must return true only if it really changed the device, because that result both triggers the
// notice and becomes the status of the reply. The request itself serves as the notice, so clients
// read the new value under the same keys. An unknown device gives status false and no notice.
void AssistantPrivate::changeDevice(const ConnectionPtr& c, const Object& m,
                                    const std::function<bool(AssistantDevice&)>& change) {
  auto it = devices.find(m.getString(Key::kDevice));
  const bool status = it != devices.end() && change(it->second);
  if (status) notifyClients(m);
  reply(c, m, Key::kStatus, Object::boolean(status));
}

// Builds a reply with a single value. Handlers that return two values, such as mirroring and
// listener, build theirs by hand.
void AssistantPrivate::reply(const ConnectionPtr& c, const Object& request, const char* key, Object value) {
  Object r = Object::createReply(request);
  r.set(key, std::move(value));
  c->send(r);
}

// The refusal is answered under the status key, and only if the sender waits for an answer.
// Handlers whose callers read another key, such as requestPort and deviceCreate, therefore send an
// empty string under that key instead of calling this.
void AssistantPrivate::refuse(const ConnectionPtr& c, const Object& request, const std::string& why) {
  Logger::log("Refused from pid ", c->peerPid(), ": ", why);
  if (request.wantsReply()) reply(c, request, Key::kStatus, Object::boolean(false));
}

// ---- handlers ------------------------------------------------------------------------------

void AssistantPrivate::frameReady(const ConnectionPtr& c, const Object& m) {
  // Relays one frame from a device's broadcaster to all clients, gathers their answers and reports
  // to the broadcaster whether every one took it. When the frame was a plain repeat of a ring
  // already known everywhere, keepRoute stores its encoding so that routeFrame can pass on the
  // following ones without decoding.
  logEntryBuffered("frameReady");
  const std::string& device = m.get(Key::kDevice).asString();
  auto it = devices.find(device);
  const std::string* caller = callerPortOf(c);
  if (it == devices.end() || !caller || it->second.broadcaster != *caller)
    return refuse(c, m, "a frame for " + device + " from a peer that does not broadcast it");

  // A ring frame names a slot of surfaces the clients are given once; a single surface is passed
  // on as it came. Neither is mapped or copied here.
  const Object& frame = m.get(Key::kFrame);
  // Stays null for a frame that is a single surface; the code below uses that to tell the two
  // kinds apart.
  RelayRing* ring = nullptr;
  if (xpc::SurfaceRing::isRingFrame(frame)) {
    std::string why;
    ring = ringForFrame(device, *caller, frame, &why);
    if (!ring) return refuse(c, m, why);
  }
  const uint64_t slot = frame.getUInt64("slot");
  // The slot's stamp goes on as it came: the clients check their copies against it.
  const uint64_t stamp = frame.getUInt64("stamp");

  // Settling the open queries before the loop lets a client that has answered again receive this
  // very frame, and takes a dead one out of the table before anything is sent to it.
  judgeSuspects();
  // The message every client gets (those that still lack the ring's surfaces apart) is encoded once.
  bool encoded = false;
  // Encoding is put off until a client needs the shared message. If all clients are suspects or
  // still lack the surfaces, it never happens, and encoded stays false.
  auto encodeShared = [&] {
    if (encoded) return;
    encoded = true;
    if (!ring) {
      relayEncoded.encode(m);
      return;
    }
    // From one frame of a ring to the next only the slot changes.
    if (relayFrameRing == ring->id && relayFrame.isDictionary()) {
      // The object still holds the format fields of this ring from an earlier frame, so two values
      // are enough to bring it up to date.
      relayFrame.set("slot", Object::uint64(slot));
      relayFrame.set("stamp", Object::uint64(stamp));
    } else {
      ringFrameInto(relayFrame, *ring, slot, stamp, false);
      relayFrameRing = ring->id;
    }
    relayEncoded.encode(m, Key::kFrame, &relayFrame);
  };
  // Starts true only for a ring frame that came without surfaces and wants an answer, which is the
  // shape the next frames will have. It turns false below as soon as one client is skipped or
  // needs its own message.
  bool allShared = ring != nullptr && frame.get("surfaces").type() != xpc::Type::Array && m.wantsReply();
  // All are sent before any answer is awaited, so one slow client costs one time-out, not one each.
  const auto start = std::chrono::steady_clock::now();
  // One deadline serves all clients, so each later send gets only what is left of it.
  const auto deadline = start + relayTimeout;
  bool status = true;
  // Nothing below runs another handler, so the clients' names stay in place while they are used.
  relayed.clear();
  for (const auto& [name, client] : clients) {
    // A suspect costs no waiting time, but the broadcaster still learns that not every client got
    // the frame.
    if (suspects.count(name)) {
      status = false;
      allShared = false;
      continue;
    }
    // Rounded up: a client is never given up on before the whole time-out.
    auto left = std::max(std::chrono::ceil<xpc::Duration>(deadline - std::chrono::steady_clock::now()), xpc::Duration(1));
    // Pointers to these slots are collected in relayed while later turns of the loop may add more,
    // so the container must keep its elements in place when it grows.
    RelaySlot& s = relaySlots[name];
    // This client has not yet confirmed a frame of the ring, so it gets a message of its own that
    // includes the surfaces and stamps. The slot keeps the objects for reuse.
    if (ring && !ring->clientsWithIt.count(name)) {
      s.out = m;
      s.out.clearReceipt();
      ringFrameInto(s.frame, *ring, slot, stamp, true);
      *s.out.find(Key::kFrame) = s.frame;
      client->sendRequest(s.out, s.pending, left);
      allShared = false;
    } else {
      encodeShared();
      client->sendRequest(relayEncoded, s.pending, left);
    }
    relayed.emplace_back(&name, &s);
  }
  // The answers are read on this thread as they come, all waited for at once.
  relayWaits.clear();
  // The pending replies stay owned by the relay slots; this list only lends them to waitAll.
  for (auto& [name, s] : relayed) relayWaits.push_back(s->pending.get());
  xpc::PendingReply::waitAll(relayWaits.data(), relayWaits.size());
  for (auto& [name, s] : relayed) {
    // The wait for all replies is over at this point, so this collects the outcome. An answer that
    // is not a dictionary means that none came.
    s->pending->waitInto(s->answer);
    const Object& r = s->answer;
    // Kept apart from status, because a client that took the frame must be marked as having the
    // ring even if another client failed.
    const bool taken = Message::replyStatus(r);
    status = taken && status;
    // A client that took a frame has the ring's surfaces; one that did not gets them again.
    if (ring && taken) ring->clientsWithIt.insert(*name);
    // No answer at all (not a refusal): the client is not waited for again until it proves alive.
    if (!r.isDictionary()) suspect(*name, clients.at(*name), std::chrono::steady_clock::now() - start);
  }
  // The slots of clients that went another way go with them too.
  if (relaySlots.size() > clients.size())
    std::erase_if(relaySlots, [this](const auto& e) { return !clients.count(e.first); });
  // The reply object is a member that is refilled for each frame instead of being built anew.
  frameReply.makeReplyTo(m);
  frameReply.set(Key::kStatus, Object::boolean(status));
  c->send(frameReply);
  // With no clients at all, relayed and clients are both empty and allShared may still be true;
  // encoded is what keeps a route from being built then. A true allShared also guarantees that
  // ring is not null here.
  if (allShared && encoded && suspects.empty() && relayed.size() == clients.size()) keepRoute(c, m, *ring, slot, stamp);
  else route.from = nullptr;
}

namespace {

// Where an 8-byte value lies in an encoding: the one place two encodings that differ only in it
// (all of its bytes) differ; nothing when they differ otherwise.
std::optional<size_t> valueOffset(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // The search finds the first and last differing byte. If bytes 40 to 47 differ, last - first is
  // 7 and the result is 40. If byte 100 differs too, the distance is 60 and there is no result.
  // Equal encodings leave first at the size and give none either.
  if (a.size() != b.size()) return std::nullopt;
  size_t first = a.size(), last = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) first = std::min(first, i), last = i;
  if (first == a.size() || last - first != 7) return std::nullopt;
  return first;
}

}  // namespace

void AssistantPrivate::keepRoute(const ConnectionPtr& c, const Object& m, const RelayRing& ring, uint64_t slot,
                                 uint64_t stamp) {
  // The route is switched off first and from is set only as the last step, so each early return
  // below leaves no half-built route that routeFrame could match.
  route.from = nullptr;
  // Where `key` of the frame value lies in the request as its sender encodes it (the decoder keeps
  // the order, so it encodes the same) and in what the clients get.
  xpc::wire::Encoded in, inOther;
  if (!xpc::wire::encodeInto(m, 0, 0, in, nullptr) || !route.out.encode(m, Key::kFrame, &relayFrame)) return;
  // Finds a value by experiment rather than by knowledge of the encoding: the message is encoded
  // again with the value's complement, which differs from the original in all 8 bytes, and the two
  // encodings are compared. This is done for the incoming request and for the outgoing one, whose
  // offsets may differ.
  auto offsets = [&](const char* key, uint64_t value) -> std::optional<std::pair<size_t, size_t>> {
    Object probe = m;
    probe.find(Key::kFrame)->set(key, Object::uint64(~value));
    Object alt = relayFrame;
    alt.set(key, Object::uint64(~value));
    xpc::EncodedRequest outOther;
    if (!xpc::wire::encodeInto(probe, 0, 0, inOther, nullptr) || !outOther.encode(m, Key::kFrame, &alt)) return std::nullopt;
    const auto at = valueOffset(in.bytes, inOther.bytes), outAt = valueOffset(*route.out.bytes(), *outOther.bytes());
    if (!at || !outAt || *at < sizeof(xpc::wire::Header)) return std::nullopt;
    // routeFrame receives the body without its header, so the first offset is counted from the
    // body's start. The second stays relative to the whole outgoing encoding, which is what patch
    // works on.
    return std::make_pair(*at - sizeof(xpc::wire::Header), *outAt);
  };
  const auto slotAt = offsets("slot", slot), stampAt = offsets("stamp", stamp);
  // Two different places are required, because routeFrame compares the bytes before, between and
  // after them.
  if (!slotAt || !stampAt || slotAt->first == stampAt->first) return;
  route.body.assign(in.bytes.begin() + sizeof(xpc::wire::Header), in.bytes.end());
  route.slotAt = slotAt->first;
  route.stampAt = stampAt->first;
  route.outSlotAt = slotAt->second;
  route.outStampAt = stampAt->second;
  // Kept so that routeFrame can check a slot number without looking up the ring.
  route.slots = ring.surfaces.items().size();
  route.names.clear();
  route.to.clear();
  for (const auto& [name, client] : clients) {
    // The route holds plain pointers to the map's keys and to the connections and owns neither.
    // They are valid only while the client table stays as it is, which is what the epoch stands
    // for.
    route.names.push_back(&name);
    route.to.push_back(client.get());
  }
  route.replies.resize(route.to.size());
  route.usual = std::make_unique<bool[]>(route.to.size());
  // Both possible answers to the broadcaster are encoded in advance, index 0 for false and 1 for
  // true, so that a routed frame only has to pick one.
  for (bool status : {false, true}) {
    Object answer = Object::dictionary();
    answer.set(Key::kStatus, Object::boolean(status));
    if (!route.answers[status ? 1 : 0].encodeReply(answer)) return;
  }
  route.epoch = epoch;
  route.from = c.get();
}

// The short way for a frame that repeats the last one apart from slot and stamp. It returns false
// without having sent anything whenever something does not fit, and the message must then go
// through frameReady. It takes the service lock itself, so the caller must not hold it unless that
// lock is recursive.
bool AssistantPrivate::routeFrame(const ConnectionPtr& c, uint64_t sequence, bool wantsReply, const uint8_t* body, size_t size) {
  std::lock_guard lk(serviceLock);
  FrameRoute& r = route;
  // A changed epoch means that the clients or devices may have changed since the route was built,
  // so its pointers must not be touched. The size must match before the bytes are compared, or
  // memcmp could read past the end of the body.
  if (r.from != c.get() || r.epoch != epoch || !wantsReply || size != r.body.size()) return false;
  // The same bytes but for the slot and its stamp (8 each, apart).
  const size_t a = std::min(r.slotAt, r.stampAt), b = std::max(r.slotAt, r.stampAt), w = sizeof(uint64_t);
  // With the two values at 40 and 60, this compares bytes 0 to 39, 48 to 59 and 68 to the end. Any
  // other difference, such as another device or ring, sends the frame the ordinary way.
  if (std::memcmp(body, r.body.data(), a) != 0 || std::memcmp(body + a + w, r.body.data() + a + w, b - a - w) != 0 ||
      std::memcmp(body + b + w, r.body.data() + b + w, size - b - w) != 0)
    return false;
  uint64_t slot, stamp;  // the wire's little-endian, the host's order here
  std::memcpy(&slot, body + r.slotAt, sizeof slot);
  std::memcpy(&stamp, body + r.stampAt, sizeof stamp);
  // For a ring of 3 surfaces, slots 0 to 2 pass. Slot 3 goes to frameReady, where ringForFrame
  // refuses it with a reason.
  if (slot >= r.slots) return false;
  // Only these 16 bytes of the stored encoding change, and both values are written for every
  // frame, so nothing left from an earlier one can go out.
  r.out.patch(r.outSlotAt, &slot, sizeof slot);
  r.out.patch(r.outStampAt, &stamp, sizeof stamp);
  const auto start = std::chrono::steady_clock::now();
  // False (nothing sent) for clients this thread does not serve: then the ordinary way.
  // A client that answers as the broadcaster is answered ("status" true) needs no decoding.
  if (!xpc::Connection::requestAll(r.to.data(), r.to.size(), r.out, start + relayTimeout, r.replies.data(), &r.answers[1],
                                   r.usual.get()))
    return false;
  // Not a line per frame: a count, told about once a second.
  if (routedFrames++ == 0) routedSince = start;
  else logRoutedFrames(start, true);
  bool status = true;
  for (size_t i = 0; i < r.to.size(); ++i) {
    // The flag marks an answer that matched the expected one byte for byte; its entry in replies
    // was not filled for this frame and must not be read.
    if (r.usual[i]) continue;
    status = Message::replyStatus(r.replies[i]) && status;
    // Raises the epoch, so the next frame no longer takes this route and frameReady skips the
    // silent client. The client table itself is not changed here, so the remaining names in the
    // loop stay valid.
    if (!r.replies[i].isDictionary()) suspect(*r.names[i], clients.at(*r.names[i]), std::chrono::steady_clock::now() - start);
  }
  c->sendReply(sequence, r.answers[status ? 1 : 0]);
  return true;
}

// The frame that triggers the line is already counted. With a delay of 1000 ms and a frame every
// 40 ms, the frames at 0 to 1000 ms give 26 frames in 1000 ms. Setting the count to 0 makes the
// next frame start a new interval.
void AssistantPrivate::logRoutedFrames(std::chrono::steady_clock::time_point now, bool onlyWhenDue) {
  if (routedFrames == 0 || (onlyWhenDue && now - routedSince < kFrameLogDelay)) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - routedSince).count();
  Logger::log("ServicePrivate::frameReady(): ", routedFrames, " frames relayed like the one before in ", ms, " ms");
  routedFrames = 0;
}

AssistantPrivate::RelayRing* AssistantPrivate::ringForFrame(const std::string& device, const std::string& sender,
                                                            const Object& frame, std::string* why) {
  // Finds the ring a frame belongs to, or takes over a new one if the frame brings its surfaces.
  // There is one ring per device, so a new one replaces the last. On failure the result is null
  // and why says what was wrong.
  const uint64_t senderRing = frame.getUInt64("ring");
  const auto pixelFormat = static_cast<uint32_t>(frame.getUInt64("pixelFormat"));
  const auto width = static_cast<int32_t>(frame.getInt64("width")), height = static_cast<int32_t>(frame.getInt64("height"));
  const uint64_t allocSize = frame.getUInt64("allocSize");
  auto it = rings.find(device);
  // Both the sender and its ring number must match. After a change of broadcaster the old ring is
  // thus not used for the new sender, even if its number happens to be the same.
  const bool known = it != rings.end() && it->second.sender == sender && it->second.senderRing == senderRing;
  // Surfaces sent again for a ring the assistant has are not taken again: the clients keep theirs.
  if (!known && frame.get("surfaces").type() == xpc::Type::Array) {
    // Surfaces and stamps are both checked before the table is touched, so a bad frame leaves the
    // device's present ring as it was.
    Object surfaces = xpc::SurfaceRing::checkedSurfaces(frame, why);
    if (surfaces.type() != xpc::Type::Array) return nullptr;
    Object stamps = xpc::SurfaceRing::checkedStamps(frame, why);
    if (stamps.type() != xpc::Type::Fd) return nullptr;
    RelayRing& r = rings[device];
    // Emptying the entry also clears the set of clients that have the ring, so each of them is
    // sent the new surfaces.
    r = RelayRing();
    r.sender = sender;
    r.senderRing = senderRing;
    // Clients see this number instead of the sender's. It also tells frameReady that its prepared
    // relayFrame belongs to another ring and must be filled again.
    r.id = xpc::SurfaceRing::newId();
    r.surfaces = std::move(surfaces);
    r.stamps = std::move(stamps);
    r.pixelFormat = pixelFormat;
    r.width = width;
    r.height = height;
    r.allocSize = allocSize;
    it = rings.find(device);
  } else if (!known) {
    *why = "a frame of a surface ring the assistant does not have";
    return nullptr;
  }
  RelayRing& r = it->second;
  // Checked for known rings as well as new ones: every frame must name an existing slot and repeat
  // the format the ring was taken with, because the relayed frame is filled from the stored
  // values.
  if (frame.getUInt64("slot") >= r.surfaces.items().size() || pixelFormat != r.pixelFormat || width != r.width ||
      height != r.height || allocSize != r.allocSize) {
    *why = "a ring frame whose slot or format is not its ring's";
    return nullptr;
  }
  return &r;
}

void AssistantPrivate::ringFrameInto(Object& o, const RelayRing& ring, uint64_t slot, uint64_t stamp, bool withSurfaces) {
  // Set in place: the keys stay where they are, so after the first frame nothing is allocated.
  if (!o.isDictionary()) o = Object::dictionary();
  o.set("ring", Object::uint64(ring.id));
  o.set("slot", Object::uint64(slot));
  o.set("pixelFormat", Object::uint64(ring.pixelFormat));
  o.set("width", Object::int64(ring.width));
  o.set("height", Object::int64(ring.height));
  o.set("allocSize", Object::uint64(ring.allocSize));
  o.set("stamp", Object::uint64(stamp));
  if (withSurfaces) {
    o.set("surfaces", ring.surfaces);
    o.set("stamps", ring.stamps);
  } else {
    // The object is reused, so surfaces from an earlier use would otherwise go out again.
    o.erase("surfaces");
    o.erase("stamps");
  }
}

// First half of a registration: the peer is issued a name here and brings it back in addPort on
// the same connection. An empty name in the reply means refusal.
void AssistantPrivate::requestPort(const ConnectionPtr& c, const Object& m) {
  logEntry("requestPort");
  const std::string appName = m.getString(Key::kAppName);
  if (appName.size() > kMaxAppNameBytes) {
    Logger::log("Refused from pid ", c->peerPid(), ": an application name longer than ", kMaxAppNameBytes, " bytes");
    return reply(c, m, Key::kPort, Object::string(""));
  }
  const std::string name = m.getBool(Key::kClient) ? clientPortName(appName, id()) : serverPortName(id());
  Logger::log("Returning Port: ", name);
  // A second request overwrites the first, so only the name issued last can be registered.
  bindings[c.get()].issued = name;
  reply(c, m, Key::kPort, Object::string(name));
}

// Second half of the registration. The peer hands over an endpoint, and the connection made from
// it is the one the assistant uses to send to that peer; the peer's own requests keep arriving on
// the first connection.
void AssistantPrivate::addPort(const ConnectionPtr& c, const Object& m) {
  logEntry("addPort");
  const std::string name = m.getString(Key::kPort);
  // The lookup creates an empty binding for a connection that never asked for a name. Its issued
  // name is empty, which is why an empty name has to be refused separately below.
  Binding& binding = bindings[c.get()];
  // A peer registers only the name it was given, and only once per connection.
  if (name.empty() || name != binding.issued) return refuse(c, m, "AddPort for a port name not issued to this connection");
  if (!binding.portName.empty()) return refuse(c, m, "AddPort on a connection that is already registered");
  std::string why;
  ConnectionPtr port = xpc::Connection::createFromEndpoint(m.get(Key::kConnection), &why);
  if (!port) return refuse(c, m, "AddPort without a usable connection: " + why);
  port->setEventHandler([](const Object&) {});
  // Served by the run loop as well: the relay reads each client's answer on this thread when it waits
  // for it, so no thread per client is woken for every frame, and the loop itself watches the port
  // only for its end (a client only answers there).
  port->resumeOnForReplies(runLoop);
  // The kind of name alone decides the table, and with it whether the peer gets notices and frames
  // or may create devices.
  auto& table = isClientPortName(name) ? clients : servers;
  if (table.count(name)) {
    port->cancel();
    return reply(c, m, Key::kStatus, Object::boolean(false));
  }
  Logger::log("Adding Peer: ", name);
  table.emplace(name, std::move(port));
  // From here on callerPortOf recognises the connection. It is set only once the table holds the
  // port, so a failed attempt leaves the connection unregistered.
  binding.portName = name;
  // A registered peer keeps the assistant running, so the idle countdown ends.
  stopTimer();
  reply(c, m, Key::kStatus, Object::boolean(true));
}

void AssistantPrivate::removePort(const ConnectionPtr& c, const Object& m) {
  logEntry("removePort");
  const std::string name = m.getString(Key::kPort);
  // Neither outcome is answered; the sender gets no reply to this message.
  if (name.empty() || name != callerPort(c)) {
    Logger::log("Refused from pid ", c->peerPid(), ": RemovePort for a port that is not the caller's");
    // Even a refused request makes sure that an assistant without peers has its idle timer
    // running. If the timer is already set, startTimer does nothing.
    if (servers.empty() && clients.empty()) startTimer();
    return;
  }
  removePortByName(name);
}

void AssistantPrivate::deviceCreate(const ConnectionPtr& c, const Object& m) {
  logEntry("deviceCreate");
  const std::string port = m.getString(Key::kPort);
  Logger::log("Port Name: ", port);
  const std::string caller = callerPort(c);
  // The caller must be registered as a server, and the port named in the message must be its own.
  if (caller.empty() || !servers.count(caller) || port != caller) {
    Logger::log("Refused from pid ", c->peerPid(), ": only a registered broadcaster creates devices");
    return reply(c, m, Key::kDevice, Object::string(""));
  }
  const std::wstring desc = Message::descriptionFromData(m.getData(Key::kDescription));
  const std::vector<VideoFormat> fmts = formatsFromWire(Message::formatsFromArray(m.get(Key::kFormats)));
  std::string why;
  // All limits are tested before anything is stored, and the first one exceeded gives the reason.
  // These are the same device, description and format limits that loadCameras applies to stored
  // cameras.
  if (devices.size() >= kMaxDevices) why = "already " + std::to_string(kMaxDevices) + " devices";
  else if (desc.size() > kMaxDescriptionChars) why = "a description longer than " + std::to_string(kMaxDescriptionChars) + " characters";
  else if (!PropertyList::isText(utf8FromWide(desc))) why = "a description with control characters";
  else if (fmts.size() > kMaxFormats) why = "more than " + std::to_string(kMaxFormats) + " formats";
  if (!why.empty()) {
    Logger::log("Refused from pid ", c->peerPid(), ": DeviceCreate with ", why);
    return reply(c, m, Key::kDevice, Object::string(""));
  }
  // The path comes back even if the store could not be written, so the device exists for this run
  // in either case.
  const std::string path = preferencesAddCamera(desc, fmts);
  AssistantDevice& device = devices[path];
  device = AssistantDevice();
  device.description = desc;
  device.formats = fmts;
  // The creator did not know the path when it sent the request, so the path is added before
  // clients are told.
  Object notice = m;
  notice.set(Key::kDevice, Object::string(path));
  notifyClients(notice);
  Logger::log("Device created: ", path);
  reply(c, m, Key::kDevice, Object::string(path));
}

void AssistantPrivate::deviceDestroy(const ConnectionPtr& c, const Object& m) {
  logEntry("deviceDestroy");
  const std::string caller = callerPort(c);
  if (caller.empty() || !servers.count(caller)) {
    Logger::log("Refused from pid ", c->peerPid(), ": only a registered broadcaster destroys devices");
    return;
  }
  const std::string path = m.getString(Key::kDevice);
  // The live device goes first, with its ring and the notice to clients, then the stored entry.
  // The caller gets no reply.
  deviceDestroyById(path);
  preferencesRemoveCamera(path);
}

void AssistantPrivate::devicesList(const ConnectionPtr& c, const Object& m) {
  logEntry("devices");
  Object list = Object::array();
  for (const auto& [path, device] : devices) list.append(Object::string(path));
  reply(c, m, Key::kDevices, std::move(list));
}

void AssistantPrivate::description(const ConnectionPtr& c, const Object& m) {
  logEntry("description");
  const std::string path = m.getString(Key::kDevice);
  // An unknown device is answered with an empty description, so the caller can't tell it from a
  // device that has none.
  auto it = devices.find(path);
  const std::wstring desc = it == devices.end() ? std::wstring() : it->second.description;
  Logger::log("Description for device ", path, ": ", utf8FromWide(desc));
  reply(c, m, Key::kDescription, Object::data(Message::descriptionToData(desc)));
}

void AssistantPrivate::formats(const ConnectionPtr& c, const Object& m) {
  logEntry("formats");
  // As with the description, an unknown device yields an empty list rather than an error.
  auto it = devices.find(m.getString(Key::kDevice));
  reply(c, m, Key::kFormats, Message::formatsToArray(it == devices.end() ? std::vector<WireFormat>() : formatsToWire(it->second.formats)));
}

void AssistantPrivate::listenerAdd(const ConnectionPtr& c, const Object& m) {
  logEntry("listenerAdd");
  const std::string listenerName = m.getString(Key::kListener);
  // A peer can enter only itself as a listener. The empty name is excluded first because
  // callerPort returns an empty string for an unregistered caller.
  if (listenerName.empty() || listenerName != callerPort(c)) return refuse(c, m, "a listener that is not the caller's port");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  bool status = false;
  if (it != devices.end()) {
    auto& list = it->second.listeners;
    // The limit is tested before the search for a duplicate. Status is false in both cases, and
    // the clients are told nothing because the list has not changed.
    if (list.size() >= kMaxListeners) {
      Logger::log("Refused from pid ", c->peerPid(), ": ", path, " has ", kMaxListeners, " listeners already");
    } else if (std::find(list.begin(), list.end(), listenerName) == list.end()) {
      list.push_back(listenerName);
      notifyClients(m);
      status = true;
    }
  }
  reply(c, m, Key::kStatus, Object::boolean(status));
  // Runs after the reply, so the caller does not wait for it, and whatever the status was; only
  // the refusal above skips it.
  TQAssistantHelper::checkAndRunTessivoApp();
}

void AssistantPrivate::listenerRemove(const ConnectionPtr& c, const Object& m) {
  logEntry("listenerRemove");
  const std::string listenerName = m.getString(Key::kListener);
  if (listenerName.empty() || listenerName != callerPort(c)) return refuse(c, m, "a listener that is not the caller's port");
  auto it = devices.find(m.getString(Key::kDevice));
  bool status = false;
  if (it != devices.end()) {
    auto& list = it->second.listeners;
    auto pos = std::find(list.begin(), list.end(), listenerName);
    // Removing a listener that is not on the list gives status false and no notice.
    if (pos != list.end()) {
      list.erase(pos);
      notifyClients(m);
      status = true;
    }
  }
  reply(c, m, Key::kStatus, Object::boolean(status));
}

void AssistantPrivate::listeners(const ConnectionPtr& c, const Object& m) {
  logEntry("listeners");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  std::vector<std::string> list = it == devices.end() ? std::vector<std::string>() : it->second.listeners;
  Logger::log("Device: ", path);
  Logger::log("Listeners: ", list.size());
  reply(c, m, Key::kListeners, Message::stringsToArray(list));
}

void AssistantPrivate::listener(const ConnectionPtr& c, const Object& m) {
  logEntry("listener");
  const std::string path = m.getString(Key::kDevice);
  const uint64_t index = m.getUInt64(Key::kIndex);
  auto it = devices.find(path);
  std::string name;
  bool found = false;
  // For a list of 2 names, indexes 0 and 1 are found and 2 is not. The status in the reply tells a
  // missing entry apart, as the name is then empty.
  if (it != devices.end() && index < it->second.listeners.size()) {
    name = it->second.listeners[index];
    found = true;
  }
  Logger::log("Device: ", path);
  Logger::log("Listener: ", name);
  Object r = Object::createReply(m);
  r.set(Key::kListener, Object::string(name));
  r.set(Key::kStatus, Object::boolean(found));
  c->send(r);
}

void AssistantPrivate::broadcasting(const ConnectionPtr& c, const Object& m) {
  logEntry("broadcasting");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  const std::string b = it == devices.end() ? std::string() : it->second.broadcaster;
  Logger::log("Device: ", path);
  Logger::log("Broadcaster: ", b);
  reply(c, m, Key::kBroadcaster, Object::string(b));
}

void AssistantPrivate::setBroadcasting(const ConnectionPtr& c, const Object& m) {
  logEntry("setBroadcasting");
  const std::string path = m.getString(Key::kDevice);
  const std::string b = m.getString(Key::kBroadcaster);
  const std::string caller = callerPort(c);
  auto it = devices.find(path);
  // A peer announces only itself, and only the broadcaster itself stops its broadcast.
  const bool allowed = !caller.empty() && (b == caller || (b.empty() && it != devices.end() && it->second.broadcaster == caller));
  // If S1 broadcasts, an empty name from S1 ends the broadcast, while an empty name from S2 is
  // refused. S1 naming itself again is no change, so it passes this test and is answered with
  // status false and no notice. An unknown device is answered in that same way.
  if (it != devices.end() && it->second.broadcaster != b && !allowed)
    return refuse(c, m, "a broadcaster change that is not the caller's own");
  bool status = false;
  if (it != devices.end() && it->second.broadcaster != b) {
    Logger::log("Device: ", path);
    Logger::log("Broadcaster: ", b);
    it->second.broadcaster = b;
    notifyClients(m);
    status = true;
  }
  reply(c, m, Key::kStatus, Object::boolean(status));
}

void AssistantPrivate::mirroring(const ConnectionPtr& c, const Object& m) {
  logEntry("mirroring");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  // An unknown device reads as not mirrored, without any sign of an error.
  const bool h = it != devices.end() && it->second.horizontalMirror;
  const bool v = it != devices.end() && it->second.verticalMirror;
  Logger::log("Device: ", path);
  Logger::log("Horizontal mirror: ", h);
  Logger::log("Vertical mirror: ", v);
  Object r = Object::createReply(m);
  r.set(Key::kHMirror, Object::boolean(h));
  r.set(Key::kVMirror, Object::boolean(v));
  c->send(r);
}

void AssistantPrivate::setMirroring(const ConnectionPtr& c, const Object& m) {
  logEntry("setMirroring");
  const bool h = m.getBool(Key::kHMirror), v = m.getBool(Key::kVMirror);
  changeDevice(c, m, [&](AssistantDevice& d) {
    // Both directions are set together. Status is false only if neither differs from what the
    // device has.
    if (d.horizontalMirror == h && d.verticalMirror == v) return false;
    d.horizontalMirror = h;
    d.verticalMirror = v;
    return true;
  });
}

void AssistantPrivate::scaling(const ConnectionPtr& c, const Object& m) {
  logEntry("scaling");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  // The value here is merely the default for an unknown device.
  const Scaling s = it == devices.end() ? ScalingNearest : it->second.scaling;
  Logger::log("Device: ", path);
  Logger::log("Scaling: ", s);
  reply(c, m, Key::kScaling, Object::int64(s));
}

void AssistantPrivate::setScaling(const ConnectionPtr& c, const Object& m) {
  logEntry("setScaling");
  const auto value = static_cast<Scaling>(static_cast<int32_t>(m.getInt64(Key::kScaling)));
  // exchange stores the new value and returns the old one, so the comparison tells whether
  // anything changed. Going from 0 to 1 gives true and a notice; sending 1 again gives false and
  // none.
  changeDevice(c, m, [&](AssistantDevice& d) { return std::exchange(d.scaling, value) != value; });
}

void AssistantPrivate::aspectRatio(const ConnectionPtr& c, const Object& m) {
  logEntry("aspectRatio");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  const AspectRatio a = it == devices.end() ? AspectRatioStretch : it->second.aspectRatio;
  Logger::log("Device: ", path);
  Logger::log("Aspect ratio: ", a);
  reply(c, m, Key::kAspect, Object::int64(a));
}

void AssistantPrivate::setAspectRatio(const ConnectionPtr& c, const Object& m) {
  logEntry("setAspectRatio");
  const auto value = static_cast<AspectRatio>(static_cast<int32_t>(m.getInt64(Key::kAspect)));
  changeDevice(c, m, [&](AssistantDevice& d) { return std::exchange(d.aspectRatio, value) != value; });
}

void AssistantPrivate::swapRgb(const ConnectionPtr& c, const Object& m) {
  logEntry("swapRgb");
  const std::string path = m.getString(Key::kDevice);
  auto it = devices.find(path);
  const bool s = it != devices.end() && it->second.swapRgb;
  Logger::log("Device: ", path);
  Logger::log("Swap RGB: ", s);
  reply(c, m, Key::kSwap, Object::boolean(s));
}

void AssistantPrivate::setSwapRgb(const ConnectionPtr& c, const Object& m) {
  logEntry("setSwapRgb");
  const bool value = m.getBool(Key::kSwap);
  changeDevice(c, m, [&](AssistantDevice& d) { return std::exchange(d.swapRgb, value) != value; });
}

// ---- peers, devices, timer, store ----------------------------------------------------------

void AssistantPrivate::suspect(const std::string& name, const ConnectionPtr& port, std::chrono::steady_clock::duration waited) {
  // A query is already under way for this client; a second one would start its time-out afresh.
  if (suspects.count(name)) return;
  // Makes the stored frame route invalid, since it would still send to this client.
  ++epoch;
  // How long the relay waited, in its own time: what tests of a stopped client read.
  Logger::log("No answer from ", name, " after ", std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(),
              " ms; asking whether it is alive");
  // The query is only sent here. Its answer is picked up later by judgeSuspects, so the relay does
  // not block on it.
  suspects[name] = port->sendRequest(Message::isAlive(), aliveTimeout);
  armSuspectTimer();
}

void AssistantPrivate::armSuspectTimer() {
  // One timer serves all suspects, and none is set when there are none.
  if (suspectTimer || suspects.empty()) return;
  // Judged when the query's time is up even if no frame comes to do it.
  const double seconds = std::chrono::duration<double>(aliveTimeout).count() / 2 + 0.01;
  // With an aliveTimeout of 2 s the timer runs for 1.01 s. If a query is still open then, the
  // timer is set again, and the second firing at about 2.02 s comes after its time is up.
  suspectTimer = runLoop.addTimer(seconds, [this] {
    std::lock_guard lk(serviceLock);
    ++epoch;
    // The id is cleared first, because armSuspectTimer sets no new timer while one is noted.
    suspectTimer.reset();
    judgeSuspects();
    armSuspectTimer();
  });
}

void AssistantPrivate::judgeSuspects() {
  // Dead peers are collected and dropped after the loop. dropPeer erases from suspects by way of
  // removePortByName, which would disturb the iterator if it were called inside.
  std::vector<std::string> dead;
  for (auto it = suspects.begin(); it != suspects.end();) {
    auto answer = it->second->poll();
    // No result yet means that the query is still open, so the client stays a suspect. Otherwise
    // it leaves the list, either as alive or to be dropped.
    if (!answer) {
      ++it;
      continue;
    }
    if (!(answer->isDictionary() && answer->getBool(Key::kAlive))) dead.push_back(it->first);
    else Logger::log("Answered again: ", it->first);
    it = suspects.erase(it);
  }
  for (const auto& name : dead) dropPeer(name);
}

void AssistantPrivate::dropPeer(const std::string& name) {
  // The peer's own connections are found by the port name in their bindings. This has to come
  // before removePortByName, which clears those names.
  for (const auto& [c, serial] : peerConnections) {
    auto b = bindings.find(c.get());
    if (b != bindings.end() && b->second.portName == name) c->invalidate();
  }
  removePortByName(name);
}

// Asks the peers whether they are alive and drops one that is not. It blocks while waiting for the
// answers, unlike judgeSuspects, which only polls.
void AssistantPrivate::peerDied() {
  logEntry("peerDied");
  judgeSuspects();
  // One pass drops at most the first silent peer of each table. The queries go out together, so
  // a pass waits one time-out at most; suspects are being judged already and are not asked again.
  for (auto* table : {&clients, &servers}) {
    std::vector<std::pair<std::string, std::shared_ptr<xpc::PendingReply>>> asked;
    for (const auto& [name, c] : *table)
      if (!suspects.count(name)) asked.emplace_back(name, c->sendRequest(Message::isAlive(), aliveTimeout));
    // The loop runs over copies of the names, so dropPeer may change the table meanwhile.
    for (auto& [name, p] : asked) {
      const Object r = p->wait();
      if (!(r.isDictionary() && r.getBool(Key::kAlive))) {
        dropPeer(name);
        break;
      }
    }
  }
}

// Takes the name by value, since the steps below clear or erase entries that could hold the very
// string a caller passed. It undoes a registration: the port, the liveness query, the relay slot,
// the record of rings and the binding all go. An unknown name does no harm to the tables.
void AssistantPrivate::removePortByName(std::string name) {
  logEntry("removePortByName");
  Logger::log("Port: ", name);
  ConnectionPtr gone;
  if (auto it = clients.find(name); it != clients.end()) {
    // The connection is moved out so that it survives the erasure and can be cancelled once the
    // tables no longer list it.
    gone = std::move(it->second);
    clients.erase(it);
  } else if (auto it2 = servers.find(name); it2 != servers.end()) {
    gone = std::move(it2->second);
    servers.erase(it2);
  }
  if (gone) gone->cancel();
  suspects.erase(name);
  relaySlots.erase(name);
  for (auto& [path, ring] : rings) ring.clientsWithIt.erase(name);
  // Only the registered name is cleared. The issued one stays, so the same connection can register
  // again under it with addPort.
  for (auto& [conn, binding] : bindings)
    if (binding.portName == name) binding.portName.clear();
  if (clients.empty() && servers.empty()) startTimer();
  // Called after the port has left the client table, so the notices about its devices are not sent
  // to the peer that is going.
  releaseDevicesFromPeer(name);
}

// The devices themselves stay; they only lose the peer as broadcaster or listener. Clients are
// told of a lost broadcaster, but not of a lost listener.
void AssistantPrivate::releaseDevicesFromPeer(const std::string& name) {
  logEntry("releaseDevicesFromPeer");
  for (auto& [path, device] : devices) {
    if (device.broadcaster == name) {
      device.broadcaster.clear();
      // The ring belonged to the departed broadcaster. The next one has to send its own surfaces
      // with its first ring frame.
      rings.erase(path);
      notifyClients(Message::broadcasterCleared(path));
    } else {
      auto pos = std::find(device.listeners.begin(), device.listeners.end(), name);
      if (pos != device.listeners.end()) device.listeners.erase(pos);
    }
  }
}

void AssistantPrivate::deviceDestroyById(const std::string& path) {
  logEntry("deviceDestroyById");
  rings.erase(path);
  // Clients hear of a removal only if there was a device to remove, so repeating the request
  // causes no second notice.
  if (!devices.erase(path)) return;
  notifyClients(Message::deviceRequest(AssistantMessageId::DeviceDestroy, path));
}

void AssistantPrivate::startTimer() {
  logEntry("startTimer");
  // Calling this again does not extend a running countdown. A timeout of zero or less turns the
  // idle exit off.
  if (timer || timeout <= 0) return;
  // The callback learns its own id through the holder, read under the service lock.
  auto holder = std::make_shared<xpc::RunLoop::TimerId>(0);
  timer = runLoop.addTimer(timeout, [this, holder] { timerTimeout(holder); });
  *holder = *timer;
}

// May be called without a running timer. A callback that is already waiting for the lock is not
// held back by this; timerTimeout recognises it by its id.
void AssistantPrivate::stopTimer() {
  logEntry("stopTimer");
  if (!timer) return;
  runLoop.removeTimer(*timer);
  timer.reset();
}

void AssistantPrivate::timerTimeout(const std::shared_ptr<xpc::RunLoop::TimerId>& holder) {
  std::lock_guard lk(serviceLock);
  ++epoch;
  // Read only after the lock is taken, when startTimer has filled in the id. Suppose timer 7 fires
  // but waits for the lock while a peer registers and leaves again and timer 8 is started: 7 then
  // finds 8 in place and returns without stopping anything.
  const xpc::RunLoop::TimerId fired = *holder;
  logEntry("timerTimeout");
  // A registration that raced with the timer wins.
  if (!timer || *timer != fired || !clients.empty() || !servers.empty()) return;
  // The timer has fired and needs no removal, so only its id is forgotten before the loop is told
  // to stop.
  timer.reset();
  runLoop.stop();
}

void AssistantPrivate::loadCameras() {
  logEntry("loadCameras");
  // Brings the stored cameras under the same limits as devices created by message. A store with
  // too many entries ends the loop, whereas a single overlong path only leaves out that camera.
  auto stored = TQAssistantHelper::loadCameras();
  for (auto& camera : stored) {
    if (devices.size() >= kMaxDevices) {
      // They stay in the store; only this run leaves them out.
      Logger::log("ERROR: the camera store holds ", stored.size(), " devices; only the first ", kMaxDevices, " are offered");
      break;
    }
    if (camera.path.size() > kMaxDevicePathBytes) {
      Logger::log("ERROR: the camera store has a device path longer than ", kMaxDevicePathBytes, " bytes; left out");
      continue;
    }
    AssistantDevice device;
    device.description = std::move(camera.description);
    device.formats = std::move(camera.formats);
    // An overlong description or format list is cut in memory and the camera is kept; the store is
    // not rewritten here.
    if (device.description.size() > kMaxDescriptionChars) device.description.resize(kMaxDescriptionChars);
    if (device.formats.size() > kMaxFormats) device.formats.resize(kMaxFormats);
    // If a path occurs twice in the store, the later entry replaces the earlier one.
    devices[camera.path] = std::move(device);
  }
}

std::string AssistantPrivate::preferencesAddCamera(const std::wstring& description, const std::vector<VideoFormat>& formats) {
  // An empty path asks the other overload to make up a new one.
  return preferencesAddCamera(std::string(), description, formats);
}

std::string AssistantPrivate::preferencesAddCamera(const std::string& path, const std::wstring& description,
                                                   const std::vector<VideoFormat>& formats) {
  logEntry("preferencesAddCamera");
  // A given path that is already stored is left as it is, and the empty result tells the caller
  // that nothing was added.
  if (!path.empty() && TQAssistantHelper::cameraExists(path)) return {};
  // The paths in use are passed along as well, because a device whose store entry could not be
  // written exists only in this table, and a new path must not collide with it.
  std::vector<std::string> live;
  for (const auto& [p, d] : devices) live.push_back(p);
  const std::string devicePath = path.empty() ? TQAssistantHelper::createDevicePath(live) : path;
  if (!TQAssistantHelper::storeCamera(devicePath, description, formats))
    Logger::log("ERROR: the camera store could not be written; ", devicePath, " lasts only until the assistant exits");
  return devicePath;
}

// A failed write is only logged. The device is already gone from this run, but an entry left in
// the store is read again by loadCameras at the next start.
void AssistantPrivate::preferencesRemoveCamera(const std::string& path) {
  logEntry("preferencesRemoveCamera");
  Logger::log("Device: ", path);
  if (!TQAssistantHelper::removeCamera(path)) Logger::log("ERROR: the camera store could not be written");
}

}  // namespace Zorvid
