// Logging library: named channels with per-channel severities, a log file and a standard-output copy.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace vmo::logapi {

// 0 and 1 traces and diagnostics, 2 information, 3 warnings, 4 errors, 5 fatal conditions.
enum severity_level : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };

// Starts file logging. A path naming an existing folder (or ending in '/') gets "vmo.log" in it;
// a bare file name goes into the log folder ($XDG_STATE_HOME/Tessivo/logs); otherwise the path
// is the file. Missing folders are created. Calling it again switches to the new file.
void InitLogging(const std::string& path);
// Lowest severity every channel writes (channels set by SetSeverityComponent keep theirs).
void SetSeverityAll(severity_level level);
void SetSeverityComponent(const std::string& component, severity_level level);
// Records of at least this severity also go to standard output.
void LogToStdout(severity_level level);
// The file InitLogging opened, empty before.
std::string CurrentLogFile();
// Writes out what is buffered.
void Flush();

// Observers of every written record (tests and in-process log views). Returns an id for removal.
using RecordSink = std::function<void(std::string_view channel, int level, std::string_view text)>;
int AddRecordSink(RecordSink sink);
void RemoveRecordSink(int id);

// One named channel. A statement asks ShouldLog first, which opens a record for the calling
// thread; values are streamed only while getRecStatus() holds and Log() writes and closes it.
class Logger {
public:
  explicit Logger(std::string channel);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool ShouldLog(int level);
  bool getRecStatus() const;
  void Log();
  const std::string& channel() const { return channel_; }

  template <typename T>
  Logger& operator<<(const T& value) {
    if (std::ostringstream* s = stream()) *s << value;
    return *this;
  }

private:
  std::ostringstream* stream() const;
  std::string channel_;
};

}  // namespace vmo::logapi

// VMOLOG(logger, level, "text " << value): the system's log statement form.
#define VMOLOG(lg, lvl, expr)                 \
  do {                                        \
    if ((lg).ShouldLog(lvl)) {                \
      while ((lg).getRecStatus()) {           \
        (lg) << expr;                         \
        (lg).Log();                           \
      }                                       \
    }                                         \
  } while (0)
