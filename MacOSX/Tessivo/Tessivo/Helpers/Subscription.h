// Ending observations: a subscription ends when disposed or when the bag holding it is freed, so
// a view (or a reused row) ends everything it observes by dropping or replacing its bag.
#pragma once

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tessivo {

class Subscription {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) end_ = std::exchange(other.end_, nullptr);
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // Dropping a handle does not end the observation: a bag or dispose() does.
  ~Subscription() = default;

  void dispose() {
    if (auto end = std::exchange(end_, nullptr)) end();
  }

private:
  std::function<void()> end_;
};

class SubscriptionBag {
public:
  SubscriptionBag() = default;
  SubscriptionBag(const SubscriptionBag&) = delete;
  SubscriptionBag& operator=(const SubscriptionBag&) = delete;
  ~SubscriptionBag() { disposeAll(); }

  void add(Subscription subscription) {
    std::lock_guard lk(mu_);
    held_.push_back(std::move(subscription));
  }
  // Ends every held subscription; the bag can be filled again.
  void disposeAll() {
    std::vector<Subscription> held;
    {
      std::lock_guard lk(mu_);
      held.swap(held_);
    }
    for (auto& s : held) s.dispose();
  }

private:
  std::mutex mu_;
  std::vector<Subscription> held_;
};

}  // namespace tessivo
