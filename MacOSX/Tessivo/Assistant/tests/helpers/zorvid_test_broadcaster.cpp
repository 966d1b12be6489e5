// A broadcaster peer for tests: registers as a server, creates or takes a device, broadcasts it
// and writes numbered pattern frames through a surface ring, printing one line per step.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "AssistantMessages.h"
#include "AssistantPeer.h"
#include "FrameRingWriter.h"
#include "test_pattern.h"
#include "zorvid/video_format.h"

namespace {
// Flushed after each line because stdout into a pipe is block-buffered, and a test waiting for a
// step would otherwise see it only when the buffer fills or the program ends.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  int width = 64, height = 48, frames = 0, intervalMs = 0;
  bool hold = false;
  std::string device = "create";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value but comes last fails the bounds test, falls through the chain
    // and ends the run with 2. A value that is not a number becomes 0 through atoi.
    if (a == "--width" && i + 1 < argc) width = std::atoi(argv[++i]);
    else if (a == "--height" && i + 1 < argc) height = std::atoi(argv[++i]);
    else if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
    else if (a == "--interval-ms" && i + 1 < argc) intervalMs = std::atoi(argv[++i]);
    else if (a == "--device" && i + 1 < argc) device = argv[++i];
    else if (a == "--hold") hold = true;
    else return 2;
  }
  using namespace Zorvid;
  AssistantPeer peer;
  if (!peer.registerPeer(false)) {
    say("register-failed");
    return 1;
  }
  say("registered " + peer.portName());
  const VideoFormat format(PixelFormatBGR24, width, height, {Fraction(30, 1)});
  if (device == "create") {
    xpc::Object r = peer.request(Message::deviceCreate(peer.portName(), L"Tessivo",
                                                       {{format.fourcc(), width, height, format.minimumFrameRate().toString()}}));
    // An error reply is no dictionary and gives an empty name, so it takes the same exit as a
    // reply without a device.
    device = r.isDictionary() ? r.getString(Key::kDevice) : std::string();
    if (device.empty()) {
      say("create-failed");
      return 1;
    }
  }
  say("device " + device);
  // A refusal is only printed as 0; the run still goes on to the frames.
  say(std::string("broadcasting ") + (Message::replyStatus(peer.request(Message::setBroadcasting(device, peer.portName()))) ? "1" : "0"));

  // Wait for the go-ahead on standard input, so tests can attach their listeners first.
  if (frames > 0) {
    // Input closed before the go-ahead ends the run with 1, before any frame is written.
    char go[8];
    if (!std::fgets(go, sizeof go, stdin)) return 1;
  }
  FrameRingWriter ring;
  for (int i = 0; i < frames; ++i) {
    // The pattern depends only on index and size, so a receiver can rebuild frame i and compare it
    // byte for byte.
    auto bytes = zorvid_test::framePattern(static_cast<uint64_t>(i), format.size());
    const auto t0 = std::chrono::steady_clock::now();
    auto sent = ring.write(device, format.fourcc(), width, height, bytes.data(), bytes.size(),
                           [&](const xpc::Object& m, xpc::Object& reply) { peer.request(m, reply); });
    // No result at all ends the run, while a result of false is printed as 0 and the next frame
    // follows.
    if (!sent) return 1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    say("sent " + std::to_string(i) + " " + (*sent ? "1" : "0") + " " + std::to_string(ms));
    if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  say("done");
  if (hold) {
    char line[8];
    // Keeps the process, and with it the peer and the ring, alive until standard input closes;
    // what the lines say does not matter.
    while (std::fgets(line, sizeof line, stdin)) {
    }
  }
  return 0;
}
