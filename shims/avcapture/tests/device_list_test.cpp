// The V4L2 device list over a fixture sysfs tree: capture nodes only, in node order, with names,
// USB ids and unique ids; the real probe refuses what is not a character device. The video nodes
// this user may not open.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "avcapture/device_access.h"
#include "avcapture/device_root.h"
#include "avcapture/v4l2_device.h"
#include "avcapture/v4l2_provider.h"
#include "sysfs_fixture.h"

using testing_fixture::SysfsTree;

TEST(V4l2DeviceList, CaptureNodesInNodeOrderWithNamesAndIds) {
  SysfsTree t;
  t.addUsbCamera(10, "HD Pro Webcam C920", "1-3", "046d", "082d");
  // The same camera's metadata node cannot capture video and is not listed.
  t.addVideoNode(11, "HD Pro Webcam C920", t.hub() / "1-3" / "1-3:1.0", false, 1);
  t.addUsbCamera(2, "Integrated Camera: Integrated C", "1-6", "04F2", "B6Dd");
  // A capture node that is not on USB (a capture card on PCI).
  t.addVideoNode(4, "Capture Card", t.sys() / "devices" / "pci0000:00" / "0000:03:00.0", true);

  avc::V4l2Provider p(t.deviceRoot());
  std::vector<avc::DeviceInfo> list;
  ASSERT_TRUE(p.list(list));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Integrated Camera: Integrated C");
  EXPECT_TRUE(list[0].hasUsbIds);
  EXPECT_EQ(list[0].vendorId, 0x04f2);
  EXPECT_EQ(list[0].productId, 0xb6dd);
  EXPECT_EQ(list[0].node, (t.dev() / "video2").string());
  EXPECT_EQ(list[1].name, "Capture Card");
  EXPECT_FALSE(list[1].hasUsbIds);
  EXPECT_EQ(list[2].name, "HD Pro Webcam C920");
  EXPECT_EQ(list[2].vendorId, 0x046d);
  EXPECT_EQ(list[2].productId, 0x082d);
  EXPECT_NE(list[0].uniqueId, list[2].uniqueId);
  EXPECT_NE(list[2].uniqueId.find("1-3:1.0"), std::string::npos);

  // The unique id follows the port, not the node number.
  SysfsTree t2;
  t2.addUsbCamera(0, "HD Pro Webcam C920", "1-3", "046d", "082d");
  std::vector<avc::DeviceInfo> again;
  ASSERT_TRUE(avc::V4l2Provider(t2.deviceRoot()).list(again));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].uniqueId, list[2].uniqueId);
}

