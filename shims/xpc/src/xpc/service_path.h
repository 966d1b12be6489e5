// Where the socket of a named service lives: $XDG_RUNTIME_DIR/zorvid/<name>, or /tmp/zorvid-<uid>.
#pragma once

#include <string>

namespace xpc {

// The per-user folder of service sockets, created 0700 when missing. A folder that is a symlink,
// not ours or open to others is refused (empty result, reason in `why`).
std::string RuntimeDir(std::string* why = nullptr);

// The socket path of a service; empty when the name is not a plain file name or the path would
// not fit a socket address.
std::string ServiceSocketPath(const std::string& serviceName, std::string* why = nullptr);

}  // namespace xpc
