// Picker entries and their observable selection.
#include "VirtualCamera/VLMediaDeviceModel.h"

bool ObservableBool::value() const {
  std::lock_guard lk(mu_);
  return value_;
}

void ObservableBool::set(bool value) {
  std::vector<Observer> observers;
  {
    std::lock_guard lk(mu_);
    if (value_ == value) return;
    value_ = value;
    observers = observers_;
  }
  for (const auto& o : observers) o(value);
}

void ObservableBool::observe(Observer observer) {
  std::lock_guard lk(mu_);
  observers_.push_back(std::move(observer));
}

VLMediaDeviceModel::VLMediaDeviceModel(std::string title, bool selected, std::optional<std::string> device)
    : title_(std::move(title)), selected_(std::make_shared<ObservableBool>(selected)), device_(std::move(device)) {}
