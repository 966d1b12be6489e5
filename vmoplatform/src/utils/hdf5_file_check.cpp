// Recording files are outside input: the HDF5 library trusts the addresses, sizes and filter masks
// it finds in a file, so those are checked here against the file's real size before it acts on them,
// chunks are inflated by our own code into buffers of the known size, and a whole file is walked
// once in a child process, so a fault the checks miss costs a refused file, not the caller.
#include "utils/hdf5_file_check.h"
#include "utils/zlib_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace vmo {
namespace {

// Decides whether an HDF5 file may be read, and reads its chunked datasets. ReadLayout turns a
// dataset's header into a bounded Layout, on which the storage check, the raw chunk reads and the
// copy into the caller's buffer all rest, so it comes first in each path. Walker applies those
// checks and lookups to the groups and datasets under the root. ForkedWalk runs that walk in a
// child and gets a one-line verdict over a pipe, "0" or "1" with a reason, and ServeHdf5Checks
// offers the same to another process over a socket.
constexpr uint64_t kMaxStringElementBytes = uint64_t(1) << 24;
constexpr int kMaxRank = 3;
constexpr int kMaxGroupDepth = 16;
constexpr size_t kMaxObjects = 200000;
// The probe reads contiguous datasets up to this size; larger ones are checked but not read.
constexpr uint64_t kMaxProbeRead = uint64_t(16) << 20;

// Closes an HDF5 identifier with the matching call.
class Hid {
public:
  // A negative identifier is the library's failure result and is never closed. Copying is deleted
  // because two owners would close the same identifier twice.
  Hid(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Hid() {
    if (id_ >= 0) close_(id_);
  }
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// The result is always false, so a caller can record the reason and fail in one statement. The
// text comes by value, which lets a new reason be built from the old `why`.
bool Refuse(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// The end may equal the file size but not pass it: in a file of 1000 bytes, address 900 with size
// 100 fits and with size 200 does not. The overflow test keeps a huge address from wrapping round
// to a small end.
bool FitsFile(haddr_t address, uint64_t size, uint64_t fileSize) {
  uint64_t end = 0;
  return address != HADDR_UNDEF && !__builtin_add_overflow(uint64_t(address), size, &end) && end <= fileSize;
}

// The dataset's shape: rank 0 for a scalar; false for other kinds or ranks above kMaxRank.
bool Shape(hid_t space, int& rank, hsize_t* dims) {
  const H5S_class_t cls = H5Sget_simple_extent_type(space);
  if (cls == H5S_SCALAR) {
    rank = 0;
    return true;
  }
  if (cls != H5S_SIMPLE) return false;
  rank = H5Sget_simple_extent_ndims(space);
  if (rank < 1 || rank > kMaxRank) return false;
  return H5Sget_simple_extent_dims(space, dims, nullptr) == rank;
}

// Filled by ReadLayout. `bytes` is the uncompressed size of the whole dataset and `chunkBytes`
// that of one full chunk, also for chunks cut off by the dataset's edge. The chunk fields stay
// zero for contiguous storage.
struct Layout {
  int rank = 0;
  hsize_t dims[kMaxRank] = {};
  hsize_t chunk[kMaxRank] = {};
  size_t elementSize = 0;
  uint64_t bytes = 0;
  uint64_t chunkBytes = 0;
  uint64_t gridChunks = 0;
  bool chunked = false;
  bool deflate = false;
};

// Everything about a dataset's storage that its reading depends on, checked.
bool ReadLayout(hid_t ds, Layout& layout, std::string& why) {
  Hid dcpl(H5Dget_create_plist(ds), H5Pclose);
  Hid type(H5Dget_type(ds), H5Tclose);
  Hid space(H5Dget_space(ds), H5Sclose);
  if (!dcpl.ok() || !type.ok() || !space.ok()) return Refuse(why, "unreadable dataset header");
  if (H5Pget_external_count(dcpl.get()) != 0) return Refuse(why, "dataset uses external storage");
  const H5D_layout_t kind = H5Pget_layout(dcpl.get());
  if (kind != H5D_CONTIGUOUS && kind != H5D_CHUNKED) return Refuse(why, "unsupported dataset layout");
  layout.chunked = kind == H5D_CHUNKED;

  layout.elementSize = H5Tget_size(type.get());
  switch (H5Tget_class(type.get())) {
    case H5T_INTEGER:
    case H5T_FLOAT:
      if (layout.elementSize != 1 && layout.elementSize != 2 && layout.elementSize != 4 && layout.elementSize != 8)
        return Refuse(why, "unsupported number type");
      break;
    case H5T_STRING:
      // A variable-length string keeps only a reference in the element, so its text would escape
      // the size checks made here. Comparing with zero also refuses the negative result of a
      // failed query.
      if (H5Tis_variable_str(type.get()) != 0 || layout.elementSize == 0 ||
          layout.elementSize > kMaxStringElementBytes)
        return Refuse(why, "unsupported string type");
      break;
    default:
      return Refuse(why, "unsupported element type");
  }

  if (!Shape(space.get(), layout.rank, layout.dims)) return Refuse(why, "unsupported dataspace");
  // Starting from 1 makes a scalar one element; any zero dimension makes the whole dataset zero
  // bytes.
  uint64_t count = 1;
  for (int i = 0; i < layout.rank; ++i)
    if (__builtin_mul_overflow(count, uint64_t(layout.dims[i]), &count)) return Refuse(why, "dataset too large");
  if (__builtin_mul_overflow(count, uint64_t(layout.elementSize), &layout.bytes)) return Refuse(why, "dataset too large");

  const int filters = H5Pget_nfilters(dcpl.get());
  if (!layout.chunked) {
    if (filters != 0) return Refuse(why, "filters on contiguous storage");
    return true;
  }
  if (filters < 0 || filters > 1) return Refuse(why, "unsupported filter pipeline");
  if (filters == 1) {
    unsigned flags = 0, config = 0;
    // Goes in as the capacity of `cd` and comes back as the number of values the filter has.
    size_t values = 8;
    unsigned cd[8] = {};
    char name[64] = {};
    if (H5Pget_filter2(dcpl.get(), 0, &flags, &values, cd, sizeof name, name, &config) != H5Z_FILTER_DEFLATE)
      return Refuse(why, "unsupported filter (only deflate is read)");
    layout.deflate = true;
  }
  if (layout.rank == 0 || H5Pget_chunk(dcpl.get(), layout.rank, layout.chunk) != layout.rank)
    return Refuse(why, "bad chunk shape");
  layout.chunkBytes = layout.elementSize;
  layout.gridChunks = 1;
  for (int i = 0; i < layout.rank; ++i) {
    // The zero test must come first, since the chunk length is the divisor below. Checking the
    // limit in each round keeps the product small.
    if (layout.chunk[i] == 0 || __builtin_mul_overflow(layout.chunkBytes, uint64_t(layout.chunk[i]), &layout.chunkBytes) ||
        layout.chunkBytes > kMaxChunkBytes)
      return Refuse(why, "bad chunk shape");
    // Rounded up so that a partial chunk at the edge counts: 1000 rows in chunks of 300 need (1000
    // + 299) / 300 = 4.
    const uint64_t across = (uint64_t(layout.dims[i]) + layout.chunk[i] - 1) / layout.chunk[i];
    if (__builtin_mul_overflow(layout.gridChunks, across, &layout.gridChunks)) return Refuse(why, "dataset too large");
  }
  return true;
}

// Deflate can make incompressible data slightly larger, so a compressed chunk may exceed its plain
// size up to zlib's own bound.
uint64_t StoredChunkLimit(const Layout& layout) {
  return layout.deflate ? compressBound(static_cast<uLong>(layout.chunkBytes)) : layout.chunkBytes;
}

// The chunk's stored size through the index lookup the reads use; false for a missing chunk or one
// whose size the layout rules out.
bool ChunkStoredSize(hid_t ds, const Layout& layout, const hsize_t* offset, hsize_t& stored, std::string& why) {
  stored = 0;
  if (H5Dget_chunk_storage_size(ds, offset, &stored) < 0 || stored == 0) return Refuse(why, "missing chunk");
  if (stored > StoredChunkLimit(layout) || (!layout.deflate && stored != layout.chunkBytes))
    return Refuse(why, "chunk of the wrong size");
  return true;
}

// The stored bytes of the chunk at `offset`, through the lookups the HDF5 library makes for it; a
// chunk that says its filter was skipped is refused.
bool ReadRawChunk(hid_t ds, const Layout& layout, const hsize_t* offset, std::vector<uint8_t>& raw, std::string& why) {
  hsize_t stored = 0;
  if (!ChunkStoredSize(ds, layout, offset, stored, why)) return false;
  // The size was bounded just before, so a false claim cannot force a huge allocation.
  // H5Dread_chunk is given no buffer length, so the buffer must already hold the whole stored
  // chunk.
  raw.resize(stored);
  uint32_t mask = 0;
  if (H5Dread_chunk(ds, H5P_DEFAULT, offset, &mask, raw.data()) < 0) return Refuse(why, "chunk read failed");
  if (mask != 0) return Refuse(why, "chunk skips its filter");
  return true;
}

// Visits every chunk offset of the dataset's grid, row-major.
template <typename Fn>
bool ForEachChunk(const Layout& layout, Fn&& fn) {
  // The running number is split into one digit per dimension, last dimension first. For 1000 x 500
  // in chunks of 300 x 200 the grid is 4 x 3, and n = 7 gives 7 % 3 = 1, then 2 % 4 = 2, hence
  // offset (600, 200). An empty dimension makes gridChunks zero, so the division by `across` is
  // never reached. The visit stops at the first callback that returns false.
  hsize_t offset[kMaxRank] = {};
  for (uint64_t n = 0; n < layout.gridChunks; ++n) {
    uint64_t rest = n;
    for (int i = layout.rank - 1; i >= 0; --i) {
      const uint64_t across = (uint64_t(layout.dims[i]) + layout.chunk[i] - 1) / layout.chunk[i];
      offset[i] = (rest % across) * layout.chunk[i];
      rest /= across;
    }
    if (!fn(offset)) return false;
  }
  return true;
}

// Copies the part of a chunk that lies inside the dataset into the row-major output.
void CopyChunk(const Layout& layout, const hsize_t* offset, const uint8_t* chunk, uint8_t* out) {
  hsize_t dims[3] = {1, 1, 1}, cd[3] = {1, 1, 1}, off[3] = {0, 0, 0};
  // Lower ranks are padded with leading ones so that one loop serves all: 480 x 640 is handled as
  // 1 x 480 x 640.
  const int pad = 3 - layout.rank;
  for (int i = 0; i < layout.rank; ++i) dims[pad + i] = layout.dims[i], cd[pad + i] = layout.chunk[i], off[pad + i] = offset[i];
  const size_t e = layout.elementSize;
  // Clips the chunk to the dataset: with 1000 rows and chunks of 300, the one at offset 900 gives
  // 100 rows. The offset must lie inside the dataset, or the unsigned subtraction wraps.
  const hsize_t ny = std::min(cd[0], dims[0] - off[0]);
  const hsize_t nx = std::min(cd[1], dims[1] - off[1]);
  const hsize_t nz = std::min(cd[2], dims[2] - off[2]);
  for (hsize_t y = 0; y < ny; ++y) {
    for (hsize_t x = 0; x < nx; ++x) {
      // Source positions use the full chunk dimensions even when clipped, because an edge chunk is
      // stored at full size, padding included.
      const uint8_t* from = chunk + ((y * cd[1] + x) * cd[2]) * e;
      uint8_t* to = out + (((off[0] + y) * dims[1] + off[1] + x) * dims[2] + off[2]) * e;
      // When the chunk spans the whole last dimension, neighbouring x positions are adjacent in
      // both buffers. This can hold only from x = 0, so the copy covers the entire row.
      if (nz == cd[2] && nz == dims[2]) {
        // Whole pixels on both sides: the rest of the row goes in one copy.
        std::memcpy(to, from, size_t(nx - x) * nz * e);
        break;
      }
      std::memcpy(to, from, size_t(nz) * e);
    }
  }
}

// The walk the probe child runs.
class Walker {
public:
  explicit Walker(uint64_t fileSize) : fileSize_(fileSize) {}

  // Names are collected before any object is opened, so recursion does not happen inside the
  // library's iteration. Visited groups are not remembered: a hard link back to a parent group is
  // ended by the depth limit, and wide repetition by the object count, which is shared by the
  // whole walk.
  bool Group(hid_t group, int depth) {
    if (depth > kMaxGroupDepth) return Refuse(why, "groups nested too deeply");
    std::vector<std::pair<std::string, H5L_type_t>> links;
    hsize_t index = 0;
    if (H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &index, &Walker::Collect, &links) < 0)
      return Refuse(why, "unreadable group");
    // A lookup of a name that is missing visits the group's index as well: look beyond each name.
    H5Lexists(group, "\x01", H5P_DEFAULT);
    for (const auto& [name, type] : links) {
      if (++objects_ > kMaxObjects) return Refuse(why, "too many objects");
      // Soft and external links can lead elsewhere, even into another file, which the size checks
      // would not cover.
      if (type != H5L_TYPE_HARD) return Refuse(why, "link to another place: " + name);
      if (H5Lexists(group, name.c_str(), H5P_DEFAULT) <= 0) return Refuse(why, "unreadable link: " + name);
      // The result is not used; the lookup is made for the index nodes it visits, so that a fault
      // shows up during the walk.
      H5Lexists(group, (name + "~").c_str(), H5P_DEFAULT);
      H5O_info_t info;
      if (H5Oget_info_by_name2(group, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
        return Refuse(why, "unreadable object: " + name);
      if (info.type == H5O_TYPE_GROUP) {
        Hid child(H5Gopen2(group, name.c_str(), H5P_DEFAULT), H5Gclose);
        // A reason set deeper down is kept; the general text serves only when there is none.
        if (!child.ok() || !Group(child.get(), depth + 1)) return Refuse(why, why.empty() ? "unreadable group: " + name : why);
      } else if (info.type == H5O_TYPE_DATASET) {
        Hid ds(H5Dopen2(group, name.c_str(), H5P_DEFAULT), H5Dclose);
        if (!ds.ok()) return Refuse(why, "unreadable dataset: " + name);
        if (!DataSet(ds.get())) return Refuse(why, name + ": " + why);
      } else {
        return Refuse(why, "unsupported object: " + name);
      }
    }
    return true;
  }

  std::string why;

private:
  static herr_t Collect(hid_t, const char* name, const H5L_info_t* info, void* data) {
    // Returning zero tells the library to go on with the next link.
    static_cast<std::vector<std::pair<std::string, H5L_type_t>>*>(data)->emplace_back(name, info->type);
    return 0;
  }

  bool DataSet(hid_t ds) {
    // Must precede the reads below: they rely on sizes and addresses that this call has compared
    // with the file.
    if (!CheckDataSetStorage(ds, fileSize_, why)) return false;
    Layout layout;
    if (!ReadLayout(ds, layout, why)) return false;
    if (!layout.chunked) {
      if (layout.bytes == 0 || layout.bytes > kMaxProbeRead) return true;
      Hid type(H5Dget_type(ds), H5Tclose);
      Hid memType(H5Tget_native_type(type.get(), H5T_DIR_ASCEND), H5Tclose);
      // The buffer is sized from the stored element size, while H5Dread writes elements of the
      // memory type, so the two must agree.
      if (!memType.ok() || H5Tget_size(memType.get()) != layout.elementSize) return Refuse(why, "unsupported element type");
      std::vector<uint8_t> buffer(layout.bytes);
      if (H5Dread(ds, memType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) < 0) return Refuse(why, "read failed");
      return true;
    }
    // The lookups and raw reads the image reader makes, without inflating (our own code does that).
    std::vector<uint8_t> raw;
    return ForEachChunk(layout, [&](const hsize_t* offset) { return ReadRawChunk(ds, layout, offset, raw, why); });
  }

  uint64_t fileSize_;
  size_t objects_ = 0;
};

}  // namespace

int OpenRegularFile(const std::string& path, uint64_t& size, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Saved because building the message may change errno, which callers read to recognise a
    // missing file.
    const int error = errno;
    why = std::strerror(error);
    errno = error;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "not a regular file";
    errno = EINVAL;
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

uint64_t Hdf5FileSize(hid_t object) {
  // This call takes a new reference to the file, which `closer` gives back on each return.
  const hid_t file = H5Iget_file_id(object);
  if (file < 0) return 0;
  Hid closer(file, H5Fclose);
  void* handle = nullptr;
  if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 || !handle) return 0;
  struct stat st {};
  // Reads the driver's handle as a pointer to a file descriptor, as the library's default POSIX
  // driver supplies it.
  if (::fstat(*static_cast<int*>(handle), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool CheckDataSetStorage(hid_t ds, uint64_t fileSize, std::string& why) {
  Layout layout;
  if (!ReadLayout(ds, layout, why)) return false;
  // An empty dataset has no data to locate, so it passes before the storage lookups.
  if (layout.bytes == 0) return true;
  if (!layout.chunked) {
    if (H5Dget_storage_size(ds) != layout.bytes || !FitsFile(H5Dget_offset(ds), layout.bytes, fileSize))
      return Refuse(why, "data lies outside the file");
    return true;
  }
  // The library does not take H5S_ALL here: it wants the dataset's own dataspace.
  Hid space(H5Dget_space(ds), H5Sclose);
  hsize_t chunks = 0;
  // The number stored must equal the full grid, so a sparse dataset that leaves chunks to the fill
  // value is refused.
  if (!space.ok() || H5Dget_num_chunks(ds, space.get(), &chunks) < 0 || chunks != layout.gridChunks)
    return Refuse(why, "chunks missing or in excess");
  const uint64_t limit = StoredChunkLimit(layout);
  uint64_t stored = 0;
  for (hsize_t i = 0; i < chunks; ++i) {
    hsize_t offset[kMaxRank] = {};
    unsigned mask = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    if (H5Dget_chunk_info(ds, space.get(), i, offset, &mask, &address, &size) < 0) return Refuse(why, "unreadable chunk index");
    if (mask != 0) return Refuse(why, "chunk skips its filter");
    if (size == 0 || size > limit || (!layout.deflate && size != layout.chunkBytes) || !FitsFile(address, size, fileSize))
      return Refuse(why, "chunk lies outside the file or has the wrong size");
    // With chunks of 300 over 1000 rows, offset 900 passes, 450 is off the grid and 1200 is past
    // the end.
    for (int d = 0; d < layout.rank; ++d)
      if (offset[d] % layout.chunk[d] != 0 || offset[d] >= layout.dims[d]) return Refuse(why, "chunk outside the dataset");
    stored += size;
  }
  // Chunks that each fit the file may still overlap, which a sum above the file size reveals. The
  // ratio test bounds the inflated size: a dataset of 1,100,000,000 bytes needs at least 1,000,000
  // stored bytes.
  if (stored > fileSize || (layout.deflate && layout.bytes / kMaxInflateRatio > stored))
    return Refuse(why, "dataset claims more than the file holds");
  return true;
}

bool ReadChunkedDataSet(hid_t ds, void* out, uint64_t bytes, std::string& why) {
  Layout layout;
  if (!ReadLayout(ds, layout, why)) return false;
  // The header is read afresh here, so its size is compared with the caller's buffer before
  // anything is written to it.
  if (!layout.chunked || layout.bytes != bytes) return Refuse(why, "dataset shape changed");
  // Both buffers are reused from chunk to chunk. Without deflate `plain` stays empty and the raw
  // bytes, already known to be exactly one chunk long, are copied directly.
  std::vector<uint8_t> raw, plain(layout.deflate ? layout.chunkBytes : 0);
  return ForEachChunk(layout, [&](const hsize_t* offset) {
    if (!ReadRawChunk(ds, layout, offset, raw, why)) return false;
    const uint8_t* pixels = raw.data();
    if (layout.deflate) {
      if (!InflateZlibStream(raw.data(), raw.size(), plain.data(), plain.size())) return Refuse(why, "damaged compressed chunk");
      pixels = plain.data();
    }
    CopyChunk(layout, offset, pixels, static_cast<uint8_t*>(out));
    return true;
  });
}

std::string WalkHdf5File(int fd, uint64_t fileSize) {
  // Silences the library's automatic error printing; failures are reported through the answer
  // instead.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // Going through the descriptor opens the very file the caller holds, even if its path now names
  // another one.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  Hid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!file.ok()) return "1not an HDF5 file";
  Hid root(H5Gopen2(file.get(), "/", H5P_DEFAULT), H5Gclose);
  Walker walker(fileSize);
  if (root.ok() && walker.Group(root.get(), 0)) return "0";
  // Appended rather than prefixed: GCC 12 takes the prefix insert for an overlapping copy.
  std::string answer = "1";
  answer += walker.why.empty() ? std::string("unreadable HDF5 file") : walker.why;
  return answer;
}

namespace {

// The child's side of ForkedWalk: walk, answer, leave without the parent's exit handlers.
[[noreturn]] void WalkChild(int fd, uint64_t fileSize, int out) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  // The newline marks a complete answer; the parent reads until it sees one.
  const std::string answer = WalkHdf5File(fd, fileSize) + "\n";
  ssize_t ignored = ::write(out, answer.data(), answer.size());
  (void)ignored;
  ::_exit(0);
}

}  // namespace

std::string ForkedWalk(int fd, uint64_t fileSize) {
  int fds[2];
  // Non-blocking so that the last reads after the child's end return at once when the pipe is
  // empty, even if some other process still holds the write end.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return "1cannot check the file (pipe)";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    WalkChild(fd, fileSize, fds[1]);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return "1cannot check the file (fork)";
  }
  // Ten seconds plus one millisecond per 100 KiB: a 1 GiB file gets 10000 + 10485 ms, about 20.5
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + Hdf5WalkTime(fileSize);
  std::string answer;
  bool exited = false;
  int status = 0;
  while (answer.find('\n') == std::string::npos) {
    // Short slices: a thread of the caller that forks at the same time may hold the pipe open
    // past the child's end.
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[512];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        // Caps what is kept; further output is still read but dropped.
        if (answer.size() < 4096) answer.append(buffer, static_cast<size_t>(n));
        continue;
      }
      // End of file without a newline means the child closed its end before finishing an answer.
      if (n == 0) break;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // It may have answered just before it ended.
      char buffer[512];
      ssize_t n;
      while (answer.find('\n') == std::string::npos && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  ::close(fds[0]);
  if (!exited) {
    // A child that has answered is left to exit by itself. One that has not is killed first, or
    // the wait below could last as long as its walk.
    if (answer.find('\n') == std::string::npos) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The shortest complete answer is "0" and the newline, hence two characters. Without an answer
  // the exit status picks the reason, a SIGKILL being read as the timeout above.
  if (answer.size() >= 2 && (answer[0] == '0' || answer[0] == '1')) return answer.substr(0, answer.find('\n'));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "1reading the file does not finish";
  return "1the HDF5 library fails on this file";
}

// Requests are handled one at a time, each answered before the next is received, so replies come
// in request order.
int ServeHdf5Checks(int socket) {
  for (;;) {
    uint64_t size = 0;
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{&size, sizeof size};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n == 0) return 0;  // the library's process let go
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    int fd = -1;
    // Takes the descriptor out of the control data; `fd` stays -1 when the message carries none,
    // which makes the request a bad one.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    const std::string answer =
        fd >= 0 && n == sizeof size && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) ? ForkedWalk(fd, size)
                                                                                       : "1bad check request";
    // The received descriptor belongs to this process and is closed after bad requests too, or the
    // loop would run out of descriptors.
    if (fd >= 0) ::close(fd);
    // With MSG_NOSIGNAL a vanished peer gives an error return here instead of a SIGPIPE that would
    // end the process.
    if (::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return 1;
  }
}

}  // namespace vmo
