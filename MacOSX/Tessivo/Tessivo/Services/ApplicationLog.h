// The application's one process-wide log. Qt-free, so the camera engine reaches it too; the
// shell's LogHelper gives it its destinations at start-up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog::sinks {
class sink;
}

namespace tessivo::applog {

enum class Level { verbose, debug, info, warning, error };

// Replaces the destinations; an empty list leaves the log without any, so lines are dropped
// unless held (below).
void setDestinations(std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks);
// From now until destinations are set, lines are held (the first kMaxHeldLines of them) and then
// written to those destinations first, with the times they were logged at. The program's start
// calls it: what the start logs before the log folder is known is not lost.
inline constexpr std::size_t kMaxHeldLines = 1000;
void holdLinesUntilStarted();
bool hasDestinations();
// One line with its source location. `function` is written as given.
void write(Level level, std::string_view message, const char* filePath, const char* function, int line);
void flush();

// The method name of a compiler's function text: "-[TQVirtualCamera stopDevice:]" gives
// "stopDevice(_:)", "-[A redevurLoop]_block_invoke" gives "redevurLoop()"; a text without such a
// bracketed selector comes back unchanged.
std::string shortMethodName(std::string_view function);

}  // namespace tessivo::applog

#define TQ_APPLOG(level, message) \
  ::tessivo::applog::write(::tessivo::applog::Level::level, (message), __FILE__, __func__, __LINE__)
