// The least shared-memory relay, the baseline the assistant's relay is measured against; it does
// the work of a relay whose ring is mapped once: one thread takes a frame header naming a slot from
// the broadcaster over a SEQPACKET socket, passes it on to every listener (with the slot's sealed
// memfd only the first time that listener gets that slot), reads each answer with a blocking read
// bounded by the socket's time-out and answers the AND. Its listeners map each slot once, copy the
// picture out and answer.
//   bench_lean_relay relay SOCKET LISTENERS
//   bench_lean_relay listen SOCKET
#include "lean_relay.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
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
  std::vector<int> peers;
  const timeval timeout{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
  while (broadcaster < 0 || static_cast<int>(peers.size()) < listeners) {
    int c = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    char kind = 0;
    if (c < 0 || ::recv(c, &kind, 1, 0) != 1) return 1;
    if (kind == lean_relay::kBroadcaster) {
      broadcaster = c;
    } else {
      // A listener that does not answer in time counts as not taking the frame.
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      peers.push_back(c);
    }
  }
  ::close(server);
  std::array<int, lean_relay::kSlots> slotFd;
  slotFd.fill(-1);
  // Which slot's descriptor each listener holds: a slot given anew goes to every listener again.
  std::vector<std::array<bool, lean_relay::kSlots>> given(peers.size());
  for (auto& g : given) g.fill(false);
  std::vector<bool> awaited(peers.size());
  for (;;) {
    FrameHeader h;
    int fd;
    if (receiveFrame(broadcaster, h, fd) != sizeof h || h.slot >= lean_relay::kSlots) return 0;
    if (fd >= 0) {
      if (slotFd[h.slot] >= 0) ::close(slotFd[h.slot]);
      slotFd[h.slot] = fd;
      for (auto& g : given) g[h.slot] = false;
    }
    if (slotFd[h.slot] < 0) return 0;
    bool taken = true;
    for (size_t i = 0; i < peers.size(); ++i) {
      awaited[i] = sendFrame(peers[i], h, given[i][h.slot] ? -1 : slotFd[h.slot]);
      given[i][h.slot] = given[i][h.slot] || awaited[i];
      taken = taken && awaited[i];
    }
    for (size_t i = 0; i < peers.size(); ++i) {
      if (!awaited[i]) continue;
      Answer ans{};
      ssize_t n;
      // An answer to an earlier frame (one that came after its time-out) is passed over.
      do n = ::recv(peers[i], &ans, sizeof ans, 0);
      while ((n < 0 && errno == EINTR) || (n == sizeof ans && ans.sequence != h.sequence));
      taken = taken && n == sizeof ans && ans.taken;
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
  // Each slot is mapped once, when its descriptor comes; the picture is copied out before the answer.
  struct Mapping {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
  };
  std::array<Mapping, lean_relay::kSlots> maps{};
  std::vector<uint8_t> picture;
  for (;;) {
    FrameHeader h;
    int fd;
    if (receiveFrame(s, h, fd) != sizeof h) return 0;
    bool taken = false;
    if (h.slot < lean_relay::kSlots && fd >= 0) {
      Mapping& m = maps[h.slot];
      if (m.bytes) ::munmap(const_cast<uint8_t*>(m.bytes), m.size);
      m = {};
      struct stat st {};
      const int seals = ::fcntl(fd, F_GET_SEALS);
      if (::fstat(fd, &st) == 0 && seals >= 0 && (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW) &&
          st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) m = {static_cast<const uint8_t*>(p), static_cast<size_t>(st.st_size)};
      }
    }
    if (fd >= 0) ::close(fd);
    if (h.slot < lean_relay::kSlots && maps[h.slot].bytes && h.size <= maps[h.slot].size) {
      picture.resize(h.size);
      std::memcpy(picture.data(), maps[h.slot].bytes, h.size);
      taken = true;
    }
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
