// Packetizer interface the live muxer writes encoded media through.
#pragma once

#include <cstdint>
#include <memory>

#include "simpleBuff.h"

// 0 key frame; every other value is a predicted frame.
enum EncodedFrameType : int32_t { kEncodedKeyFrame = 0, kEncodedInterFrame = 1 };

class MediaFormatterInterface {
public:
  virtual void addVideoStream(int codecId) = 0;
  // The parameters are non-const references, so an implementation can hand back different values
  // from those passed in.
  virtual bool addAudioStream(int& soundFormat, int& soundRate, int& soundSize, int& soundType) = 0;
  // Shared pointers let an implementation keep both buffers after the call returns.
  virtual bool setVideoParams(int width, int height, std::shared_ptr<simpleBuff> sps,
                              std::shared_ptr<simpleBuff> pps) = 0;
  virtual bool setAudioSpecificParams(unsigned char* data, int length) = 0;
  virtual bool writeAudio(const unsigned char* data, int length, int64_t timeStamp) = 0;
  // Unlike the audio data, these bytes are not const, so an implementation may alter them in
  // place.
  virtual bool writeVideo(unsigned char* data, int length, EncodedFrameType type, int64_t timeStamp) = 0;
  virtual void writeFooter() = 0;
  virtual void reset() = 0;
  virtual void setStreamingMode(bool streaming) = 0;
  virtual bool hasAudio() = 0;
  virtual bool hasVideo() = 0;
  // Public and virtual, so an implementation can be deleted through this type.
  virtual ~MediaFormatterInterface() = default;
};