TEST(V4l2DeviceList, OddEntriesAndNames) {
  SysfsTree t;
  // Entries that are not video nodes, and a node whose /dev file is missing.
  SysfsTree::write(t.sys() / "class" / "video4linux" / "v4l-subdev0" / "name", "sensor\n");
  SysfsTree::write(t.sys() / "class" / "video4linux" / "videoX" / "name", "bogus\n");
  t.addVideoNode(3, "ghost", t.sys() / "devices" / "platform" / "ghost", true);
  std::filesystem::remove(t.dev() / "video3");
  // A name far longer than any driver gives, and a bad id file above it.
  std::filesystem::path d = t.hub() / "1-9";
  SysfsTree::write(d / "idVendor", "zzzz\n");
  SysfsTree::write(d / "idProduct", "0001\n");
  t.addVideoNode(1, std::string(5000, 'N'), d / "1-9:1.0", true);

  std::vector<avc::DeviceInfo> list;
  ASSERT_TRUE(avc::V4l2Provider(t.deviceRoot()).list(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_LE(list[0].name.size(), 256u);
  EXPECT_FALSE(list[0].hasUsbIds);
}

TEST(V4l2DeviceList, NoVideoClassMeansNoCamerasNotFailure) {
  SysfsTree t;
  std::filesystem::remove_all(t.sys() / "class");
  std::vector<avc::DeviceInfo> list{avc::DeviceInfo{}};
  EXPECT_TRUE(avc::V4l2Provider(t.deviceRoot()).list(list));
  EXPECT_TRUE(list.empty());
}

TEST(V4l2DeviceList, UnreadableClassFolderIsAFailure) {
  SysfsTree t;
  // A file where the folder should be: the list cannot be read, which is not "no cameras".
  std::filesystem::remove_all(t.sys() / "class" / "video4linux");
  SysfsTree::write(t.sys() / "class" / "video4linux", "");
  std::vector<avc::DeviceInfo> list;
  EXPECT_FALSE(avc::V4l2Provider(t.deviceRoot()).list(list));
}

TEST(V4l2DeviceList, CurrentRootIsTheSeam) {
  SysfsTree t;
  t.addUsbCamera(0, "Fixture Cam", "1-1", "1234", "abcd");
  avc::DeviceRoot::SetCurrent(t.deviceRoot());
  std::vector<avc::DeviceInfo> list;
  EXPECT_TRUE(avc::V4l2Provider().list(list));
  avc::DeviceRoot::ResetCurrent();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Fixture Cam");
  EXPECT_EQ(avc::DeviceRoot::Current().sys, "/sys");
  EXPECT_EQ(avc::DeviceRoot::Current().dev, "/dev");
}

TEST(V4l2DeviceList, RealProbeAndOpenRefuseWhatIsNotADevice) {
  SysfsTree t;
  SysfsTree::write(t.dev() / "video0", "not a device");
  EXPECT_FALSE(avc::QueryNodeCapabilities(t.dev() / "video0"));
  EXPECT_FALSE(avc::QueryNodeCapabilities(t.dev() / "missing"));
  EXPECT_EQ(avc::V4l2Device::Open((t.dev() / "video0").string()), nullptr);
  EXPECT_EQ(avc::V4l2Device::Open("/dev/null"), nullptr);  // a character device, but not V4L2
}

// Why nothing is listed: the video nodes this user may not open, in node order; other names and
// what is no device do not count.
TEST(VideoNodeAccess, RefusedNodesInNodeOrder) {
  SysfsTree t;
  for (const char* name : {"video10", "video2", "video0", "videox", "video", "media0"}) SysfsTree::write(t.dev() / name, "");
  const struct {
    const char* name;
    std::set<std::string> refusedNames;
    std::vector<std::string> expected;
  } cases[] = {
      {"all open", {}, {}},
      {"some refused", {"video10", "video2"}, {"video2", "video10"}},
      {"odd names never count", {"videox", "video", "media0"}, {}},
  };
  for (const auto& c : cases) {
    avc::DeviceRoot root = t.deviceRoot();
    root.refused = [&](const std::filesystem::path& node) { return c.refusedNames.count(node.filename().string()) > 0; };
    std::vector<std::string> expected;
    for (const auto& name : c.expected) expected.push_back((t.dev() / name).string());
    EXPECT_EQ(avc::RefusedVideoNodes(root), expected) << c.name;
  }
  avc::DeviceRoot missing = t.deviceRoot();
  missing.dev = t.dev() / "missing";
  EXPECT_TRUE(avc::RefusedVideoNodes(missing).empty());
}

TEST(VideoNodeAccess, TheRealCheckRefusesOnlyDevicesThatCannotBeOpened) {
  SysfsTree t;
  SysfsTree::write(t.dev() / "video0", "");
  ::chmod((t.dev() / "video0").c_str(), 0);
  EXPECT_FALSE(avc::NodeRefused(t.dev() / "video0"));  // not a device, whatever its mode
  EXPECT_FALSE(avc::NodeRefused(t.dev() / "video9"));  // not there
  EXPECT_FALSE(avc::NodeRefused("/dev/null"));         // a device everyone may open
  std::filesystem::create_symlink("/dev/null", t.dev() / "video1");
  EXPECT_TRUE(avc::RefusedVideoNodes(avc::DeviceRoot{t.sys(), t.dev(), {}, {}}).empty());
}

// A device only its owner may open, looked at by another user (a child process that gives up
// root): refused. Needs root, and a system that lets it make device nodes.
TEST(VideoNodeAccess, TheRealCheckRefusesADeviceOfAnotherUser) {
  SysfsTree t;
  const auto node = t.dev() / "video3";
  if (::geteuid() != 0 || ::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  EXPECT_FALSE(avc::NodeRefused(node));  // its owner may
  // The other user may reach the node, only not open it.
  ::chmod(t.dev().parent_path().c_str(), 0755);
  ::chmod(t.dev().c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const bool refused = avc::NodeRefused(node) &&
                         avc::RefusedVideoNodes(avc::DeviceRoot{t.sys(), t.dev(), {}, {}}) ==
                             std::vector<std::string>{node.string()};
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: could not change user";
}
