// The loopback device's side of the listener: a 1280x720 engine frame converted to the device's
// YUYV and YUV420 beside a plain copy of the same frame (the conversion is memory-bound, the copy
// its floor), each kernel form on its own; and the reader scan through /proc with 2,000 other
// processes of 100 descriptors each, beside the scan that followed every descriptor into its file,
// and the look that finds the node neither opened nor closed since the last.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DeviceFormat.h"
#include "LoopbackDevice.h"

namespace {

using Zorvid::DeviceFormat;
using Zorvid::VideoFormat;

const VideoFormat kFrame(Zorvid::PixelFormatBGR24, 1280, 720);

std::vector<uint8_t> photoLikeFrame() {
  std::vector<uint8_t> frame(kFrame.size());
  std::mt19937 random(720);
  for (auto& b : frame) b = static_cast<uint8_t>(random());
  return frame;
}

void BM_Copy720p(benchmark::State& state) {
  const auto frame = photoLikeFrame();
  std::vector<uint8_t> out(frame.size(), 1);
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Copy720p);

// Through the converter, as the listener runs it (the processor's widest form).
void BM_Convert720p(benchmark::State& state) {
  const uint32_t pix = static_cast<uint32_t>(state.range(0));
  const auto frame = photoLikeFrame();
  const DeviceFormat to{pix, 1280, 720, Zorvid::Fraction(30, 1)};
  Zorvid::DeviceFrameConverter converter;
  for (auto _ : state) {
    const uint8_t* out = converter.convert(kFrame, frame.data(), frame.size(), to);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetLabel(Zorvid::pixelFormatName(pix) + " " + Zorvid::yuvKernelForms().front().name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Convert720p)->Arg(V4L2_PIX_FMT_YUYV)->Arg(V4L2_PIX_FMT_YUV420);

// Each kernel form, row by row over the same frame to YUYV.
void BM_YuyvForm720p(benchmark::State& state) {
  const auto forms = Zorvid::yuvKernelForms();
  if (static_cast<size_t>(state.range(0)) >= forms.size()) {
    state.SkipWithError("no such form here");
    return;
  }
  const auto& form = forms[static_cast<size_t>(state.range(0))];
  const auto frame = photoLikeFrame();
  std::vector<uint8_t> out(1280 * 720 * 2);
  for (auto _ : state) {
    for (int y = 0; y < 720; ++y) form.packed(frame.data() + y * kFrame.bypl(0), out.data() + y * 2560, 1280, false, false);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetLabel(form.name);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_YuyvForm720p)->Arg(0)->Arg(1);

// 2,000 children, each holding 100 descriptors (on /dev/null, not the device), waiting for the
// pipe to close. Bounded and cleaned up: every child ends with the pipe, and is reaped.
class Crowd {
public:
  Crowd(int processes, int descriptors) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::vector<int> held;
    for (int i = 0; i < descriptors; ++i) held.push_back(::open("/dev/null", O_RDONLY));
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(pipeFds[1]);
        char c;
        while (::read(pipeFds[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      if (pid < 0) break;
      children_.push_back(pid);
    }
    for (int fd : held) ::close(fd);
    ::close(pipeFds[0]);
    writeEnd_ = pipeFds[1];
  }
  ~Crowd() {
    if (writeEnd_ >= 0) ::close(writeEnd_);
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  size_t size() const { return children_.size(); }

private:
  std::vector<pid_t> children_;
  int writeEnd_ = -1;
};

// The scan this one replaced: every descriptor followed into its file (a stat in its own file
// system) and compared with the node.
int countFollowing(const struct stat& target) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int count = 0;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* dir = ::opendir(fdDir.c_str());
    if (!dir) continue;
    const int dirFd = ::dirfd(dir);
    bool found = false;
    while (const dirent* f = found ? nullptr : ::readdir(dir)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      found = ::fstatat(dirFd, f->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev;
    }
    ::closedir(dir);
    count += found;
  }
  ::closedir(proc);
  return count;
}

void BM_ReaderScan(benchmark::State& state) {
  const bool following = state.range(1) != 0;
  Crowd crowd(static_cast<int>(state.range(0)), 100);
  if (crowd.size() != static_cast<size_t>(state.range(0))) {
    state.SkipWithError("cannot start the processes");
    return;
  }
  // A node nobody holds: every descriptor of every process is looked at.
  const std::string node = "/dev/zero";
  struct stat target {};
  ::stat(node.c_str(), &target);
  for (auto _ : state) {
    const int n = following ? countFollowing(target) : Zorvid::countOpeners("/proc", node, ::getpid(), ::getuid());
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(following ? "following each descriptor" : "reading each descriptor's link");
}
BENCHMARK(BM_ReaderScan)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond)->Iterations(10);

// The once-a-second look when nobody opened or closed the node since the last: no scan at all.
void BM_ReaderLookUnchanged(benchmark::State& state) {
  Zorvid::NodeWatch watch("/dev/zero");
  watch.changed();
  for (auto _ : state) benchmark::DoNotOptimize(watch.changed());
}
BENCHMARK(BM_ReaderLookUnchanged);

}  // namespace

BENCHMARK_MAIN();
