// The application shell's log and usage records as the camera engine reaches them: five log
// levels into the application log, and the metric calls handed to the metrics client's sink.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

// The values a usage record's parameters take.
using QQelvoMetricValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;
using QQelvoMetricParams = std::map<std::string, QQelvoMetricValue>;

// What the metrics client does with the engine's calls; installed by the shell.
class QQelvoMetricsSink {
public:
  virtual ~QQelvoMetricsSink() = default;
  virtual void metric(const std::string& eventName, const QQelvoMetricParams& params) = 0;
  virtual void addSystemMetric(const std::string& appName, const std::string& camera) = 0;
  virtual void removeSystemMetric(const std::string& appName) = 0;
  virtual void updateCamera(const std::string& camera) = 0;
};

class QQelvoWrapper {
public:
  // One line of the application log at that level, with the function text shortened to its
  // method name. Before the shell has set the application log up (the headless engine), lines
  // go to the extraction library's log channel "Tessivo" instead.
  static void logVerbose(const std::string& message, const char* filePath, const char* function, int line);
  static void logDebug(const std::string& message, const char* filePath, const char* function, int line);
  static void logInfo(const std::string& message, const char* filePath, const char* function, int line);
  static void logWarning(const std::string& message, const char* filePath, const char* function, int line);
  static void logError(const std::string& message, const char* filePath, const char* function, int line);

  // One usage record, passed to the sink unchecked.
  static void metricWithEventName(const std::string& eventName, const QQelvoMetricParams& params);
  // Opens a usage record for a client application of the virtual camera.
  static void addSystemMetrictWithAppName(const std::string& appName, const std::string& camera);
  // Closes and forgets that application's record; nothing when there is none.
  static void removeSystemMetrictWithAppName(const std::string& appName);
  // A non-empty name becomes the camera of every open record.
  static void updateCameraWithCamera(const std::string& camera);

  // The open records: application name to camera.
  static std::map<std::string, std::string> openRecords();

  // The metrics client's sink; null drops the calls (the records above are still kept).
  static void setMetricsSink(std::shared_ptr<QQelvoMetricsSink> sink);
};

#define TQ_LOG_DEBUG(message) QQelvoWrapper::logDebug((message), __FILE__, __func__, __LINE__)
