// What the live muxer needs of the video encoder: a key-frame request.
#pragma once

class IAVCCodec {
public:
  // Asks for the next encoded frame to be a key frame; the result is advisory.
  virtual bool RequestKeyFrame() = 0;

protected:
  ~IAVCCodec() = default;
};
