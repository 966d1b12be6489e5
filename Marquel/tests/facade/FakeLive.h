// Stands in for the encoder and sender the switch's "live" output would be.
#pragma once

#include "VideoSwitchOutputBase.h"

class FakeLive : public CVideoSwitchOutputBase {
public:
  using CVideoSwitchOutputBase::CVideoSwitchOutputBase;
  void writeFrame(QdRenderFrame*) override {}
  bool init() override { return true; }
  bool cleanup() override { return true; }
};
