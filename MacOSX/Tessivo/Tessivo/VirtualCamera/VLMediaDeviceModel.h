// One entry of the camera and microphone pickers: title, whether it is chosen, and the device.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A Boolean that tells its observers when it changes.
class ObservableBool {
public:
  using Observer = std::function<void(bool)>;
  explicit ObservableBool(bool value) : value_(value) {}
  bool value() const;
  void set(bool value);
  void observe(Observer observer);

private:
  mutable std::mutex mu_;
  bool value_;
  std::vector<Observer> observers_;
};

class VLMediaDeviceModel {
public:
  // `device` names the system device behind the entry; none for cameras known by name only.
  VLMediaDeviceModel(std::string title, bool selected, std::optional<std::string> device);

  const std::string& title() const { return title_; }
  ObservableBool& selected() { return *selected_; }
  const ObservableBool& selected() const { return *selected_; }
  const std::optional<std::string>& device() const { return device_; }
  std::string description() const { return title_; }

private:
  std::string title_;
  std::shared_ptr<ObservableBool> selected_;
  std::optional<std::string> device_;
};
