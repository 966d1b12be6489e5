// The v4l2loopback device as its writers see it: the format it takes, frame writes, and who else
// has it open. A seam, so the writers run in tests without the kernel module.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceFormat.h"

namespace Zorvid {

class LoopbackDevice {
public:
  enum class Write { Done, Dropped, Gone, Failed };

  virtual ~LoopbackDevice() = default;
  virtual std::string path() const = 0;
  // Asks for a format and its frame rate, and answers the format in effect: the module keeps its
  // format while a reader streams, so it may differ from the one asked for. Of size 0 when the
  // device has none we write.
  virtual DeviceFormat setFormat(const DeviceFormat& wanted) = 0;
  virtual DeviceFormat format() const = 0;
  // One whole frame in the format in effect (DeviceFormat's layout). Dropped when the device cannot
  // take it now (a reader that does not read); Gone when the device went away.
  virtual Write write(const uint8_t* data, size_t size) = 0;
  // How many other processes read the device now; -1 when the device is gone. Called without the
  // writers' lock, beside a write on another thread, so frames keep flowing while it looks.
  virtual int readers() = 0;
  // A descriptor that signals POLLPRI when the reader count changed (the module's own event);
  // -1 when readers() is to be asked about once a second.
  virtual int readerEventFd() const { return -1; }
};

// Opens a device for the on-demand listener; null with the reason in `why`.
using LoopbackOpener = std::function<std::unique_ptr<LoopbackDevice>(const std::string& path, std::string* why)>;

// The real device: a v4l2loopback output whose card is `label` (any card when empty), opened
// non-blocking unless `blocking`. Readers come from the module's reader event where it offers one,
// else from the processes that have it open.
std::unique_ptr<LoopbackDevice> openV4l2Loopback(const std::string& path, const std::string& label, std::string* why,
                                                 bool blocking = false);

// Opens and closes of a node by any process, from inotify: a look through /proc is due only after
// one (a reader's count changes only when someone opens or closes the node).
class NodeWatch {
public:
  explicit NodeWatch(const std::string& path);
  ~NodeWatch();
  NodeWatch(const NodeWatch&) = delete;
  NodeWatch& operator=(const NodeWatch&) = delete;
  // Whether the node was opened or closed since the last call; true when it cannot be watched,
  // and at the first call.
  bool changed();

private:
  int fd_ = -1;
  bool first_ = true;
};

// Processes of `uid` under `procRoot` other than `self` holding a descriptor on the node at
// `nodePath` (an absolute path without symbolic links). Each descriptor's link is read, never
// followed: a file on a file system that stopped answering cannot hold the look.
int countOpeners(const std::string& procRoot, const std::string& nodePath, pid_t self, uid_t uid);

}  // namespace Zorvid
