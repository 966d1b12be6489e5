// The control block of the scripted test camera plug-in: what it opens as, what update answers, what it saw.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct ScriptedCamControl {
  std::mutex mutex;
  // Opening.
  bool openFails = false;  // openCamera answers null
  bool enabled = true;
  int colorWidth = 64;
  int colorHeight = 48;
  int depthWidth = -1;
  int depthHeight = -1;
  int family = -1;  // -1: the plug-in's own (7 colour, 0 depth)
  std::string hardwareVersion = "UNKNOWN";
  std::wstring name = L"Scripted Camera";
  bool mirrorAnswer = true;
  bool connected = true;
  // update: results given front first; once empty every call answers afterScript (0: a picture).
  std::deque<int> script;
  int afterScript = 0;
  // A picture of colorWidth x colorHeight x 3 bytes delivered as it is; when empty, each picture is
  // filled with the low byte of the delivery count.
  std::vector<unsigned char> picture;
  // Seen.
  int opened = 0;
  int destroyed = 0;
  int updates = 0;
  int delivered = 0;
  std::string recordingPath, calibrationPath;
  int index = -1, width = -1, height = -1;
  bool vertical = false;
  std::wstring openedName;
  std::vector<std::pair<int, int>> setProps;  // (property, value)
  bool lastMirror = false;

  void Reset() {
    std::lock_guard lock(mutex);
    openFails = false;
    enabled = true;
    colorWidth = 64;
    colorHeight = 48;
    depthWidth = depthHeight = -1;
    family = -1;
    hardwareVersion = "UNKNOWN";
    name = L"Scripted Camera";
    mirrorAnswer = true;
    connected = true;
    script.clear();
    afterScript = 0;
    picture.clear();
    opened = destroyed = updates = delivered = 0;
    recordingPath.clear();
    calibrationPath.clear();
    index = width = height = -1;
    vertical = false;
    openedName.clear();
    setProps.clear();
    lastMirror = false;
  }
};

using ScriptedCamControlFunc = ScriptedCamControl* (*)();
