// A throw-away user session for the main job's programs: home and XDG folders under one temporary
// folder, so no service, unit, device or setting reaches the real user's session.
#pragma once

#include <filesystem>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tessivo {

class PrivateSession {
public:
  // Longest path a session may need (a socket's address).
  static constexpr size_t kMaxPathInside = 107;

  // Makes the folders under $TMPDIR, or /tmp when a path of `longestInside` bytes below the
  // session's folder would not fit in kMaxPathInside there; null, reason in `why`, when they
  // cannot be made.
  static std::unique_ptr<PrivateSession> create(size_t longestInside, std::string* why);
  // Removes the sessions of ours that a run killed outright left behind (their owner is gone),
  // ending the programs still running in them first; returns their folders.
  static std::vector<std::filesystem::path> removeStale();
  // Removes the whole folder.
  ~PrivateSession();
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
  std::filesystem::path stateDir() const { return root_ / "state"; }
  // Where the programs' log files land.
  std::filesystem::path logDir() const { return stateDir() / "Tessivo" / "logs"; }

  // The caller's environment with the session's folders in place of the user's, and without what
  // would reach the user's service manager or start the user's own application.
  std::vector<std::string> environment() const;

  // Processes of ours still running with the session's environment (programs that the session's
  // programs started on their own, such as an assistant started on demand).
  std::vector<int> processes() const;

private:
  explicit PrivateSession(std::filesystem::path root) : root_(std::move(root)) {}
  // "<pid> <start time>" of the run that made the session: a pid alone may be reused.
  static std::string ownerStamp(int pid);
  std::filesystem::path root_;
};

}  // namespace tessivo
