// The video switch as the engine's parts see it. Slot order is part of the interface.
#pragma once

#include <string>

#include "MarquelTypes.h"
#include "QDWaveFormat.h"

// Abstract view of the video switch through which other parts query frame and audio formats,
// manage microphone sinks, report broadcast errors, read live-stream settings and run or stop it,
// without depending on the concrete class. The sink, input and output types appear only as
// pointers, so forward declarations are enough.
class IAudioCapture;
class CVideoSwitchInputBase;
class CVideoSwitchOutputBase;

class IVideoSwitch {
public:
  virtual int getFrameWidth() = 0;
  virtual int getFrameHeight() = 0;
  virtual int getFrameDepth() = 0;
  virtual qdrational getFrameRate() = 0;
  virtual int getAudioNumberChannels() = 0;
  virtual bool SetOutputFormat(SpWaveFormat format) = 0;
  virtual SpWaveFormat GetOutputFormat() = 0;
  virtual bool IsBroadcasting() = 0;
  virtual unsigned GetMicrophoneCount() = 0;
  virtual void AddMicSink(IAudioCapture* sink) = 0;
  virtual void RemoveMicSink(IAudioCapture* sink) = 0;
  virtual void BroadcastError(std::string error) = 0;
  virtual void BroadcastAborted(std::string reason, int code, bool fatal) = 0;
  virtual std::string GetLiveStreamServer() = 0;
  virtual std::string GetLiveStreamApplication() = 0;
  virtual std::string GetLiveStreamInstance() = 0;
  virtual std::string GetLiveAudioCodecName() = 0;
  virtual bool isVideoMuted() = 0;
  virtual std::string getVideoOutputFilename() = 0;
  virtual std::string getAudioOutputFilename() = 0;
  virtual bool run() = 0;
  virtual bool stop() = 0;
  virtual void updateStats() = 0;
  virtual bool getOutput(std::string name, CVideoSwitchOutputBase** output) = 0;
  virtual bool getInput(std::string name, CVideoSwitchInputBase** input) = 0;

protected:
  // Protected and non-virtual, so a holder of this interface cannot delete the switch through it;
  // destruction is left to code that knows the concrete class.
  ~IVideoSwitch() = default;
};
