// The reader scan beside a file system that stopped answering: a tiny FUSE file system of one file,
// held open by this process, whose every request waits while it is stalled. The scan must neither
// ask it anything nor wait for it.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackDevice.h"

namespace {

namespace fs = std::filesystem;

constexpr fuse_ino_t kHeld = 2;

// Every request's answer passes here: while stalled the request is noted (with the asking thread)
// and its answer kept until the release, so the server goes on reading requests meanwhile.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool stalled = false;
  std::vector<pid_t> askedBy;
  std::vector<std::function<void()>> pending;

  void answer(fuse_req_t req, std::function<void()> reply) {
    {
      std::lock_guard lk(mu);
      if (stalled) {
        askedBy.push_back(fuse_req_ctx(req)->pid);
        pending.push_back(std::move(reply));
        cv.notify_all();
        return;
      }
    }
    reply();
  }
  void release() {
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard lk(mu);
      stalled = false;
      answers.swap(pending);
    }
    for (auto& a : answers) a();
  }
  bool asked(pid_t tid) { return std::find(askedBy.begin(), askedBy.end(), tid) != askedBy.end(); }
};

Gate& gateOf(fuse_req_t req) { return *static_cast<Gate*>(fuse_req_userdata(req)); }

struct stat attrOf(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = ino == kHeld ? S_IFREG | 0644 : S_IFDIR | 0755;
  st.st_nlink = ino == kHeld ? 1 : 2;
  st.st_uid = ::getuid();
  st.st_gid = ::getgid();
  return st;
}

void lookupOp(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const bool known = parent == FUSE_ROOT_ID && std::strcmp(name, "held") == 0;
  gateOf(req).answer(req, [req, known] {
    if (!known) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    // Nothing cached: every stat asks.
    fuse_entry_param e{};
    e.ino = kHeld;
    e.attr = attrOf(kHeld);
    fuse_reply_entry(req, &e);
  });
}

void getattrOp(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  gateOf(req).answer(req, [req, ino] {
    const struct stat st = attrOf(ino);
    fuse_reply_attr(req, &st, 0.0);
  });
}

void openOp(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const fuse_file_info info = *fi;
  gateOf(req).answer(req, [req, ino, info] {
    if (ino != kHeld) fuse_reply_err(req, EISDIR);
    else fuse_reply_open(req, &info);
  });
}

void releaseOp(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  gateOf(req).answer(req, [req] { fuse_reply_err(req, 0); });
}

void flushOp(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  gateOf(req).answer(req, [req] { fuse_reply_err(req, 0); });
}

class StalledFileSystem : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("reader-scan-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "mnt");
    ops_.lookup = lookupOp;
    ops_.getattr = getattrOp;
    ops_.open = openOp;
    ops_.release = releaseOp;
    ops_.flush = flushOp;
    char name[] = "reader_scan_test";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    session_ = fuse_session_new(&args, &ops_, sizeof ops_, &gate_);
    fuse_opt_free_args(&args);
    if (!session_) GTEST_SKIP() << "no FUSE session here";
    if (fuse_session_mount(session_, (dir_ / "mnt").c_str()) != 0) {
      fuse_session_destroy(session_);
      session_ = nullptr;
      GTEST_SKIP() << "FUSE cannot be mounted here (no /dev/fuse, or no right to mount)";
    }
    loop_ = std::thread([this] { fuse_session_loop(session_); });
  }

  void TearDown() override {
    release();
    if (held_ >= 0) ::close(held_);
    if (session_) {
      fuse_session_exit(session_);
      fuse_session_unmount(session_);
      if (loop_.joinable()) loop_.join();
      fuse_session_destroy(session_);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void stall() {
    std::lock_guard lk(gate_.mu);
    gate_.stalled = true;
  }
  void release() { gate_.release(); }

  fs::path dir_;
  fuse_lowlevel_ops ops_{};
  Gate gate_;
  fuse_session* session_ = nullptr;
  std::thread loop_;
  int held_ = -1;
};

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

TEST_F(StalledFileSystem, ReaderScanAsksItNothing) {
  held_ = ::open((dir_ / "mnt" / "held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held_, 0) << std::strerror(errno);
  // The device, opened after the held file: our descriptors are looked at in order, so the held
  // one comes first.
  std::ofstream(dir_ / "device").put('x');
  const std::string device = fs::canonical(dir_ / "device").string();
  const int deviceFd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(deviceFd, 0);

  // Stalled, and shown to be: a stat of the held file waits.
  stall();
  std::thread stat([&] {
    struct stat st {};
    ::fstat(held_, &st);
  });
  {
    std::unique_lock lk(gate_.mu);
    gate_.cv.wait(lk, [&] { return !gate_.askedBy.empty(); });
  }

  // The scan on a thread of its own, so a scan that asks is seen asking rather than hanging here.
  pid_t scanTid = 0;
  bool done = false;
  int count = -1;
  std::thread scan([&] {
    {
      std::lock_guard lk(gate_.mu);
      scanTid = threadId();
    }
    const int n = Zorvid::countOpeners("/proc", device, 0, ::getuid());
    std::lock_guard lk(gate_.mu);
    count = n;
    done = true;
    gate_.cv.notify_all();
  });
  bool asked = false;
  {
    std::unique_lock lk(gate_.mu);
    gate_.cv.wait(lk, [&] { return done || (scanTid != 0 && gate_.asked(scanTid)); });
    asked = !done;
  }
  release();
  scan.join();
  stat.join();
  EXPECT_FALSE(asked) << "the scan asked the stalled file system";
  EXPECT_EQ(count, 1);
  ::close(deviceFd);
}

}  // namespace
