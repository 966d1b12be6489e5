// Picker entries and their observable selection.
#include "VirtualCamera/VLMediaDeviceModel.h"

bool ObservableBool::value() const {
  std::lock_guard lk(state_->mu);
  return state_->value;
}

// Observers run on the calling thread, after the new value is stored.
void ObservableBool::set(bool value) {
  std::vector<std::pair<std::uint64_t, Observer>> observers;
  {
    std::lock_guard lk(state_->mu);
    // Setting the value already held notifies nobody, which also ends a cycle of observers setting
    // each other.
    if (state_->value == value) return;
    state_->value = value;
    // Calling from a copy, with the lock released, lets an observer use this object again without
    // deadlock; one disposed after the copy may still get this call.
    observers = state_->observers;
  }
  for (const auto& o : observers) o.second(value);
}

tessivo::Subscription ObservableBool::observe(Observer observer) {
  std::uint64_t id = 0;
  {
    std::lock_guard lk(state_->mu);
    id = state_->nextId++;
    state_->observers.emplace_back(id, std::move(observer));
  }
  // The weak reference lets a handle outlive the Boolean: disposing it then does nothing.
  return tessivo::Subscription([weak = std::weak_ptr<State>(state_), id] {
    if (auto state = weak.lock()) {
      std::lock_guard lk(state->mu);
      std::erase_if(state->observers, [id](const auto& o) { return o.first == id; });
    }
  });
}

VLMediaDeviceModel::VLMediaDeviceModel(std::string title, bool selected, std::optional<std::string> device)
    : title_(std::move(title)), selected_(std::make_shared<ObservableBool>(selected)), device_(std::move(device)) {}
