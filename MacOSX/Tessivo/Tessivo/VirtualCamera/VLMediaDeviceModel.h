// One entry of the camera and microphone pickers: title, whether it is chosen, and the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Helpers/Subscription.h"

// A Boolean that tells its observers when it changes.
class ObservableBool {
public:
  using Observer = std::function<void(bool)>;
  explicit ObservableBool(bool value) : state_(std::make_shared<State>(value)) {}
  bool value() const;
  void set(bool value);
  // The observation lasts until the returned handle is disposed (or its bag freed): a reused row
  // ends its previous entry's observation that way.
  tessivo::Subscription observe(Observer observer);

private:
  struct State {
    explicit State(bool v) : value(v) {}
    std::mutex mu;
    bool value;
    std::uint64_t nextId = 0;
    std::vector<std::pair<std::uint64_t, Observer>> observers;
  };
  std::shared_ptr<State> state_;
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
