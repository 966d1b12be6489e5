// Mixes the front frames of several audio streams into one output list (16-bit samples).
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "QDWaveFormat.h"
#include "audioFrame.h"

// Not locked: the owner serialises calls.
class CAudioMixer {
public:
  using FrameList = std::list<std::shared_ptr<audioFrame>>;

  int AddStream();
  bool DeleteStream(int index);
  bool DeleteAllStreams();
  bool SetFormat(const SpWaveFormat& format);
  // Takes ownership of `frame` when the index is valid (false otherwise; the frame stays the
  // caller's) and mixes what the stream fronts hold.
  bool Write(int index, audioFrame* frame);
  // Moves every ready frame, in order, to the end of `out`.
  void ReadOutput(FrameList& out);
  bool Flush(int index);
  bool FlushAll();
  bool mixData();
  bool WriteSilence(int index, int length);

private:
  void mixDataUnaligned();

  std::vector<FrameList> streams_;
  SpWaveFormat format_;
  FrameList output_;
};
