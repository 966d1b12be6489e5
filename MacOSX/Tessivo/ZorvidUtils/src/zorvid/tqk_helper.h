// Host information for the virtual-camera peers: application name and id, home folder, user, timers.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zorvid/tqk_helper_timer.h"

namespace TQKHelper {

// Name and identifier of the running application (UTF-8). Linux programs carry no bundle, so
// the identifier is "None" and the name is the process name.
void getAppInfo(std::string& name, std::string& identifier);
// The user's home folder with every blank escaped for a shell ("\ ").
std::string homeDirectory();
// Last path component of homeDirectory().
void getUser(std::string& user);
void getHomePath(std::string& path);

// A running stream timer calling `callback` every `interval` seconds under `mutex`.
std::unique_ptr<TQKHelperTimer> makeTimer(double interval, std::mutex* mutex, std::function<void()> callback);
void stopTimer(TQKHelperTimer* timer);

}  // namespace TQKHelper
