// Camera discovery over fixture sysfs trees: renaming, types, indices, order, failures of one source.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "avcapture/device_provider.h"
#include "avcapture/device_root.h"
#include "cameras/CameraDiscovery.h"
#include "cameras/CameraNameTable.h"
#include "sysfs_fixture.h"
#include "vmo_api.h"

using testing_fixture::SysfsTree;

namespace {

// Each test fills its own sysfs tree and lists cameras through the C interface. Results are
// checked in two places: the returned names, and the type and index that CameraNameTable holds for
// each name. The table is shared by the whole process and is replaced by each listing, so entry()
// speaks of the latest one.
class CameraDiscovery : public ::testing::Test {
protected:
  void SetUp() override {
    // No provider is set, so that discovery works from the tree installed on the next line.
    avc::SetProvider(nullptr);
    avc::DeviceRoot::SetCurrent(tree.deviceRoot());
  }
  // Runs before the fixture's members are destroyed, so the current root never refers to a tree
  // that is gone.
  void TearDown() override { avc::DeviceRoot::ResetCurrent(); }

  // Pass false when one source is expected to fail: the call then reports false but still returns
  // the names it could find.
  std::vector<std::wstring> enumerate(bool expectComplete = true) {
    int32_t count = -1;
    wchar_t** names = nullptr;
    bool ok = vmo_api_enumerate_cameras(&count, &names);
    EXPECT_EQ(ok, expectComplete);
    std::vector<std::wstring> out;
    // Copied, so the result doesn't depend on how long the interface keeps its array. If the call
    // left count at -1, the loop would not run.
    for (int32_t i = 0; i < count; ++i) out.emplace_back(names[i]);
    return out;
  }
  // A missing name fails the test and yields {-1, -1}, so the caller's own checks fail too instead
  // of reading an empty optional.
  static vmo::CameraNameEntry entry(const std::wstring& name) {
    auto e = vmo::CameraNameTable::Lookup(name);
    EXPECT_TRUE(e) << std::string(name.begin(), name.end());
    return e.value_or(vmo::CameraNameEntry{-1, -1});
  }

  SysfsTree tree;
  int port = 1;
  // Gives "1-1", "1-2" and so on, so that no two USB devices of a test share a port.
  std::string nextPort() { return "1-" + std::to_string(port++); }
  void usbOnly(const std::string& vid, const std::string& pid) { tree.addUsbDevice(nextPort(), vid, pid); }
  // The device sits under platform, not under a USB port, so a capture node does not bring a USB
  // record with it.
  void capture(int node, const std::string& name) {
    tree.addVideoNode(node, name, tree.sys() / "devices" / "platform" / ("cam" + std::to_string(node)), true);
  }
};

}  // namespace

// The USB record alone names the camera. Its depth and RGB streams are dropped, or one device
// would appear three times.
TEST_F(CameraDiscovery, RealSenseFoundOnUsbHidesItsStreams) {
  usbOnly("8086", "0ad3");
  capture(0, "Intel(R) RealSense(TM) Depth Camera 415 Depth");
  capture(1, "Intel(R) RealSense(TM) Depth Camera 415 RGB");
  EXPECT_EQ(enumerate(), std::vector<std::wstring>{L"Intel RealSense 415"});
  auto e = entry(L"Intel RealSense 415");
  EXPECT_EQ(e.type, 21);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(vmo::CameraNameTable::Size(), 1u);
}

// Without a USB record the depth stream stands for the camera and takes the short name, while the
// RGB stream is still hidden.
TEST_F(CameraDiscovery, RealSenseDepthStreamWithoutUsbRecordIsRenamed) {
  capture(0, "Intel(R) RealSense(TM) Depth Camera 430 Depth");
  capture(1, "Intel(R) RealSense(TM) Depth Camera 430 RGB");
  EXPECT_EQ(enumerate(), std::vector<std::wstring>{L"Intel RealSense 430"});
  EXPECT_EQ(entry(L"Intel RealSense 430").type, 21);
  EXPECT_EQ(entry(L"Intel RealSense 430").index, 0);
}

// The index counts from 1 for type 18: the second capture device has position 1 and index 2.
TEST_F(CameraDiscovery, PlainWebcamGetsTypeEighteenAndItsPositionPlusOne) {
  capture(0, "Integrated Camera");
  capture(1, "USB2.0 HD UVC WebCam");
  auto names = enumerate();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(entry(L"USB2.0 HD UVC WebCam").type, 18);
  EXPECT_EQ(entry(L"USB2.0 HD UVC WebCam").index, 2);
  EXPECT_EQ(entry(L"Integrated Camera").index, 1);
}

