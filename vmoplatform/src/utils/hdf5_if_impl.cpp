// Hdf5If: opening and creating recording files, their fixed groups and the frame cursor.
#include <H5Cpp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "utils/hdf5_file_check.h"
#include "utils/hdf5_if.h"
#include "utils/platform_report.h"

namespace vmo {

class Hdf5If::Impl {
public:
  ModeType mode = MODE_READ;
  std::unique_ptr<H5::H5File> file;
  unsigned compression = 0;
  int32_t frameCount = 0;
  int32_t setupFrameCount = 0;
  bool reserved = false;  // Reserve took space past the end of allocation
  // Declared after the file, so they are released before it.
  std::unique_ptr<Hdf5Group> frame;
  std::unique_ptr<Hdf5Group> setupFrame;
  std::unique_ptr<Hdf5Group> info;
  std::unique_ptr<Hdf5Group> mesh;

  static std::string GroupName(const char* prefix, unsigned n) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04u", prefix, n);
    return name;
  }
  static std::string FrameName(unsigned n) { return GroupName("FRAME", n); }
  static std::string SetupFrameName(unsigned n) { return GroupName("SETUPFRAME", n); }

  static bool CanOpen(H5::H5File* file, const std::string& name) {
    H5::Exception::dontPrint();
    if (!file || H5Lexists(file->getId(), name.c_str(), H5P_DEFAULT) <= 0) return false;
    try {
      file->openGroup(name);
      return true;
    } catch (const H5::Exception&) {
      return false;
    }
  }

  // Opens the group; in write mode a missing group is created. Nothing is raised: a group that
  // cannot be had is reported and answered with none.
  static std::unique_ptr<Hdf5Group> OpenH5Group(H5::H5File* file, ModeType mode, unsigned compression,
                                                const std::string& name) {
    std::unique_ptr<H5::Group> group;
    if (CanOpen(file, name)) {
      try {
        group = std::make_unique<H5::Group>(file->openGroup(name));
      } catch (const H5::Exception&) {
      }
    } else if (file && mode != MODE_READ) {
      try {
        group = std::make_unique<H5::Group>(file->createGroup(name));
      } catch (const H5::Exception&) {
      }
    }
    if (!group) {
      PLATFORM_ERROR("Unable to open the frame group.");
      return nullptr;
    }
    try {
      return std::make_unique<Hdf5Group>(std::move(group), mode, compression);
    } catch (const std::exception&) {
      PLATFORM_ERROR("Unable to open the hdf5 frame group.");
      return nullptr;
    }
  }

  // Creates the group; the library's refusal (an existing name, a read-only file) is raised.
  static std::unique_ptr<Hdf5Group> CreateH5Group(H5::H5File& file, ModeType mode, unsigned compression,
                                                  const std::string& name) {
    H5::Exception::dontPrint();
    auto group = std::make_unique<H5::Group>(file.createGroup(name));
    try {
      return std::make_unique<Hdf5Group>(std::move(group), mode, compression);
    } catch (const std::exception&) {
      PLATFORM_ERROR("Unable to open the hdf5 frame group.");
      return nullptr;
    }
  }

  std::unique_ptr<Hdf5Group> Obtain(const std::string& name) {
    return OpenH5Group(file.get(), mode, compression, name);
  }

  // The descriptor under a file of the default (POSIX) driver; -1 for any other driver.
  static int PosixHandle(H5::H5File& f) {
    void* handle = nullptr;
    if (H5Fget_vfd_handle(f.getId(), H5P_DEFAULT, &handle) < 0 || !handle) {
      H5Eclear2(H5E_DEFAULT);
      return -1;
    }
    return *static_cast<int*>(handle);
  }

