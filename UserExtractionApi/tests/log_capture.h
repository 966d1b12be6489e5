// Test helper: records log lines of chosen channels while it lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vmolog.h"

// Registers a sink with the logger on construction and copies each record of the chosen channels
// into a list that tests can query. Records may arrive from other threads, so the list is touched
// only under the mutex, and readers work on a copy.
struct LogLine {
  std::string channel;
  int level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
public:
  // Lets every level of the channels through while capturing.
  explicit LogCapture(std::vector<std::string> channels) : channels_(std::move(channels)) {
    for (const auto& c : channels_) vmo::logapi::SetSeverityComponent(c, vmo::logapi::trace);
    id_ = vmo::logapi::AddRecordSink([this](std::string_view ch, int level, std::string_view text) {
      for (const auto& c : channels_)
        if (c == ch) {
          std::lock_guard lock(mutex_);
          lines_.push_back({std::string(ch), level, std::string(text)});
        }
    });
  }
  ~LogCapture() {
    // The sink holds a pointer to this object, so it has to go before the members it writes to.
    vmo::logapi::RemoveRecordSink(id_);
    for (const auto& c : channels_) vmo::logapi::SetSeverityComponent(c, vmo::logapi::info);
  }
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Texts of lines at `minLevel` or above.
  std::vector<std::string> texts(int minLevel = 0) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level >= minLevel) out.push_back(l.text);
    return out;
  }
  int count(std::string_view prefix) const {
    int n = 0;
    // Searching backwards from position 0 can match only at the start, making this a prefix test
    // that adds 0 or 1.
    for (const auto& l : lines()) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  std::vector<std::string> channels_;
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  int id_ = 0;
};
