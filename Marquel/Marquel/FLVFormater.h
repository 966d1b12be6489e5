// FLV tag writer: H.264 video and AAC or Speex audio, one tag per call, each handed on as a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "MediaFormatterInterface.h"
#include "MediaFormatterReceiver.h"
#include "simpleBuff.h"

class FLVFormater : public MediaFormatterInterface {
public:
  // The write buffer stays below this many bytes; a tag that would not fits is refused whole.
  static constexpr size_t kMaxInternalMem = 10485760;

  FLVFormater();
  ~FLVFormater() override;
  FLVFormater(const FLVFormater&) = delete;
  FLVFormater& operator=(const FLVFormater&) = delete;

  void addVideoStream(int codecId) override;
  bool addAudioStream(int& soundFormat, int& soundRate, int& soundSize, int& soundType) override;
  // False (nothing stored) for an SPS shorter than 4 bytes or a parameter set over 65535 bytes.
  bool setVideoParams(int width, int height, std::shared_ptr<simpleBuff> sps, std::shared_ptr<simpleBuff> pps) override;
  bool setAudioSpecificParams(unsigned char* data, int length) override;
  bool writeAudio(const unsigned char* data, int length, int64_t timeStamp) override;
  bool writeVideo(unsigned char* data, int length, EncodedFrameType type, int64_t timeStamp) override;
  void writeFooter() override;
  void reset() override;
  void setStreamingMode(bool streaming) override { streaming_ = streaming; }
  bool hasAudio() override { return hasAudio_; }
  bool hasVideo() override { return hasVideo_; }
  virtual void resetTimestamps();

  void setReceiver(MediaFormatterReceiver* receiver) { receiver_ = receiver; }
  void writeHeader() {}
  // The onMetaData script tag.
  bool writeScript();
  bool writeAudioSequenceHeader(int64_t timeStamp);
  bool writeSeqHdrTag(int64_t timeStamp);

  // Appends raw bytes; the length, or -1 when they do not fit.
  int writeInt(const void* data, int length);
  static void copyUB(uint8_t* dst, uint8_t v) { dst[0] = v; }
  static void copyUI8(uint8_t* dst, uint8_t v) { dst[0] = v; }
  static void copyUI16(uint8_t* dst, uint16_t v);
  static void copyUI24(uint8_t* dst, uint32_t v);
  static void copyUI32(uint8_t* dst, uint32_t v);
  // Hands the buffer to the receiver; in streaming mode without the back pointer the leading
  // PreviousTagSize is left out.
  void flushWriteBuffer(bool withBackPointer);

private:
  struct Piece {
    const void* data;
    size_t length;
  };
  bool writeTag(uint8_t tagType, int64_t tagTs, std::initializer_list<Piece> pieces);
  bool reserve(size_t bytes);
  // Checks the media time stamp against the base and makes it the tag time.
  bool takeTimeStamp(int64_t timeStamp);
  uint8_t audioByte() const;
  bool parameterSetsUsable() const;
  void updateHasVideo();

  bool hasAudio_ = false;
  bool hasVideo_ = false;
  uint32_t prevTagSize_ = 0;
  int soundFormat_ = 3;
  int soundRate_ = 3;
  int soundSize_ = 1;
  int soundType_ = 1;
  int videoCodec_ = -1;
  std::shared_ptr<simpleBuff> pps_;
  std::shared_ptr<simpleBuff> sps_;
  int width_ = 0;
  int height_ = 0;
  MediaFormatterReceiver* receiver_ = nullptr;
  std::unique_ptr<simpleBuff> audioConfig_;
  bool firstAudio_ = true;
  int64_t tagTime_ = 0;
  int64_t baseTime_ = 0;
  bool baseSet_ = false;
  int32_t packetKind_ = 2;
  bool streaming_ = true;
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeDeleter> buffer_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  size_t step_ = 512;
};