  // Gives back the reserve past the end of allocation; everything the library wrote lies below it.
  void TrimReserve() {
    if (!file || !reserved) return;
    reserved = false;
    try {
      file->flush(H5F_SCOPE_LOCAL);
    } catch (const H5::Exception&) {
      H5Eclear2(H5E_DEFAULT);
      return;
    }
    haddr_t eoa = 0;
    struct stat st {};
    const int fd = PosixHandle(*file);
    if (fd >= 0 && H5Fget_eoa(file->getId(), &eoa) >= 0 && ::fstat(fd, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > eoa) {
      if (::ftruncate(fd, static_cast<off_t>(eoa)) != 0) PLATFORM_ERROR("Unable to give back the reserved space.");
    }
    H5Eclear2(H5E_DEFAULT);
  }

  void ReleaseAll() {
    TrimReserve();
    frame.reset();
    setupFrame.reset();
    info.reset();
    mesh.reset();
    file.reset();
  }
};

Hdf5If::Hdf5If() : impl_(std::make_unique<Impl>()) {}

Hdf5If::~Hdf5If() { impl_->ReleaseAll(); }

int Hdf5If::Open(const std::string& path, ModeType mode, unsigned compression) {
  // The running library must be the release this one was built against.
  H5check();
  H5::Exception::dontPrint();
  std::unique_ptr<H5::H5File> file;
  std::unique_ptr<Hdf5Group> info, mesh;
  // A file to read comes from elsewhere: only a regular file, judged on the descriptor that is then
  // opened (through /proc, so the name cannot be swapped in between), and only once a walk of the
  // whole file in a child process came through.
  std::string openPath = path;
  int fd = -1;
  if (mode == MODE_READ) {
    // One line per refused file, though callers may try it more than once in a row.
    thread_local std::string lastRefusal;
    auto refuse = [&](const std::string& why) {
      const std::string line = path + ": " + why;
      if (line != lastRefusal) PLATFORM_ERROR("Recording refused: %s", line.c_str());
      lastRefusal = line;
      return 1;
    };
    uint64_t size = 0;
    std::string why;
    fd = OpenRegularFile(path, size, why);
    if (fd < 0) {
      // A missing or unreadable file is the caller's to report.
      if (errno != ENOENT && errno != EACCES) return refuse(why);
      return 1;
    }
    if (!ProbeHdf5File(fd, size, why)) {
      ::close(fd);
      return refuse(why);
    }
    lastRefusal.clear();
    openPath = "/proc/self/fd/" + std::to_string(fd);
  }
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  try {
    file = std::make_unique<H5::H5File>(openPath, mode == MODE_READ ? H5F_ACC_RDONLY : H5F_ACC_TRUNC);
    if (mode == MODE_READ) {
      info = Impl::OpenH5Group(file.get(), mode, compression, "INFO");
      mesh = Impl::OpenH5Group(file.get(), mode, compression, "MESH");
    } else {
      info = Impl::CreateH5Group(*file, mode, compression, "INFO");
      mesh = Impl::CreateH5Group(*file, mode, compression, "MESH");
      if (!info || !mesh) return 1;
    }
  } catch (const H5::Exception&) {
    // The library keeps the failure's records until cleared; left behind by a thread other than the
    // one that shuts the library down, they are never freed.
    H5Eclear2(H5E_DEFAULT);
    return 1;
  }
  // The new file is open: only now let go of the old one and take the new mode and level.
  impl_->ReleaseAll();
  impl_->mode = mode;
  impl_->compression = compression;
  impl_->file = std::move(file);
  impl_->info = std::move(info);
  impl_->mesh = std::move(mesh);
  impl_->frameCount = 0;
  impl_->setupFrameCount = 0;
  impl_->reserved = false;
  return 0;
}

int Hdf5If::Close() {
  impl_->ReleaseAll();
  return 0;
}

int Hdf5If::Reserve(uint64_t needed, uint64_t ahead) {
  if (!impl_->file || impl_->mode == MODE_READ) return 1;
  const int fd = Impl::PosixHandle(*impl_->file);
  haddr_t eoa = 0;
  struct stat st {};
  if (fd < 0 || H5Fget_eoa(impl_->file->getId(), &eoa) < 0 || ::fstat(fd, &st) != 0) {
    H5Eclear2(H5E_DEFAULT);
    return 0;
  }
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);
  if (eoa > kMaxOffset || needed > kMaxOffset - eoa) return 1;
  if (static_cast<uint64_t>(st.st_size) >= eoa + needed) return 0;
  impl_->reserved = true;
  ahead = std::min(std::max(ahead, needed), kMaxOffset - eoa);
  if (::fallocate(fd, 0, static_cast<off_t>(eoa), static_cast<off_t>(ahead)) == 0) return 0;
  if (errno == EOPNOTSUPP) return 0;
  if (ahead > needed && ::fallocate(fd, 0, static_cast<off_t>(eoa), static_cast<off_t>(needed)) == 0) return 0;
  return 1;
}

Hdf5Group* Hdf5If::Frame() { return impl_->frame.get(); }
Hdf5Group* Hdf5If::SetupFrame() { return impl_->setupFrame.get(); }
Hdf5Group* Hdf5If::Info() { return impl_->info.get(); }
Hdf5Group* Hdf5If::Mesh() { return impl_->mesh ? impl_->mesh.get() : impl_->info.get(); }

std::unique_ptr<Hdf5Group> Hdf5If::Frame(unsigned n) { return impl_->Obtain(Impl::FrameName(n)); }
std::unique_ptr<Hdf5Group> Hdf5If::SetupFrame(unsigned n) { return impl_->Obtain(Impl::SetupFrameName(n)); }

bool Hdf5If::FrameExists(unsigned n) { return Impl::CanOpen(impl_->file.get(), Impl::FrameName(n)); }
bool Hdf5If::SetupFrameExists(unsigned n) { return Impl::CanOpen(impl_->file.get(), Impl::SetupFrameName(n)); }

int Hdf5If::OpenFrame(unsigned n) {
  impl_->frame.reset();
  impl_->frame = impl_->Obtain(Impl::FrameName(n));
  if (!impl_->frame) return 1;
  impl_->frameCount = static_cast<int32_t>(n);
  return 0;
}

int Hdf5If::CreateFrame(unsigned n) {
  impl_->frame.reset();
  if (!impl_->file) return 1;
  impl_->frame = Impl::CreateH5Group(*impl_->file, impl_->mode, impl_->compression, Impl::FrameName(n));
  if (!impl_->frame) return 1;
  impl_->frameCount = static_cast<int32_t>(n);
  return 0;
}

int Hdf5If::OpenSetupFrame(unsigned n) {
  impl_->setupFrame.reset();
  impl_->setupFrame = impl_->Obtain(Impl::SetupFrameName(n));
  if (!impl_->setupFrame) return 1;
  impl_->setupFrameCount = static_cast<int32_t>(n);
  return 0;
}

int Hdf5If::NextFrame() {
  impl_->frame.reset();
  impl_->frame = impl_->Obtain(Impl::FrameName(static_cast<unsigned>(impl_->frameCount)));
  if (!impl_->frame) return -1;
  return impl_->frameCount++;
}

int Hdf5If::NextSetupFrame() {
  impl_->setupFrame.reset();
  impl_->setupFrame = impl_->Obtain(Impl::SetupFrameName(static_cast<unsigned>(impl_->setupFrameCount)));
  if (!impl_->setupFrame) return -1;
  return impl_->setupFrameCount++;
}

void Hdf5If::Reset() {
  impl_->frame.reset();
  impl_->frame = impl_->Obtain(Impl::FrameName(0));
  if (impl_->frame) impl_->frameCount = 0;
}

}  // namespace vmo
