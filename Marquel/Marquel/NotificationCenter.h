// Process-wide channel through which engine parts report warnings and errors to the engine.
#pragma once

#include <map>
#include <mutex>
#include <string>

class InternalMediaCoreIFace;

class INotificationCenter {
public:
  virtual void BroadcastError(std::string error) = 0;
  virtual void BroadcastConnectFailed(std::string error) = 0;
  virtual void BroadcastDisconnected(std::string error) = 0;
  virtual void LowBitrateWarning() = 0;
  virtual void LowDiskWarning() = 0;
  virtual void NoDiskSpaceError(bool fatal) = 0;
  virtual void RecordError(std::string error) = 0;
  virtual void AudioInputError(std::string error) = 0;
  virtual void LowFrameRateWarning() = 0;
  virtual void BadAudioWarning(std::string warning) = 0;
  virtual void Reset() = 0;
  virtual ~INotificationCenter() = default;
};

// Errors of the broadcast, low bitrate and audio input are passed on every time; the disk,
// record, frame-rate and audio-quality reports only once until Reset.
class NotificationCenter : public INotificationCenter {
public:
  enum NotificationEventId {
    kBroadcastError = 0,
    kBroadcastConnectFailed = 1,
    kBroadcastDisconnected = 2,
    kLowBitrateWarning = 3,
    kLowDiskWarning = 4,
    kNoDiskSpaceError = 5,
    kRecordError = 6,
    kAudioInputError = 7,
    kLowFrameRateWarning = 8,
    kBadAudioWarning = 9,
  };

  NotificationCenter();

  void BroadcastError(std::string error) override;
  void BroadcastConnectFailed(std::string error) override;
  void BroadcastDisconnected(std::string error) override;
  void LowBitrateWarning() override;
  void LowDiskWarning() override;
  void NoDiskSpaceError(bool fatal) override;
  void RecordError(std::string error) override;
  void AudioInputError(std::string error) override;
  void LowFrameRateWarning() override;
  void BadAudioWarning(std::string warning) override;
  void Reset() override;

private:
  // True when the report may be passed on now; marks it as passed on.
  bool firstReport(NotificationEventId id);
  InternalMediaCoreIFace* engine(const char* report);

  std::map<NotificationEventId, bool> flags_;
  std::mutex flagsMutex_;
  InternalMediaCoreIFace* engine_;
};

// The singleton, created on first call and never destroyed.
NotificationCenter* getNotificationCenter();
