// USB ids from sysfs: strict id parsing, the bus scan, and the walk up from an interface.
#include <gtest/gtest.h>

#include "sysfs_fixture.h"
#include "usb/usb_devices.h"

using testing_fixture::SysfsTree;

// The refused rows cover too few and too many digits, a space, no text, letters beyond f and a
// second newline. A wrongly refused id shows up as 0, which no accepted row expects.
TEST(UsbIds, ParseIdText) {
  struct Case {
    const char* text;
    int want;  // -1: refused
  } cases[] = {{"046d\n", 0x046d}, {"8086", 0x8086}, {"0AD3\n", 0x0ad3}, {"46d\n", -1}, {"046d0\n", -1},
               {"04 6d", -1},      {"", -1},         {"zzzz", -1},       {"046d\n\n", -1}};
  for (const auto& c : cases) {
    auto v = usb::ParseIdText(c.text);
    if (c.want < 0)
      EXPECT_FALSE(v) << c.text;
    else
      EXPECT_EQ(v.value_or(0), c.want) << c.text;
  }
}

// The ports are added in descending order, so finding "1-1" first shows that the scan sorts.
TEST(UsbIds, ScanListsDevicesWithBothIds) {
  SysfsTree t;
  t.addUsbDevice("1-2", "8086", "0ad3");
  t.addUsbDevice("1-1", "045e", "02ae");
  SysfsTree::write(t.hub() / "1-4" / "idVendor", "1d27\n");  // no product id
  std::filesystem::create_directory_symlink(t.hub() / "1-4", t.sys() / "bus" / "usb" / "devices" / "1-4");
  std::vector<usb::Device> found;
  ASSERT_TRUE(usb::ScanDevices(t.sys(), found));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].sysName, "1-1");
  EXPECT_EQ(found[0].ids.vendorId, 0x045e);
  EXPECT_EQ(found[1].ids.productId, 0x0ad3);
}

TEST(UsbIds, NoBusIsEmptyButAnUnreadableBusFails) {
  SysfsTree t;
  std::filesystem::remove_all(t.sys() / "bus");
  // The list starts with one entry, so finding it empty shows that the scan clears old results.
  std::vector<usb::Device> found{usb::Device{}};
  EXPECT_TRUE(usb::ScanDevices(t.sys(), found));
  EXPECT_TRUE(found.empty());
  // A plain file now stands where the folder should be, so opening it fails with an error other
  // than "no such file".
  SysfsTree::write(t.sys() / "bus" / "usb" / "devices", "");
  EXPECT_FALSE(usb::ScanDevices(t.sys(), found));
}

TEST(UsbIds, WalkUpStaysInsideTheRoot) {
  SysfsTree t;
  auto dev = t.addUsbDevice("1-3", "046d", "082d");
  // Nothing below the device folder exists, yet the walk climbs video0, video4linux and 1-3:1.0
  // and finds the ids at the fourth folder, 1-3.
  auto ids = usb::FindDeviceIdsAbove(t.sys(), dev / "1-3:1.0" / "video4linux" / "video0");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->vendorId, 0x046d);
  // Ids above the root are not looked at.
  SysfsTree::write(t.sys().parent_path() / "idVendor", "1111\n");
  SysfsTree::write(t.sys().parent_path() / "idProduct", "2222\n");
  // This walk starts inside and ends on reaching the root; the next one starts outside, so its
  // loop never runs.
  EXPECT_FALSE(usb::FindDeviceIdsAbove(t.sys(), t.sys() / "devices" / "platform" / "x"));
  EXPECT_FALSE(usb::FindDeviceIdsAbove(t.sys(), t.sys().parent_path()));
}
