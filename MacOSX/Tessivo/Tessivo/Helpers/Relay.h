// A current-value relay: holds one value, hands it to each new subscriber at once and publishes
// every accepted value, an equal one included, to all subscribers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "Helpers/Subscription.h"

namespace tessivo {

template <typename T>
class Relay {
public:
  using Callback = std::function<void(const T&)>;

  explicit Relay(T initial) : state_(std::make_shared<State>(std::move(initial))) {}
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  T value() const {
    std::lock_guard lk(state_->mu);
    return state_->value;
  }

  void accept(T value) {
    std::map<std::uint64_t, Callback> subscribers;
    {
      std::lock_guard lk(state_->mu);
      state_->value = value;
      subscribers = state_->subscribers;
    }
    for (const auto& [id, callback] : subscribers) callback(value);
  }

  // `callback` gets the current value now and every later one, until the subscription ends.
  [[nodiscard]] Subscription subscribe(Callback callback) {
    std::uint64_t id = 0;
    std::optional<T> current;
    {
      std::lock_guard lk(state_->mu);
      id = state_->nextId++;
      state_->subscribers.emplace(id, callback);
      current.emplace(state_->value);
    }
    callback(*current);
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::lock_guard lk(state->mu);
        state->subscribers.erase(id);
      }
    });
  }

  // The owner is held weakly: once it is freed the callback is no longer called.
  template <typename Owner>
  [[nodiscard]] Subscription subscribe(const std::shared_ptr<Owner>& owner, std::function<void(Owner&, const T&)> callback) {
    return subscribe([weak = std::weak_ptr<Owner>(owner), callback = std::move(callback)](const T& v) {
      if (auto o = weak.lock()) callback(*o, v);
    });
  }

private:
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    std::mutex mu;
    T value;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, Callback> subscribers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tessivo
