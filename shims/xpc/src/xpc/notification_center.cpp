// Synchronous notification centre.
#include "xpc/notification_center.h"

#include <map>
#include <mutex>
#include <vector>

#include "vmolog.h"

namespace xpc {

namespace {
// Keeps observers in a map guarded by one mutex and delivers a post in two steps: the matching
// ones are copied out under the lock, then each is called with the lock released. An observer
// added during a post therefore waits for the next post, while one removed before its turn is
// skipped.
vmo::logapi::Logger gNotificationCenterLog("xpc");
}

struct NotificationCenter::Impl {
  std::mutex mu;
  ObserverId nextId = 1;
  // Ids only grow, so the map's key order is the order of adding. The shared pointer keeps a
  // callable alive while post() runs it, even if it removes itself.
  std::map<ObserverId, std::pair<std::string, std::shared_ptr<Observer>>> observers;
};

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lk(impl_->mu);
  ObserverId id = impl_->nextId++;
  impl_->observers.emplace(id, std::make_pair(name, std::make_shared<Observer>(std::move(observer))));
  return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lk(impl_->mu);
  impl_->observers.erase(id);
}

void NotificationCenter::post(const std::string& name, const std::any& object) {
  // Observers are called outside the lock so that they may post or remove observers.
  std::vector<std::pair<ObserverId, std::shared_ptr<Observer>>> matching;
  {
    std::lock_guard lk(impl_->mu);
    for (const auto& [id, entry] : impl_->observers)
      if (entry.first.empty() || entry.first == name) matching.emplace_back(id, entry.second);
  }
  for (const auto& [id, observer] : matching) {
    {
      std::lock_guard lk(impl_->mu);
      if (!impl_->observers.count(id)) continue;  // removed by an earlier observer
    }
    // An exception ends here, so a failing observer neither unwinds into the poster nor keeps
    // later ones from being called.
    try {
      (*observer)(name, object);
    } catch (const std::exception& e) {
      VMOLOG(gNotificationCenterLog, 4, "observer of " << name << " failed: " << e.what());
    } catch (...) {
      VMOLOG(gNotificationCenterLog, 4, "observer of " << name << " failed");
    }
  }
}

}  // namespace xpc
