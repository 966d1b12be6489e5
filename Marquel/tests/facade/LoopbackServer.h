// A scripted HTTP server on 127.0.0.1 that records the requests it gets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One thread takes connections in turn: it reads a request, records it, asks the script for a
// reply and closes. The script runs on that thread, so whatever it captures by reference must
// outlive the server.
class LoopbackServer {
public:
  struct Reply {
    std::string headers;  // extra header lines, each ending "\r\n"
    std::string body;
    bool silent = false;  // accept, never answer
    std::string status = "200 OK";
  };
  using Script = std::function<Reply(const std::string& requestLine)>;

  explicit LoopbackServer(Script script, int maxConnections = 64)
      : script_(std::move(script)), maxConnections_(maxConnections) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the system pick a free one; getsockname then reads back
    // which it was.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, when the socket already listens and port_ is set, because serve uses the
    // members at once.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The descriptor is closed only after the join, since serve polls it until it sees stop_.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/"; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

private:
  void serve() {
    // Bounded: at most maxConnections_ connections, each read within two seconds.
    for (int served = 0; served < maxConnections_ && !stop_;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++served;
      std::string req = readRequest(c);
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(req);
      }
      // Recording comes before the reply, so a client that has its answer finds its request in
      // requests().
      const Reply r = script_(req.substr(0, req.find("\r\n")));
      if (r.silent) {
        // Keeps the connection open without a byte for up to 2 seconds (40 x 50 ms), or until the
        // server is being destroyed.
        for (int i = 0; i < 40 && !stop_; ++i) usleep(50000);
      } else {
        const std::string out = "HTTP/1.1 " + r.status + "\r\nContent-Length: " + std::to_string(r.body.size()) +
                                "\r\nConnection: close\r\n" + r.headers + "\r\n" + r.body;
        (void)!write(c, out.data(), out.size());
      }
      close(c);
    }
  }
  static std::string readRequest(int c) {
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (req.size() < (1 << 20)) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, size_t(n));
      const size_t end = req.find("\r\n\r\n");
      // The target size is set once, when the blank line first shows up. With it at offset 100 and
      // a Content-Length of 20, want is 100 + 4 + 20 = 124; without that header the body counts as
      // empty.
      if (end != std::string::npos && want == std::string::npos) {
        size_t len = 0;
        const size_t cl = req.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) len = std::stoul(req.substr(cl + 16));
        want = end + 4 + len;
      }
      if (want != std::string::npos && req.size() >= want) break;
    }
    return req;
  }

  Script script_;
  int maxConnections_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
