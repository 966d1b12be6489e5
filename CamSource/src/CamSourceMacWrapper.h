// Owns and drives the colour-camera plug-in's capture object.
#pragma once

#include <memory>
#include <string>

#include "LatestPicture.h"

class CamSourceMacImpl;

class CamSourceMacWrapper {
public:
  CamSourceMacWrapper();
  ~CamSourceMacWrapper();
  CamSourceMacWrapper(const CamSourceMacWrapper&) = delete;
  CamSourceMacWrapper& operator=(const CamSourceMacWrapper&) = delete;

  // Makes a new capture object for the named camera (empty: the first). True when the camera
  // could NOT be opened, false on success.
  bool openCamera(const std::wstring& name, int height);
  // True when the capture runs.
  bool start();
  void stop();
  // The latest picture; false, with no success, while there is none or no capture object.
  bool getFrame(PictureSnapshot& out);
  // The camera's name, or "MacCamera" when it has none, cut to length - 1 characters; 0, or -1
  // for a null buffer or a length below 1.
  int getName(wchar_t* buffer, int length);
  // Mirroring asked of the capture object's repack, also of one made by a later opening.
  void setMirror(bool mirror);
  // The size the capture delivers (0 before an opening).
  int width() const;
  int height() const;

private:
  std::unique_ptr<CamSourceMacImpl> impl_;
  bool mirror_ = false;
};
