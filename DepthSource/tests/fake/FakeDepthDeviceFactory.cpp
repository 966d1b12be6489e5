// The test build of the plug-in runs on the fake that the test installed.
#include "FakeOpenNi.h"

std::unique_ptr<DepthDevice> CreateDepthDevice() {
  std::shared_ptr<FakeOpenNi> fake = FakeOpenNi::Installed();
  if (!fake) return nullptr;
  return std::make_unique<FakeDepthDevice>(std::move(fake));
}
