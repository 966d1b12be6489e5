// Host information from the process and the password database.
#include "zorvid/tqk_helper.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "zorvid/utils.h"

namespace TQKHelper {

// Reports the process name, the home folder and the user, and wraps creation and stopping of the
// stream timer. The folder lookup is the common source: the user name and the home path both
// derive from its escaped result.
void getAppInfo(std::string& name, std::string& identifier) {
  identifier = "None";
  name = program_invocation_short_name ? program_invocation_short_name : "";
}

std::string homeDirectory() {
  std::string home;
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // getpwuid_r returns 0 with a null `found` when there is no entry. pw_dir points into
    // `buffer`, so it is copied before the block ends.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && pw.pw_dir)
      home = pw.pw_dir;
  }
  return Zorvid::replace(home, " ", "\\ ");
}

void getUser(std::string& user) {
  std::string home = homeDirectory();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // "/home/dev/" has lost its last slash by now and gives "dev"; "/" gives an empty user.
  auto slash = home.rfind('/');
  user = slash == std::string::npos ? home : home.substr(slash + 1);
}

void getHomePath(std::string& path) { path = homeDirectory(); }

std::unique_ptr<TQKHelperTimer> makeTimer(double interval, std::mutex* mutex, std::function<void()> callback) {
  auto timer = std::make_unique<TQKHelperTimer>(interval, mutex);
  // The thread already runs here; rounds without a callback do nothing, so the first call may come
  // one pause later.
  timer->setCallback(std::move(callback));
  return timer;
}

void stopTimer(TQKHelperTimer* timer) {
  if (timer) timer->stop();
}

}  // namespace TQKHelper
