// Process-wide notifications by name, delivered synchronously on the posting thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace xpc {

class NotificationCenter {
public:
  using ObserverId = uint64_t;
  // name, object (for example a vector of strings)
  using Observer = std::function<void(const std::string& name, const std::any& object)>;

  static NotificationCenter& defaultCenter();

  // An empty name observes every notification.
  ObserverId addObserver(const std::string& name, Observer observer);
  void removeObserver(ObserverId id);
  // Calls every matching observer in the order they were added, on the calling thread. An
  // observer may remove observers (itself included) while being called.
  void post(const std::string& name, const std::any& object = {});

  NotificationCenter();
  ~NotificationCenter();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xpc
