// The v4l2loopback device as the on-demand listener sees it: the format it takes, frame writes
// that never block, and who else has it open. A seam, so the listener runs in tests without the
// kernel module.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zorvid/video_format.h"

namespace Zorvid {

class LoopbackDevice {
public:
  enum class Write { Done, Dropped, Gone, Failed };

  virtual ~LoopbackDevice() = default;
  virtual std::string path() const = 0;
  // Asks for a format and answers the one in effect: the module keeps its format while a reader
  // streams, so it may differ from the one asked for. Of size 0 when the device has none.
  virtual VideoFormat setFormat(const VideoFormat& wanted) = 0;
  virtual VideoFormat format() const = 0;
  // One whole frame in the format in effect. Dropped when the device cannot take it now (a reader
  // that does not read); Gone when the device went away.
  virtual Write write(const uint8_t* data, size_t size) = 0;
  // How many other processes read the device now; -1 when the device is gone.
  virtual int readers() = 0;
  // A descriptor that signals POLLPRI when the reader count changed (the module's own event);
  // -1 when readers() is to be asked about once a second.
  virtual int readerEventFd() const { return -1; }
};

// Opens a device for the on-demand listener; null with the reason in `why`.
using LoopbackOpener = std::function<std::unique_ptr<LoopbackDevice>(const std::string& path, std::string* why)>;

// The real device: a v4l2loopback output whose card is `label`, opened non-blocking. Readers come
// from the module's reader event where it offers one, else from the processes that have it open.
std::unique_ptr<LoopbackDevice> openV4l2Loopback(const std::string& path, const std::string& label, std::string* why);

// Processes of `uid` under `procRoot` other than `self` holding a descriptor on `target` (the
// same character device, or the same file for anything else).
int countOpeners(const std::string& procRoot, const struct stat& target, pid_t self, uid_t uid);

}  // namespace Zorvid
