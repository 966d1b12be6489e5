// The lines for a missing camera: the video nodes this user may not open (character devices only,
// in number order) and the "video" group advice they bring.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "avcapture/camera_access.h"
#include "sysfs_fixture.h"

namespace fs = std::filesystem;
using testing_fixture::SysfsTree;

namespace {

// A /dev of character nodes (links to /dev/null) and decoys; `closed` the names this user may not open.
avc::DeviceRoot DevWith(const SysfsTree& t, const std::set<std::string>& closed) {
  for (const char* name : {"video10", "video2", "video0", "video1x", "videos", "vbi0"})
    fs::create_symlink("/dev/null", t.dev() / name);
  SysfsTree::write(t.dev() / "video3", "");  // a regular file is no video node
  avc::DeviceRoot root = t.deviceRoot();
  // As the real check: only a character device can be refused.
  root.refused = [closed](const fs::path& node) {
    return closed.count(node.filename().string()) > 0 && fs::is_character_file(node);
  };
  return root;
}

}  // namespace

TEST(CameraAccess, NodesThisUserMayNotOpenAndWhatIsSaid) {
  const struct {
    std::set<std::string> closed;
    std::vector<std::string> unopenable;
    std::string noCamera;
  } cases[] = {
      {{}, {}, "No camera found"},
      {{"video3", "vbi0", "videos"}, {}, "No camera found"},
      {{"video10"},
       {"video10"},
       "No camera found: DEV/video10 is there, but this user may not open it: add the user to the \"video\" group "
       "(sudo adduser $USER video) and log in again"},
      {{"video10", "video2", "video0"},
       {"video0", "video2", "video10"},
       "No camera found: DEV/video0, DEV/video2 and DEV/video10 are there, but this user may not open them: add the "
       "user to the \"video\" group (sudo adduser $USER video) and log in again"},
  };
  for (const auto& c : cases) {
    SysfsTree t;
    const auto nodes = avc::UnopenableVideoNodes(DevWith(t, c.closed));
    std::vector<std::string> names;
    for (const auto& n : nodes) {
      EXPECT_EQ(n.parent_path(), t.dev());
      names.push_back(n.filename().string());
    }
    EXPECT_EQ(names, c.unopenable);
    std::string expected = c.noCamera;
    for (size_t at; (at = expected.find("DEV")) != std::string::npos;) expected.replace(at, 3, t.dev().string());
    EXPECT_EQ(avc::NoCameraFoundText(nodes), expected);
  }
}

TEST(CameraAccess, UnknownCameraNamesTheCamerasThereAndEscapesTheName) {
  const std::vector<fs::path> closed = {"/dev/video4"};
  const std::string advice =
      "/dev/video4 is there, but this user may not open it: add the user to the \"video\" group (sudo adduser $USER "
      "video) and log in again";
  EXPECT_EQ(avc::UnknownCameraText("Integrated Camera", {}, {}),
            "no camera named \"Integrated Camera\": this machine has no camera");
  EXPECT_EQ(avc::UnknownCameraText("Integrated Camera", {}, closed),
            "no camera named \"Integrated Camera\": this machine has no camera; " + advice);
  EXPECT_EQ(avc::UnknownCameraText("Cam\x1b[2J\n", {"HD Pro Webcam C920", "Line\rBreak"}, {}),
            "no camera named \"Cam\\x1b[2J\\x0a\"; cameras on this machine:\n  HD Pro Webcam C920\n  Line\\x0dBreak");
  EXPECT_EQ(avc::UnknownCameraText("X", {"HD Pro Webcam C920"}, closed),
            "no camera named \"X\"; cameras on this machine:\n  HD Pro Webcam C920\n" + advice);
  // Without a /dev to read, nothing is claimed.
  avc::DeviceRoot nowhere;
  nowhere.dev = "/nonexistent-dev";
  EXPECT_TRUE(avc::UnopenableVideoNodes(nowhere).empty());
}
