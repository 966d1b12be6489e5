// Moves frames from the selected named input to the selected named output through a pool of
// reusable frames, on an input thread and an output thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "IVideoSwitch.h"
#include "MarquelTypes.h"
#include "MediaQualityMonitor.h"
#include "Message.h"
#include "MessageQueue.h"
#include "VideoSwitchInputBase.h"
#include "VideoSwitchOutputBase.h"
#include "simpleOnlineStats.h"

// Splits the work into a control side and a frame side. Control calls register, select, start and
// stop under switchLock_, while frames travel as raw pointers between the free pool and the
// queues, each list with its own lock. A frame belongs to one list or one thread at a time, which
// is what lets a thread fill or read its pixels without a lock. The run flags, selections, rate
// and counters are atomics, because the threads and some getters use them without switchLock_.
class CRecordSettings;
class InternalMediaCoreIFace;
class QdRenderFrame;
class _IBrevastStreamClock;

class CVideoSwitch : public IVideoSwitch, public MessageHandler {
public:
  static const char* const states[4];
  enum State { kStarting = 0, kRunning = 1, kStopped = 2, kPaused = 3 };
  // Limits how many frames can be between reading and writing; when all are taken, the input
  // thread counts a dropped frame instead of reading.
  static constexpr int kPoolFrames = 5;
  // Longer than the 33 ms input period at the default rate of 30/1, so a frame that arrives on
  // time beats the repeat.
  static constexpr int kOutputWaitMs = 40;
  static constexpr int64_t kRepeatStepMs = 33;

  CVideoSwitch();
  // Stops a running switch, then frees the pool and queues.
  virtual ~CVideoSwitch();
  CVideoSwitch(const CVideoSwitch&) = delete;
  CVideoSwitch& operator=(const CVideoSwitch&) = delete;

  // IVideoSwitch
  int getFrameWidth() override;
  int getFrameHeight() override;
  int getFrameDepth() override;
  qdrational getFrameRate() override;
  int getAudioNumberChannels() override;
  bool SetOutputFormat(SpWaveFormat format) override;
  SpWaveFormat GetOutputFormat() override;
  bool IsBroadcasting() override;
  unsigned GetMicrophoneCount() override;
  void AddMicSink(IAudioCapture* sink) override;
  void RemoveMicSink(IAudioCapture* sink) override;
  void BroadcastError(std::string error) override;
  void BroadcastAborted(std::string, int, bool) override {}
  std::string GetLiveStreamServer() override;
  std::string GetLiveStreamApplication() override;
  std::string GetLiveStreamInstance() override;
  std::string GetLiveAudioCodecName() override;
  bool isVideoMuted() override { return videoMuted_; }
  std::string getVideoOutputFilename() override;
  std::string getAudioOutputFilename() override;
  bool run() override;
  bool stop() override;
  void updateStats() override;
  bool getOutput(std::string name, CVideoSwitchOutputBase** output) override;
  bool getInput(std::string name, CVideoSwitchInputBase** input) override;

  void onMessage(std::shared_ptr<Message>) override {}
  virtual void SetRecordingRect(const tagRECT& rect);

  // Refused while running; on a stopped switch the pool becomes five frames of the settings' size.
  bool setSettings(CRecordSettings* settings);
  bool setInput(std::string name, CVideoSwitchInputBase* input);
  bool setOutput(std::string name, CVideoSwitchOutputBase* output);
  bool removeInput(std::string name);
  bool removeOutput(std::string name);
  bool removeAllInputs();
  bool removeAllOutputs();
  bool selectInput(std::string name);
  bool switchToInput(std::string name);
  bool selectOutput(std::string name);
  bool selectOutput2(std::string name);
  // Keeps rates whose numerator and denominator are above 0; refuses others.
  bool setFrameRate(qdrational rate);
  bool pause() { return false; }
  void flush();
  void printQueuesLen();

  int getAudioSamplingRate();
  int getAudioSampleSize();
  SpWaveFormat getAudioFormat();
  std::string getMicName();
  std::string getCurInputName();
  std::string getCurOutputName();
  std::string getState();
  _IBrevastStreamClock* streamClock() const { return streamClock_; }

  // Frame traffic between the threads.
  bool requestFreeFrame(QdRenderFrame** frame);
  // Gives the frame up: the caller must not touch it afterwards, nor return it twice, or two users
  // would get the same buffer.
  void returnFreeFrame(QdRenderFrame* frame);
  void queueFrame(QdRenderFrame* frame);
  void queueFrame2(QdRenderFrame* frame);
  bool unqueueFrame(QdRenderFrame** frame, int timeoutMs);
  bool unqueueFrame2(QdRenderFrame** frame);
  // May change frame->index. With `update` true it also records the stamps for the next
  // comparison, so make that call once per frame: a second one would find a duplicate.
  bool isValidFrame(QdRenderFrame* frame, bool update);

  int invalidFrames() const { return invalidFrames_; }
  int droppedFrames() const { return droppedFrames_; }
  size_t freePoolSize();
  size_t readyQueueSize();

private:
  void commonConstruct();
  void allocQueue(int n);
  void releaseQueue();
  void inputThread();
  void outputThread();
  void outputThread2();
  void sendFrame(QdRenderFrame* frame);
  void logWrongState(const char* expecting, int line);

  std::atomic<bool> videoMuted_{false};
  _IBrevastStreamClock* streamClock_ = nullptr;
  InternalMediaCoreIFace* engine_ = nullptr;
  // Not owned: the switch does not delete these objects, on removal or at destruction.
  std::map<std::string, CVideoSwitchInputBase*> inputs_;
  std::map<std::string, CVideoSwitchOutputBase*> outputs_;
  std::atomic<int> state_{kStopped};
  // Recursive because selectInput() calls switchToInput() with the lock held.
  std::recursive_mutex switchLock_;
  std::list<QdRenderFrame*> freePool_;
  std::mutex poolLock_;
  std::list<QdRenderFrame*> readyQueue_;
  std::mutex readyLock_;
  std::condition_variable readyCond_;
  std::list<QdRenderFrame*> secondQueue_;
  std::mutex secondLock_;
  std::condition_variable secondCond_;
  std::thread inputThread_;
  std::thread outputThread_;
  // Tells the thread loop to go on, and is no proof that a thread exists: it is already true
  // before the first run.
  std::atomic<bool> inputRunning_{true};
  std::atomic<bool> outputRunning_{true};
  // Atomic because the threads and the name getters read the selection without switchLock_.
  std::atomic<CVideoSwitchInputBase*> curInput_{nullptr};
  std::atomic<CVideoSwitchOutputBase*> curOutput_{nullptr};
  std::atomic<CVideoSwitchOutputBase*> output2_{nullptr};
  CRecordSettings* settings_ = nullptr;
  int64_t loopStart_ = 0;
  std::atomic<int32_t> rateNum_{30};
  std::atomic<int32_t> rateDen_{1};
  // Belongs to the input thread, which zeroes it at its start; isValidFrame() compares and updates
  // it without a lock.
  int64_t lastTimeStamp_ = 0;
  int64_t lastIndex_ = 0;
  std::atomic<int32_t> invalidFrames_{0};
  std::atomic<int32_t> droppedFrames_{0};
  simpleOnlineStats poolLevel_;  // under poolLock_
  MediaQualityMonitor qualityMonitor_;
  MessageQueue messageQueue_;
  tagRECT recordingRect_;
};
