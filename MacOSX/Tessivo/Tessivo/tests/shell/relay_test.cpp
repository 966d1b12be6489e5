// Current-value relays, weak subscribers, subscription bags, and the device model's observable
// selection ended by a bag when its row is reused.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Helpers/Relay.h"
#include "VirtualCamera/VLMediaDeviceModel.h"

namespace {

TEST(Relay, ReplaysTheCurrentValueAndPublishesEveryValueEqualOnesIncluded) {
  tessivo::Relay<int> relay(1);
  tessivo::SubscriptionBag bag;
  std::vector<int> seen;
  bag.add(relay.subscribe([&](const int& v) { seen.push_back(v); }));
  relay.accept(2);
  relay.accept(2);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(relay.value(), 2);

  std::vector<int> late;
  bag.add(relay.subscribe([&](const int& v) { late.push_back(v); }));
  EXPECT_EQ(late, (std::vector<int>{2}));
}

TEST(Relay, ABagEndsItsSubscriptionsWhenFreed) {
  tessivo::Relay<std::string> relay("a");
  std::vector<std::string> seen;
  {
    tessivo::SubscriptionBag bag;
    bag.add(relay.subscribe([&](const std::string& v) { seen.push_back(v); }));
    relay.accept("b");
  }
  relay.accept("c");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  // Disposing twice, or after the relay is gone, is harmless.
  auto other = std::make_unique<tessivo::Relay<int>>(0);
  tessivo::Subscription s = other->subscribe([](const int&) {});
  other.reset();
  s.dispose();
  s.dispose();
}

struct Viewer {
  std::vector<int> seen;
};

TEST(Relay, AFreedOwnerIsNoLongerCalled) {
  tessivo::Relay<int> relay(7);
  tessivo::SubscriptionBag bag;
  auto viewer = std::make_shared<Viewer>();
  bag.add(relay.subscribe<Viewer>(viewer, [](Viewer& v, const int& value) { v.seen.push_back(value); }));
  relay.accept(8);
  std::weak_ptr<Viewer> weak = viewer;
  const std::vector<int> before = viewer->seen;
  viewer.reset();
  EXPECT_TRUE(weak.expired());  // the relay does not keep it alive
  relay.accept(9);
  EXPECT_EQ(before, (std::vector<int>{7, 8}));
}

TEST(VLMediaDeviceModel, AReusedRowEndsThePreviousEntrysObservation) {
  VLMediaDeviceModel first("Cam A", false, std::nullopt);
  VLMediaDeviceModel second("Cam B", false, std::nullopt);
  std::vector<std::string> shown;
  auto row = std::make_unique<tessivo::SubscriptionBag>();
  row->add(first.selected().observe([&](bool v) { shown.push_back(std::string("A") + (v ? "1" : "0")); }));
  first.selected().set(true);
  // The row now shows the second entry: a fresh bag ends the first observation.
  row = std::make_unique<tessivo::SubscriptionBag>();
  row->add(second.selected().observe([&](bool v) { shown.push_back(std::string("B") + (v ? "1" : "0")); }));
  first.selected().set(false);
  second.selected().set(true);
  EXPECT_EQ(shown, (std::vector<std::string>{"A1", "B1"}));
}

}  // namespace
