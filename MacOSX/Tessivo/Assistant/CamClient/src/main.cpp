// tessivo-cam-client: a listener of the virtual camera that hands its frames to a sink.
#include "CamClientMain.h"

int main(int argc, char** argv) {
  return Zorvid::runCamClient(argc, argv, [](const std::string& path, std::string* why) {
    return Zorvid::openV4l2Loopback(path, "Tessivo", why);
  });
}
