// The application shell's debug log and usage records, as far as the camera engine uses them;
// the shell completes the records' sending.
#pragma once

#include <map>
#include <string>

class QQelvoWrapper {
public:
  // One debug line of the application log with its source location.
  static void logDebug(const std::string& message, const char* filePath, const char* function, int line);

  // Opens a usage record for a client application of the virtual camera.
  static void addSystemMetrictWithAppName(const std::string& appName, const std::string& camera);
  // Closes and forgets that application's record; nothing when there is none.
  static void removeSystemMetrictWithAppName(const std::string& appName);
  // A non-empty name becomes the camera of every open record.
  static void updateCameraWithCamera(const std::string& camera);

  // The open records: application name to camera.
  static std::map<std::string, std::string> openRecords();
};

#define TQ_LOG_DEBUG(message) QQelvoWrapper::logDebug((message), __FILE__, __func__, __LINE__)
