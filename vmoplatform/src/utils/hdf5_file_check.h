// Checks that keep a recording file from elsewhere from steering the HDF5 library: what may be
// opened, which storage a dataset may use, and a crash-proof walk of the whole file before use.
#pragma once

#include <hdf5.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace vmo {

// Largest chunk of an image dataset that is read; the writer's chunks stay near 512 KiB.
constexpr uint64_t kMaxChunkBytes = uint64_t(64) << 20;
// Deflate cannot shrink data by more than about 1032 to 1: a dataset that claims more than this
// many times its stored bytes is a size bomb, not a picture.
constexpr uint64_t kMaxInflateRatio = 1100;

// Opens `path` read-only without blocking (a FIFO cannot stall the caller) and accepts only a
// regular file, judged on the opened descriptor. The descriptor (close-on-exec) on success, else
// -1 with `why` filled; errno stays ENOENT for a missing file.
int OpenRegularFile(const std::string& path, uint64_t& size, std::string& why);

// The real size of the file that `object` lives in (from its descriptor, not from the file's own
// claims); 0 when it cannot be had.
uint64_t Hdf5FileSize(hid_t object);

// Refuses storage the reader must not follow or cannot bound: external storage, virtual or compact
// layouts, filters other than deflate, a chunk or dataset that lies beyond the file's end or claims
// more than its stored bytes can hold, a skipped filter. Element types must be plain numbers or
// fixed-length strings, ranks at most 3.
bool CheckDataSetStorage(hid_t dataset, uint64_t fileSize, std::string& why);

// Reads a chunked dataset whose element type equals `memType` into `out` (`bytes` long, row-major
// over the dataset's dimensions) chunk by chunk, inflating with zlib into buffers of the known size:
// a skipped filter or a chunk of the wrong size refuses the dataset. Call after CheckDataSetStorage.
bool ReadChunkedDataSet(hid_t dataset, void* out, uint64_t bytes, std::string& why);

// The checker program installed beside the platform library. It serves walks: a request on its
// socket (descriptor kHdf5CheckerFd) carries a file descriptor and the file's size, each walk runs
// in a child forked from the small checker, and the answer is "0" or "1" and the reason.
constexpr const char* kHdf5CheckerName = "vmo-hdf5-check";
constexpr int kHdf5CheckerFd = 3;

// How long a walk of a file of this size may take before it counts as hung.
inline std::chrono::milliseconds Hdf5WalkTime(uint64_t fileSize) {
  return std::chrono::milliseconds(10000 + fileSize / (100 * 1024));
}

// The walk itself, on the file open on `fd`: "0" when everything passed, else "1" and the reason.
// Run it only in a process of its own.
std::string WalkHdf5File(int fd, uint64_t fileSize);

// The walk in a forked child, waited for at most Hdf5WalkTime; a child that faults or hangs gives
// "1" and the reason. The child is always reaped.
std::string ForkedWalk(int fd, uint64_t fileSize);

// The checker program's loop on `socket`; returns when the other end closes.
int ServeHdf5Checks(int socket);

// Walks every group and dataset of the file open on `fd` in another process (the checker program,
// or a forked child where the program is missing), with the checks above and the lookups the
// readers make. A walk that crashes, hangs past its time or finds a refusal refuses the file; `why`
// says which. The caller's process never runs the walk itself.
bool ProbeHdf5File(int fd, uint64_t fileSize, std::string& why);

}  // namespace vmo
