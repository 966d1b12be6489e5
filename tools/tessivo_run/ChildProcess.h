// A program the main job runs: started from an argument vector (never a shell) in its own process
// group, with its output on pipes, stopped by SIGTERM with a bounded wait, and killed when the
// main job dies without stopping it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessivo {

class ChildProcess {
public:
  // Starts argv[0] (an absolute path) with exactly `env` as its environment; standard input is
  // /dev/null, standard output and error are pipes the caller reads. Null, reason in `why`, when it
  // cannot start.
  static std::unique_ptr<ChildProcess> start(std::string name, const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env, std::string* why);
  // Stops the program if it still runs (see stop()).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  // Non-blocking read ends; -1 once closed.
  int stdoutFd() const { return out_.fd; }
  int stderrFd() const { return err_.fd; }

  // Complete lines that have arrived on either stream since the last call (a stream's last,
  // unterminated line comes once the stream ends).
  std::vector<std::string> readStdoutLines() { return readLines(out_); }
  std::vector<std::string> readStderrLines() { return readLines(err_); }
  // The next such line of standard output into `line`, whose room is reused; false when none is
  // complete yet. For a reader of a line per frame that must not allocate for each.
  bool nextStdoutLine(std::string& line) { return nextLine(out_, line); }

  // True while the program runs; reaps it once it has ended.
  bool running();
  // Its wait status once ended.
  std::optional<int> waitStatus() const { return status_; }
  // "exited with 3", "ended by signal 9", ...
  std::string describeEnd() const;
  // True when it ended with status 0.
  bool succeeded() const;

  // SIGTERM, then up to `patience` for it to end, then SIGKILL. True when it ended on SIGTERM (or
  // had already ended).
  bool stop(std::chrono::milliseconds patience);

private:
  struct Stream {
    int fd = -1;
    std::string pending;  // read and not yet taken as lines, from `start` on
    size_t start = 0;
  };
  ChildProcess(std::string name, pid_t pid, int out, int err);
  // Moves what can be read now into the stream's buffer, so a program never stalls on a full pipe.
  static void pump(Stream& s);
  static std::vector<std::string> readLines(Stream& s);
  static bool nextLine(Stream& s, std::string& line);

  std::string name_;
  pid_t pid_;
  Stream out_, err_;
  std::optional<int> status_;
};

}  // namespace tessivo
