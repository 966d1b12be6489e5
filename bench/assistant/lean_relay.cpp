// The least shared-memory relay, the baseline the assistant's relay is measured against: one
// thread takes a frame header with a sealed memfd from the broadcaster over a SEQPACKET socket,
// passes the same descriptor on to every listener, waits (bounded) for their answers and answers
// the AND. Its listeners map each surface once, copy the picture out and answer.
//   bench_lean_relay relay SOCKET LISTENERS
//   bench_lean_relay listen SOCKET
#include "lean_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lean_relay::Answer;
using lean_relay::FrameHeader;
using lean_relay::sendFrame;

constexpr int kTimeoutMs = 1000;  // as the assistant's relay time-out

sockaddr_un addressOf(const char* path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  return a;
}

// One frame header and the descriptor that came with it (-1 when none).
ssize_t receiveFrame(int s, FrameHeader& h, int& fd) {
  iovec iov{&h, sizeof h};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  fd = -1;
  ssize_t n;
  do n = ::recvmsg(s, &m, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (cmsghdr* c = CMSG_FIRSTHDR(&m); n > 0 && c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return n;
}

int relay(const char* path, int listeners) {
  int server = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a = addressOf(path);
  ::unlink(path);
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(server, 16) != 0) {
    std::perror("bench_lean_relay: listen");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int broadcaster = -1;
  std::vector<pollfd> waits;
  while (broadcaster < 0 || static_cast<int>(waits.size()) < listeners) {
    int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    char kind = 0;
    if (c < 0 || ::recv(c, &kind, 1, 0) != 1) return 1;
    if (kind == lean_relay::kBroadcaster) broadcaster = c;
    else waits.push_back({c, POLLIN, 0});
  }
  ::close(server);
  std::vector<bool> awaited(waits.size());
  for (;;) {
    FrameHeader h;
    int fd;
    if (receiveFrame(broadcaster, h, fd) != sizeof h || fd < 0) return 0;
    bool taken = true;
    size_t left = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
      awaited[i] = sendFrame(waits[i].fd, h, fd);
      taken = taken && awaited[i];
      left += awaited[i];
    }
    ::close(fd);
    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kTimeoutMs / 1000;
    while (left > 0) {
      for (size_t i = 0; i < waits.size(); ++i) waits[i].events = awaited[i] ? POLLIN : 0;
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t ms = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
      const int r = ms > 0 ? ::poll(waits.data(), waits.size(), static_cast<int>(ms)) : 0;
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        taken = false;  // a listener that does not answer in time counts as not taking the frame
        break;
      }
      for (size_t i = 0; i < waits.size(); ++i) {
        if (!awaited[i] || !waits[i].revents) continue;
        Answer ans{};
        const ssize_t n = ::recv(waits[i].fd, &ans, sizeof ans, MSG_DONTWAIT);
        if (n == sizeof ans && ans.sequence != h.sequence) continue;  // late, for an earlier frame
        if (n < 0 && errno == EAGAIN) continue;
        taken = taken && n == sizeof ans && ans.taken;
        awaited[i] = false;
        --left;
      }
    }
    const Answer out{h.sequence, static_cast<uint8_t>(taken)};
    if (::send(broadcaster, &out, sizeof out, MSG_NOSIGNAL) != sizeof out) return 0;
  }
}

int listen(const char* path) {
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a = addressOf(path);
  const char kind = lean_relay::kListener;
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::send(s, &kind, 1, MSG_NOSIGNAL) != 1) {
    std::perror("bench_lean_relay: connect");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  // Each surface is mapped once, known by its inode; the picture is copied out before the answer.
  struct Mapping {
    ino_t inode;
    const uint8_t* bytes;
    size_t size;
  };
  std::vector<Mapping> maps;
  std::vector<uint8_t> picture;
  for (;;) {
    FrameHeader h;
    int fd;
    if (receiveFrame(s, h, fd) != sizeof h) return 0;
    bool taken = false;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
      const Mapping* m = nullptr;
      for (const auto& k : maps)
        if (k.inode == st.st_ino) m = &k;
      const int seals = ::fcntl(fd, F_GET_SEALS);
      if (!m && seals >= 0 && (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW) && st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) m = &maps.emplace_back(Mapping{st.st_ino, static_cast<const uint8_t*>(p), static_cast<size_t>(st.st_size)});
      }
      if (m && h.size <= m->size) {
        picture.resize(h.size);
        std::memcpy(picture.data(), m->bytes, h.size);
        taken = true;
      }
    }
    if (fd >= 0) ::close(fd);
    const Answer out{h.sequence, static_cast<uint8_t>(taken)};
    if (::send(s, &out, sizeof out, MSG_NOSIGNAL) != sizeof out) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "relay") return relay(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "listen") return listen(argv[2]);
  std::fprintf(stderr, "usage: bench_lean_relay relay SOCKET LISTENERS | listen SOCKET\n");
  return 2;
}