TEST_F(CameraDiscovery, OrderByRankThenScanOrder) {
  capture(0, "Integrated Camera");
  usbOnly("045e", "02ae");  // Kinect: rank 5
  capture(2, "Logitech C922 Pro Stream Webcam");
  usbOnly("8086", "0aa5");  // SR300: rank 1
  capture(5, "HD Webcam B");
  capture(7, "Intel(R) RealSense(TM) 435 Depth");
  auto names = enumerate();
  // Logitech precedes the integrated camera although it was scanned later, so rank decides. The
  // two plain webcams share a rank and keep their scan order.
  const std::vector<std::wstring> want = {L"Intel RealSense 435", L"Intel RealSense SR300",
                                          L"Logitech C922 Pro Stream Webcam", L"Integrated Camera",
                                          L"HD Webcam B", L"Microsoft Kinect"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(entry(L"Microsoft Kinect").type, 2);
  EXPECT_EQ(entry(L"Microsoft Kinect").index, 0);
  EXPECT_EQ(entry(L"Intel RealSense SR300").type, 6);
  EXPECT_EQ(entry(L"Logitech C922 Pro Stream Webcam").type, 0);
  EXPECT_EQ(entry(L"Logitech C922 Pro Stream Webcam").index, 1);  // its capture position
  // Third in the capture list, so position 2 plus one. The node number 5 plays no part.
  EXPECT_EQ(entry(L"HD Webcam B").index, 3);
  EXPECT_EQ(entry(L"Intel RealSense 435").index, 0);
}

// Both streams reduce to the same name. The list keeps both, while the table, looked up by name,
// has room for one entry.
TEST_F(CameraDiscovery, TwoStreamsOfOneModelWithoutUsbRecord) {
  capture(0, "Intel(R) RealSense(TM) 435 Depth");
  capture(1, "Intel RealSense 435 depth");
  auto names = enumerate();
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Intel RealSense 435", L"Intel RealSense 435"}));
  EXPECT_EQ(vmo::CameraNameTable::Size(), 1u);
}

// Refusal has to come before any work: neither the outputs, the earlier array nor the table may
// change. Cam Two is added in between so that a listing made by mistake would show in the table.
TEST_F(CameraDiscovery, NullArgumentsAreRefusedAndChangeNothing) {
  capture(0, "Cam One");
  int32_t count = 0;
  wchar_t** names = nullptr;
  ASSERT_TRUE(vmo_api_enumerate_cameras(&count, &names));
  ASSERT_EQ(count, 1);
  wchar_t** before = names;
  capture(1, "Cam Two");
  EXPECT_FALSE(vmo_api_enumerate_cameras(&count, nullptr));
  EXPECT_FALSE(vmo_api_enumerate_cameras(nullptr, &names));
  EXPECT_FALSE(vmo_api_enumerate_cameras(nullptr, nullptr));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(names, before);
  EXPECT_STREQ(names[0], L"Cam One");  // the earlier array is still valid
  EXPECT_TRUE(vmo::CameraNameTable::Lookup(L"Cam One"));
  EXPECT_FALSE(vmo::CameraNameTable::Lookup(L"Cam Two"));
}

// This call returns false yet still clears its outputs and the table. The first listing puts an
// entry there, so that the final size of 0 means something.
TEST_F(CameraDiscovery, ColourOnlyListingEmptiesTheTable) {
  capture(0, "Cam One");
  enumerate();
  int32_t count = 5;
  // Any non-null value will do, since it is only compared and never followed; it shows that the
  // call overwrites it.
  wchar_t** names = reinterpret_cast<wchar_t**>(this);
  EXPECT_FALSE(vmo_api_enumerate_color_cameras(&count, &names));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(vmo::CameraNameTable::Size(), 0u);
  EXPECT_FALSE(vmo_api_enumerate_color_cameras(nullptr, nullptr));
}

TEST_F(CameraDiscovery, UnreadableUsbBusStillListsCaptureDevicesButIsNotSuccess) {
  capture(0, "Integrated Camera");
  std::filesystem::remove_all(tree.sys() / "bus" / "usb" / "devices");
  // An empty file in place of the directory makes the path exist but impossible to list, which is
  // a failure and not an empty bus.
  SysfsTree::write(tree.sys() / "bus" / "usb" / "devices", "");
  auto names = enumerate(false);
  EXPECT_EQ(names, std::vector<std::wstring>{L"Integrated Camera"});
  EXPECT_EQ(entry(L"Integrated Camera").index, 1);
}

// The mirror case: the capture list fails, and the camera known from its USB ids is still
// returned.
TEST_F(CameraDiscovery, UnreadableCaptureListStillListsUsbCamerasButIsNotSuccess) {
  usbOnly("1d27", "0609");
  std::filesystem::remove_all(tree.sys() / "class" / "video4linux");
  SysfsTree::write(tree.sys() / "class" / "video4linux", "");
  EXPECT_EQ(enumerate(false), std::vector<std::wstring>{L"PrimeSense Carmine"});
}

TEST_F(CameraDiscovery, OutsideNamesAreDecodedAndBounded) {
  capture(0, "Cam\xC3\xA9ra \xE6\x91\x84\xE5\x83\x8F");  // UTF-8, not cut to 8 bits
  // 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte but meets a space. Each becomes
  // one U+FFFD, and the text after them survives.
  capture(1, "Broken \xFF\xC3 name");
  // A long name ending like a RealSense depth stream: bounded before the pattern sees it.
  capture(2, "RealSense 415 " + std::string(5000, 'x') + " depth");
  capture(3, "Last Camera");
  auto names = enumerate();
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], L"Cam\u00e9ra \u6444\u50cf");
  EXPECT_EQ(names[1], L"Broken \uFFFD\uFFFD name");
  EXPECT_EQ(names[2].size(), vmo::kMaxCameraNameChars);
  // The full name has 14 + 5000 + 6 = 5020 characters. Cutting it removes the ending " depth", so
  // it no longer looks like a depth stream and counts as a plain webcam.
  EXPECT_EQ(entry(names[2]).type, 18);
  EXPECT_EQ(names[3], L"Last Camera");  // nothing after a bad name is lost
  EXPECT_EQ(entry(L"Last Camera").index, 4);
}

// True with a count of 0 means that both sources were read and held nothing, unlike the false of a
// source that failed.
TEST_F(CameraDiscovery, NoCamerasIsAnEmptyCompleteList) {
  int32_t count = -1;
  wchar_t** names = nullptr;
  EXPECT_TRUE(vmo_api_enumerate_cameras(&count, &names));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vmo::CameraNameTable::Size(), 0u);
}
