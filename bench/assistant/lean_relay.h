// The lean relay's wire: a fixed frame header with the slot's memfd attached, and a fixed answer.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lean_relay {

struct FrameHeader {
  uint64_t sequence;
  uint32_t fourcc;
  int32_t width, height;
  uint64_t size;  // bytes of the picture from the start of the surface
};

struct Answer {
  uint64_t sequence;
  uint8_t taken;
};

// The first byte a peer sends after connecting says what it is.
constexpr char kBroadcaster = 'B';
constexpr char kListener = 'L';

// One frame header with its surface's descriptor, without blocking; false when it did not go.
inline bool sendFrame(int socket, const FrameHeader& h, int fd) {
  iovec iov{const_cast<FrameHeader*>(&h), sizeof h};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  ssize_t n;
  do n = ::sendmsg(socket, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof h);
}

}  // namespace lean_relay
