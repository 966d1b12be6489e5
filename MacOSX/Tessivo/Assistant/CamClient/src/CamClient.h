// The camera plug-in's stand-in: a listener ("client") peer of the assistant that takes relayed
// frames into a sink and reports listener changes as process-wide notifications.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "AssistantPeer.h"
#include "FrameSink.h"
#include "xpc/surface_ring.h"

namespace Zorvid {

class CamClient {
public:
  // One line per event for the owner ("frame ...", "notice ...", "interrupted").
  using EventObserver = std::function<void(const std::string& line)>;

  explicit CamClient(std::string appName, std::string serviceName = kAssistantServiceName);
  ~CamClient();

  void setSink(std::unique_ptr<FrameSink> sink);
  void setEventObserver(EventObserver observer);
  // Called (on a connection thread) when the assistant goes away; re-register from elsewhere.
  void setInterruptionHandler(std::function<void()> handler);

  bool connect();
  void disconnect();
  bool isConnected() const { return peer_.isRegistered(); }
  std::string portName() const { return peer_.portName(); }

  std::vector<std::string> devices();
  std::string broadcaster(const std::string& device);
  // The device's offered formats (each with its frame rate); none when the assistant says none.
  std::vector<VideoFormat> formats(const std::string& device);
  // DeviceListenerAdd / DeviceListenerRemove with our own port name. A sink that wants them gets
  // the device's formats once listening.
  bool addListener(const std::string& device);
  bool removeListener(const std::string& device);

  uint64_t framesReceived() const { return frames_.load(); }

private:
  void onMessage(const xpc::Object& message, xpc::Connection& port);
  void onFrame(const xpc::Object& message, xpc::Connection& port);
  void emit(const std::string& line);
  void refuseFrame(const std::string& device, const std::string& why);
  // Room for the next frame copy, one the sink no longer reads; null when there is no memory.
  uint8_t* copyRoom(size_t size);

  // A frame copy in pages of its own, given back with munmap, which leaves pages a pipe still
  // holds as they are (memory freed to the heap would be written again while the pipe reads it).
  class FrameCopy {
  public:
    explicit FrameCopy(size_t size);
    ~FrameCopy();
    FrameCopy(FrameCopy&& o) noexcept : bytes_(std::exchange(o.bytes_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    FrameCopy& operator=(FrameCopy&&) = delete;
    uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }

  private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
  };

  const std::string appName_;
  AssistantPeer peer_;
  std::mutex sinkLock_;
  std::unique_ptr<FrameSink> sink_;
  std::mutex observerLock_;
  std::shared_ptr<const EventObserver> observer_;  // shared, so a call takes no copy of it
  std::atomic<uint64_t> frames_{0};
  std::mutex ringLock_;
  xpc::SurfaceRingReader rings_;
  // Kept from frame to frame, so a steady stream allocates nothing: the frames copied out of their
  // slots (as many as the sink may still be reading, sized once per frame size), the reply and the
  // event line.
  std::mutex frameLock_;
  std::vector<FrameCopy> copies_;
  size_t nextCopy_ = 0;
  xpc::Object reply_;
  std::string line_;
};

}  // namespace Zorvid
