// The processes a program under test left: every process whose environment names the test's
// private folder (the program and whatever it started, such as the camera assistant).
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace program_test {

struct Process {
  int pid = 0;
  std::string executable;  // what /proc says it runs
};

inline std::vector<Process> processesOf(const std::string& folder) {
  std::vector<Process> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (pid == ::getpid()) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(folder) == std::string::npos) continue;
    std::error_code linkError;
    found.push_back({pid, std::filesystem::read_symlink(e.path() / "exe", linkError).filename().string()});
  }
  return found;
}

// Kills them all and waits until they are gone (10 s at most); how many there were.
inline int stopProcessesOf(const std::string& folder) {
  const auto left = processesOf(folder);
  for (const auto& p : left) ::kill(p.pid, SIGKILL);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!processesOf(folder).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return static_cast<int>(left.size());
}

}  // namespace program_test
