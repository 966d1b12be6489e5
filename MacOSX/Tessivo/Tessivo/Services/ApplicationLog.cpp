// The application log: one spdlog logger whose destinations are swapped as a whole, so lines
// written from the engine's threads never see a half-built list.
#include "Services/ApplicationLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessivo::applog {
namespace {

// Time, level, thread, file:line, method, message.
constexpr char kApplicationLogPattern[] = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%t] %s:%# %! %v";

// A line logged before the log had destinations, with copies of its texts (an engine line's
// method name is made for the call).
struct HeldLine {
  spdlog::log_clock::time_point time;
  spdlog::level::level_enum level;
  std::string message, file, function;
  int line;
};

struct ApplicationLogger {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> destinations = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::logger logger{"Tessivo", destinations};
  std::atomic<bool> active{false};
  // Whether lines are held; the held ones and how many did not fit.
  std::atomic<bool> holding{false};
  std::mutex heldMutex;
  std::vector<HeldLine> held;
  std::size_t notHeld = 0;

  ApplicationLogger() {
    logger.set_level(spdlog::level::trace);
    // Every line reaches the file at once: the log is read after crashes.
    logger.flush_on(spdlog::level::trace);
  }
};

ApplicationLogger& applicationLogger() {
  static ApplicationLogger instance;
  return instance;
}

spdlog::level::level_enum spdlogLevel(Level level) {
  switch (level) {
    case Level::verbose: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warning: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

void setDestinations(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks) {
  auto& a = applicationLogger();
  const bool any = !sinks.empty();
  for (const auto& sink : sinks) sink->set_pattern(kApplicationLogPattern);
  a.destinations->set_sinks(std::move(sinks));
  if (!any || !a.holding.load(std::memory_order_acquire)) {
    a.active.store(any, std::memory_order_release);
    return;
  }
  // Under the lock a line being held either made it into the list or sees the log active.
  const std::lock_guard lock(a.heldMutex);
  for (const HeldLine& h : a.held)
    a.logger.log(h.time, spdlog::source_loc{h.file.c_str(), h.line, h.function.c_str()}, h.level, h.message);
  if (a.notHeld > 0)
    a.logger.log(spdlog::level::warn, "{} lines logged before the log started were not kept", a.notHeld);
  a.held.clear();
  a.held.shrink_to_fit();
  a.notHeld = 0;
  a.holding.store(false, std::memory_order_release);
  a.active.store(true, std::memory_order_release);
}

bool hasDestinations() { return applicationLogger().active.load(std::memory_order_acquire); }

void holdLinesUntilStarted() {
  auto& a = applicationLogger();
  const std::lock_guard lock(a.heldMutex);
  if (!a.active.load(std::memory_order_acquire)) a.holding.store(true, std::memory_order_release);
}

void write(Level level, std::string_view message, const char* filePath, const char* function, int line) {
  auto& a = applicationLogger();
  if (!a.active.load(std::memory_order_acquire)) {
    if (!a.holding.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(a.heldMutex);
    if (!a.active.load(std::memory_order_acquire)) {
      if (!a.holding.load(std::memory_order_acquire)) return;
      if (a.held.size() >= kMaxHeldLines) {
        ++a.notHeld;
      } else {
        a.held.push_back({spdlog::log_clock::now(), spdlogLevel(level), std::string(message),
                          filePath ? filePath : "", function ? function : "", line});
      }
      return;
    }
  }
  a.logger.log(spdlog::source_loc{filePath ? filePath : "", line, function ? function : ""}, spdlogLevel(level),
               "{}", message);
}

void flush() { applicationLogger().logger.flush(); }

namespace {

bool isSelectorWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first match of the pattern \w+:*[\w*:*]*] : a word character, then word characters,
// asterisks and colons, then a closing bracket. Without the bracket; none when nothing matches.
std::optional<std::string_view> firstSelector(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isSelectorWordChar(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && (isSelectorWordChar(text[j]) || text[j] == ':' || text[j] == '*')) ++j;
    if (j < text.size() && text[j] == ']') return text.substr(i, j - i);
    // Every start inside this run ends at the same character: go past it.
    i = j + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string shortMethodName(std::string_view function) {
  const auto selector = firstSelector(function);
  if (!selector) return std::string(function);
  const std::string_view match = *selector;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t colon = match.find(':', start);
    pieces.push_back(match.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::string name(pieces.front());
  if (pieces.size() == 1) return name + "()";
  name += "(_:";
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (!pieces[i].empty()) name.append(pieces[i]).append(":");
  return name + ")";
}

}  // namespace tessivo::applog
