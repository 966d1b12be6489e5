// The lean relay's wire: a fixed frame header naming a slot of the broadcaster's ring, with the
// slot's memfd attached only the first time that slot goes to a peer, and a fixed answer.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lean_relay {

constexpr uint32_t kSlots = 3;

struct FrameHeader {
  uint64_t sequence;
  uint32_t slot;  // below kSlots
  uint32_t fourcc;
  int32_t width, height;
  uint64_t size;  // bytes of the picture from the start of the slot's surface
};

struct Answer {
  uint64_t sequence;
  uint8_t taken;
};

// The first byte a peer sends after connecting says what it is.
constexpr char kBroadcaster = 'B';
constexpr char kListener = 'L';

// One frame header, with the slot's descriptor when `fd` >= 0, without blocking; false when it did
// not go.
inline bool sendFrame(int socket, const FrameHeader& h, int fd) {
  ssize_t n;
  if (fd < 0) {
    do n = ::send(socket, &h, sizeof h, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof h);
  }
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
  do n = ::sendmsg(socket, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof h);
}

}  // namespace lean_relay
