// Logging library over spdlog: severities per channel, one file sink and one standard-output sink.
#include "vmolog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace vmo::logapi {
namespace {

// Everything the library shares between threads, guarded by mu; the record being composed is kept
// per thread instead. A statement passes the channel's threshold in ShouldLog, gathers its text in
// the thread's record, and Log then hands it to the spdlog logger and to the observers.
struct State {
  std::mutex mu;
  int severityAll = info;
  std::map<std::string, int, std::less<>> perChannel;
  std::shared_ptr<spdlog::sinks::basic_file_sink_mt> file;
  std::shared_ptr<spdlog::sinks::stdout_sink_mt> out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::shared_ptr<spdlog::logger> logger;
  std::string filePath;
  std::vector<std::pair<int, RecordSink>> sinks;
  int nextSinkId = 1;

  State() {
    // Before InitLogging only errors reach standard output; nothing is written to a file.
    out->set_level(spdlog::level::err);
    rebuild();
  }
  // Makes a new logger over the current sinks; call it after changing file, with mu held once the
  // state is shared. The logger itself lets every level through, since ShouldLog and the sinks'
  // own levels do the filtering. Records below warning may stay buffered until Flush or a later
  // warning.
  void rebuild() {
    std::vector<spdlog::sink_ptr> all{out};
    if (file) all.push_back(file);
    logger = std::make_shared<spdlog::logger>("vmo", all.begin(), all.end());
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%t] %v");
    logger->flush_on(spdlog::level::warn);
  }
};

State& state() {
  static State* s = new State;  // outlives static loggers destroyed at exit
  return *s;
}

struct OpenRecord {
  const Logger* owner = nullptr;
  int level = 0;
  std::ostringstream text;
};
// Each thread composes its text without a lock. There is one record per thread, whichever logger
// opened it, and owner tells whose it is.
thread_local OpenRecord tlRecord;

const char* levelName(int level) {
  static const char* names[] = {"trace", "debug", "info", "warning", "error", "fatal"};
  return level >= 0 && level <= 5 ? names[level] : "?";
}

fs::path defaultLogFolder() {
  // Only an absolute XDG_STATE_HOME counts; an empty or relative one falls through to HOME, and
  // /tmp serves when that is missing too.
  if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') return fs::path(s) / "Tessivo" / "logs";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "Tessivo" / "logs";
}

fs::path resolveLogPath(const std::string& path) {
  std::error_code ec;
  fs::path p(path);
  if (path.empty()) return defaultLogFolder() / "vmo.log";
  // The empty path has to be handled before back() is called. With the error code, is_directory
  // answers false for a path it can't examine instead of throwing.
  if (path.back() == '/' || fs::is_directory(p, ec)) return p / "vmo.log";
  if (!p.has_parent_path()) return defaultLogFolder() / p;  // never the filesystem root
  return p;
}

}  // namespace

void InitLogging(const std::string& path) {
  State& s = state();
  fs::path target = resolveLogPath(path);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  std::lock_guard lock(s.mu);
  try {
    // The false keeps what the file already holds and appends to it. A failed open throws, and the
    // handler then also drops any earlier file.
    s.file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(target.string(), false);
    s.file->set_level(spdlog::level::trace);
    s.filePath = target.string();
  } catch (const std::exception&) {
    s.file.reset();  // a logging library that failed to start simply writes nothing to file
    s.filePath.clear();
  }
  s.rebuild();
}

void SetSeverityAll(severity_level level) {
  std::lock_guard lock(state().mu);
  state().severityAll = level;
}

void SetSeverityComponent(const std::string& component, severity_level level) {
  std::lock_guard lock(state().mu);
  state().perChannel[component] = level;
}

void LogToStdout(severity_level level) {
  std::lock_guard lock(state().mu);
  // The severities have the same numbers as spdlog's levels, so a cast is enough. Records stopped
  // by their channel's threshold never get this far.
  state().out->set_level(static_cast<spdlog::level::level_enum>(level));
}

std::string CurrentLogFile() {
  std::lock_guard lock(state().mu);
  return state().filePath;
}

void Flush() {
  std::lock_guard lock(state().mu);
  state().logger->flush();
}

int AddRecordSink(RecordSink sink) {
  std::lock_guard lock(state().mu);
  int id = state().nextSinkId++;
  state().sinks.emplace_back(id, std::move(sink));
  return id;
}

void RemoveRecordSink(int id) {
  std::lock_guard lock(state().mu);
  std::erase_if(state().sinks, [id](const auto& e) { return e.first == id; });
}

Logger::Logger(std::string channel) : channel_(std::move(channel)) {}

// A channel's own severity replaces the general one, whether lower or higher. On success the
// thread's record is emptied and its stream flags cleared, ready for new text.
bool Logger::ShouldLog(int level) {
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    auto it = s.perChannel.find(channel_);
    int threshold = it != s.perChannel.end() ? it->second : s.severityAll;
    if (level < threshold) return false;
  }
  tlRecord.owner = this;
  tlRecord.level = level;
  tlRecord.text.str({});
  tlRecord.text.clear();
  return true;
}

bool Logger::getRecStatus() const { return tlRecord.owner == this; }

std::ostringstream* Logger::stream() const { return tlRecord.owner == this ? &tlRecord.text : nullptr; }

void Logger::Log() {
  if (tlRecord.owner != this) return;
  // Closing the record first ends the loop in VMOLOG. Text and level are copied out because an
  // observer that logs on this thread reuses the record.
  tlRecord.owner = nullptr;
  const std::string text = tlRecord.text.str();
  const int level = tlRecord.level;
  State& s = state();
  std::vector<RecordSink> sinks;
  {
    std::lock_guard lock(s.mu);
    // The clamp keeps odd levels inside spdlog's range: 7 is written as 5 with the name "?", while
    // observers still get 7.
    s.logger->log(static_cast<spdlog::level::level_enum>(std::clamp(level, 0, 5)), "[{}] [{}] {}", channel_,
                  levelName(level), text);
    for (auto& e : s.sinks) sinks.push_back(e.second);
  }
  // Observers run on copies with the lock released, so they may log or add and remove sinks
  // without deadlock. One removed meanwhile can still get this record.
  for (auto& sink : sinks) sink(channel_, level, text);
}

}  // namespace vmo::logapi
