// FLV tags: header with PreviousTagSize, audio/video/script data, sequence headers, footer.
#include "FLVFormater.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstring>

#include "EMF1.h"
#include "vmolog.h"

namespace {
// Turns encoded H.264 frames and AAC or Speex frames into FLV tags, one packet per tag. The write
// methods check the input, rebase its time stamp, put the codec's head bytes in front and pass the
// pieces to writeTag, which fills a reusable buffer that flushWriteBuffer hands to the receiver.
// Audio and video share the base time, the current tag time and the previous tag size, so tags
// must be written in output order. Formats and codec parameters come first, since frames are
// refused until hasAudio_ or hasVideo_ is true.
vmo::logapi::Logger gFlvFormaterLog("FLVFormater");

constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kTagScript = 18;
constexpr int kSoundAac = 10;
constexpr int kSoundSpeex = 11;
constexpr int kCodecAvc = 7;
constexpr size_t kTagHeader = 4 + 11;  // PreviousTagSize and the tag header
constexpr size_t kMaxDataSize = 0xFFFFFF;
constexpr size_t kMaxParamSet = 0xFFFF;
}  // namespace

void FLVFormater::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

FLVFormater::FLVFormater() { reset(); }

FLVFormater::~FLVFormater() = default;

// Frame size and receiver are kept; codec choice, parameter sets and audio configuration are lost
// and streaming mode is on again, so these must be set up anew before writing.
void FLVFormater::reset() {
  hasAudio_ = hasVideo_ = false;
  prevTagSize_ = 0;
  soundFormat_ = 3;
  soundRate_ = 3;
  soundSize_ = 1;
  soundType_ = 1;
  videoCodec_ = -1;
  pps_ = std::make_shared<simpleBuff>();
  sps_ = std::make_shared<simpleBuff>();
  audioConfig_ = std::make_unique<simpleBuff>();
  firstAudio_ = true;
  tagTime_ = baseTime_ = 0;
  baseSet_ = false;
  packetKind_ = 2;
  streaming_ = true;
  step_ = 512;
  buffer_.reset(static_cast<uint8_t*>(std::malloc(step_)));
  capacity_ = buffer_ ? step_ : 0;
  used_ = 0;
}

// The next accepted frame becomes the new zero point, and AAC repeats its sequence header there.
// prevTagSize_ is kept because the chain of tags goes on.
void FLVFormater::resetTimestamps() {
  tagTime_ = baseTime_ = 0;
  baseSet_ = false;
  firstAudio_ = true;
}

// Stricter than setVideoParams, which accepts a missing PPS: video stays off until both sets hold
// data.
bool FLVFormater::parameterSetsUsable() const {
  return sps_ && pps_ && sps_->len >= 4 && sps_->len <= kMaxParamSet && pps_->len > 0 && pps_->len <= kMaxParamSet;
}

void FLVFormater::updateHasVideo() { hasVideo_ = videoCodec_ == kCodecAvc && parameterSetsUsable(); }

void FLVFormater::addVideoStream(int codecId) {
  videoCodec_ = codecId;
  updateHasVideo();
}

// AAC and Speex overwrite the caller's rate, size and type with fixed values. AAC counts as
// present only once its configuration is stored; setAudioSpecificParams raises the flag itself
// when it comes second, so either order works. Other formats are stored as given, but writeAudio
// refuses them.
bool FLVFormater::addAudioStream(int& soundFormat, int& soundRate, int& soundSize, int& soundType) {
  if (soundFormat == kSoundAac) {
    soundRate = 3;
    soundSize = 1;
    soundType = 1;
    hasAudio_ = audioConfig_->len > 0;
  } else if (soundFormat == kSoundSpeex) {
    soundRate = 0;
    soundSize = 1;
    soundType = 0;
    hasAudio_ = true;
  }
  soundFormat_ = soundFormat;
  soundRate_ = soundRate;
  soundSize_ = soundSize;
  soundType_ = soundType;
  return true;
}

bool FLVFormater::setVideoParams(int width, int height, std::shared_ptr<simpleBuff> sps,
                                 std::shared_ptr<simpleBuff> pps) {
  // The configuration record reads profile, compatibility and level from SPS bytes 1 to 3 and
  // stores each set's length in 16 bits.
  if (!sps || sps->len < 4 || sps->len > kMaxParamSet || (pps && pps->len > kMaxParamSet)) {
    VMOLOG(gFlvFormaterLog, 4, "setVideoParams: unusable parameter sets (SPS " << (sps ? sps->len : 0) << " bytes, PPS "
                                                                    << (pps ? pps->len : 0) << " bytes)");
    return false;
  }
  width_ = width;
  height_ = height;
  sps_ = std::move(sps);
  pps_ = pps ? std::move(pps) : std::make_shared<simpleBuff>();
  updateHasVideo();
  return true;
}

bool FLVFormater::setAudioSpecificParams(unsigned char* data, int length) {
  if (!data || length <= 0) return false;
  if (size_t(length) + 2 > kMaxDataSize || kTagHeader + size_t(length) + 2 >= kMaxInternalMem) {
    VMOLOG(gFlvFormaterLog, 4, "setAudioSpecificParams: " << length << " bytes do not fit a tag");
    return false;
  }
  audioConfig_ = std::make_unique<simpleBuff>(data, uint32_t(length));
  if (soundFormat_ == kSoundAac) hasAudio_ = true;
  return true;
}

// Format fills the high 4 bits, then come 2 bits of rate, 1 of size and 1 of type. AAC gives 160 +
// 12 + 2 + 1 = 0xAF, Speex 176 + 0 + 2 + 0 = 0xB2.
uint8_t FLVFormater::audioByte() const {
  return uint8_t((soundFormat_ << 4) | ((soundRate_ << 2) & 0x0C) | ((soundSize_ << 1) & 0x02) | (soundType_ & 0x01));
}

// The first stamp becomes the base for audio and video alike: if 5000 comes first it maps to 0,
// 5040 maps to 40, and 4990 is refused because its tag time would be negative.
bool FLVFormater::takeTimeStamp(int64_t timeStamp) {
  if (baseSet_ && timeStamp < baseTime_) {
    VMOLOG(gFlvFormaterLog, 3, "Time stamp " << timeStamp << " is below the base time " << baseTime_);
    return false;
  }
  if (!baseSet_) {
    baseTime_ = timeStamp;
    baseSet_ = true;
  }
  tagTime_ = timeStamp - baseTime_;
  return true;
}

bool FLVFormater::writeAudio(const unsigned char* data, int length, int64_t timeStamp) {
  if (!hasAudio_) return false;
  if (length < 0 || (!data && length > 0)) {
    VMOLOG(gFlvFormaterLog, 4, "writeAudio: no data for " << length << " bytes");
    return false;
  }
  const bool aac = soundFormat_ == kSoundAac;
  if (!aac && soundFormat_ != kSoundSpeex) {
    VMOLOG(gFlvFormaterLog, 4, "writeAudio: sound format " << soundFormat_ << " cannot be written");
    return false;
  }
  const size_t dataSize = size_t(length) + (aac ? 2 : 1);
  // Checked before takeTimeStamp, so an oversized frame can neither set the base nor move the tag
  // time.
  if (dataSize > kMaxDataSize || kTagHeader + dataSize >= kMaxInternalMem) {
    VMOLOG(gFlvFormaterLog, 4, "writeAudio: " << length << " bytes do not fit a tag");
    return false;
  }
  if (!takeTimeStamp(timeStamp)) return false;
  packetKind_ = 1;
  // An AAC decoder needs its configuration before the first raw frame. The flag is cleared only
  // after the header is written, so a failed header is tried again with the next frame.
  if (firstAudio_) {
    if (aac && !writeAudioSequenceHeader(tagTime_)) return false;
    firstAudio_ = false;
  }
  VMOLOG(gFlvFormaterLog, 0, "write audio sequence, ts: " << tagTime_);
  const uint8_t head[2] = {audioByte(), 1};
  return writeTag(kTagAudio, tagTime_, {{head, size_t(aac ? 2 : 1)}, {data, size_t(length)}});
}

bool FLVFormater::writeAudioSequenceHeader(int64_t timeStamp) {
  if (!hasAudio_ || soundFormat_ != kSoundAac) return false;
  if (tagTime_ != 0 && timeStamp < tagTime_) {
    VMOLOG(gFlvFormaterLog, 3, "\tTimeStamps are decreasing ts:" << timeStamp << " tsStream_:" << tagTime_);
    return false;
  }
  tagTime_ = timeStamp;
  const uint8_t head[2] = {audioByte(), 0};
  return writeTag(kTagAudio, tagTime_, {{head, 2}, {audioConfig_->data, audioConfig_->len}});
}

bool FLVFormater::writeVideo(unsigned char* data, int length, EncodedFrameType type, int64_t timeStamp) {
  if (!hasVideo_) return false;
  if (length < 0 || (!data && length > 0)) {
    VMOLOG(gFlvFormaterLog, 4, "writeVideo: no data for " << length << " bytes");
    return false;
  }
  const size_t dataSize = size_t(length) + 5;
  // The buffer cap is the tighter limit: 15 + 5 + length must stay below 10485760, so the largest
  // frame is 10485739 bytes.
  if (dataSize > kMaxDataSize || kTagHeader + dataSize >= kMaxInternalMem) {
    VMOLOG(gFlvFormaterLog, 4, "writeVideo: " << length << " bytes do not fit a tag");
    return false;
  }
  if (!takeTimeStamp(timeStamp)) return false;
  packetKind_ = 0;
  VMOLOG(gFlvFormaterLog, 0, "write video sequence, ts: " << tagTime_);
  const bool key = type == kEncodedKeyFrame;
  // The parameter sets go out before each key frame with the same time stamp, so a decoder can
  // start there and sets replaced by setVideoParams take effect at the next key frame.
  if (key && !writeSeqHdrTag(tagTime_)) return false;
  // Any type other than a key frame is marked as an inter frame, the one other type FLV players expect.
  const uint8_t head[5] = {uint8_t(key ? 0x17 : 0x27), 1, 0, 0, 0};
  return writeTag(kTagVideo, tagTime_, {{head, 5}, {data, size_t(length)}});
}

bool FLVFormater::writeSeqHdrTag(int64_t timeStamp) {
  if (!parameterSetsUsable()) {
    VMOLOG(gFlvFormaterLog, 4, "writeSeqHdrTag: unusable parameter sets");
    return false;
  }
  tagTime_ = timeStamp;
  const uint8_t* sps = sps_->data;
  // Five bytes of video tag head (type 0 marks a sequence header) are followed by the AVC
  // configuration record. 0xFF declares 4-byte NAL unit lengths, which the data given to
  // writeVideo must therefore use; 0xE1 declares one SPS.
  uint8_t head[13] = {0x17, 0, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xFF, 0xE1, 0, 0};
  copyUI16(head + 11, uint16_t(sps_->len));
  uint8_t ppsHead[3] = {1, 0, 0};
  copyUI16(ppsHead + 1, uint16_t(pps_->len));
  return writeTag(kTagVideo, tagTime_, {{head, 13}, {sps, sps_->len}, {ppsHead, 3}, {pps_->data, pps_->len}});
}

bool FLVFormater::writeScript() {
  using namespace EMF1;
  flvString name("onMetaData");
  flvECMAArray array;
  array.add(std::make_unique<flvDataObjectProp>("videocodecid", 7.0));
  array.add(std::make_unique<flvDataObjectProp>("canSeekToEnd", false));
  array.add(std::make_unique<flvDataObjectProp>("width", double(width_)));
  array.add(std::make_unique<flvDataObjectProp>("height", double(height_)));
  if (soundFormat_ == kSoundAac) {
    array.add(std::make_unique<flvDataObjectProp>("audiocodecid", 10.0));
    array.add(std::make_unique<flvDataObjectProp>("stereo", true));
  } else if (soundFormat_ == kSoundSpeex) {
    array.add(std::make_unique<flvDataObjectProp>("audiocodecid", 11.0));
    array.add(std::make_unique<flvDataObjectProp>("mono", true));
  }
  array.add(std::make_unique<flvDataObjectProp>("audiosamplerate", 16000.0));
  array.add(std::make_unique<flvDataObjectProp>("audiosamplesize", 16.0));

  // Script data: string marker, the name, ECMA array marker, item count, the properties, end.
  std::vector<uint8_t> body;
  body.reserve(name.len() + array.len() + 2);
  body.push_back(0x02);
  body.insert(body.end(), name.p(), name.p() + name.len());
  body.push_back(0x08);
  uint8_t count[4];
  copyUI32(count, array.nItems());
  body.insert(body.end(), count, count + 4);
  for (uint32_t i = 0; i < array.nItems(); ++i) {
    const flvDataObjectProp* p = array.items(i);
    body.insert(body.end(), p->name(), p->name() + p->nameLen());
    // The enum values are the AMF0 type markers themselves, so they are written unchanged.
    body.push_back(p->type());
    if (p->len()) body.insert(body.end(), p->p(), p->p() + p->len());
  }
  body.insert(body.end(), array.objEnd(), array.objEnd() + array.objEndLen());
  return writeTag(kTagScript, 0, {{body.data(), body.size()}});
}

// Closes the chain with the size of the last tag. In streaming mode the flush skips exactly these
// 4 bytes, so they reach the receiver only when it is off.
void FLVFormater::writeFooter() {
  uint8_t back[4];
  copyUI32(back, prevTagSize_);
  used_ = 0;
  if (writeInt(back, 4) == 4) flushWriteBuffer(false);
}

void FLVFormater::copyUI16(uint8_t* dst, uint16_t v) {
  dst[0] = uint8_t(v >> 8);
  dst[1] = uint8_t(v);
}

void FLVFormater::copyUI24(uint8_t* dst, uint32_t v) {
  dst[0] = uint8_t(v >> 16);
  dst[1] = uint8_t(v >> 8);
  dst[2] = uint8_t(v);
}

void FLVFormater::copyUI32(uint8_t* dst, uint32_t v) {
  dst[0] = uint8_t(v >> 24);
  dst[1] = uint8_t(v >> 16);
  dst[2] = uint8_t(v >> 8);
  dst[3] = uint8_t(v);
}

// From a capacity of 512, a need of 600 doubles it to 1024, while a need of 1500 is rounded up to
// 1536.
bool FLVFormater::reserve(size_t bytes) {
  if (bytes >= kMaxInternalMem) return false;
  if (bytes <= capacity_) return true;
  // Geometric growth in whole steps, kept below the cap.
  size_t want = std::max(bytes, capacity_ * 2);
  want = (want + step_ - 1) / step_ * step_;
  if (want >= kMaxInternalMem) want = kMaxInternalMem - 1;
  // On failure the old block is still valid and still owned. On success realloc has already
  // disposed of it, so buffer_ must let go of the old pointer before taking the new one, or it
  // would be freed twice.
  auto* grown = static_cast<uint8_t*>(std::realloc(buffer_.get(), want));
  if (!grown) return false;
  (void)buffer_.release();
  buffer_.reset(grown);
  capacity_ = want;
  return true;
}

int FLVFormater::writeInt(const void* data, int length) {
  if (length < 0 || (!data && length > 0)) return -1;
  if (!reserve(used_ + size_t(length))) return -1;
  if (length) std::memcpy(buffer_.get() + used_, data, size_t(length));
  used_ += size_t(length);
  return length;
}

bool FLVFormater::writeTag(uint8_t tagType, int64_t tagTs, std::initializer_list<Piece> pieces) {
  size_t dataSize = 0;
  for (const Piece& p : pieces) dataSize += p.length;
  used_ = 0;
  // Refused whole: a tag shorter than its header states would corrupt every tag after it.
  if (dataSize > kMaxDataSize || !reserve(kTagHeader + dataSize)) {
    VMOLOG(gFlvFormaterLog, 4, "Tag of " << dataSize << " bytes does not fit the write buffer");
    return false;
  }
  uint8_t header[kTagHeader];
  // FLV stores the low 24 bits first and the top 8 in a separate byte: 0x01000005 is written as 00
  // 00 05, then 01.
  const uint32_t ts = uint32_t(uint64_t(tagTs));
  copyUI32(header, prevTagSize_);
  copyUI8(header + 4, tagType);
  copyUI24(header + 5, uint32_t(dataSize));
  copyUI24(header + 8, ts & 0xFFFFFF);
  copyUI8(header + 11, uint8_t(ts >> 24));
  copyUI24(header + 12, 0);
  // The reserve above covers the whole tag, so these appends cannot run out of room halfway.
  writeInt(header, int(kTagHeader));
  for (const Piece& p : pieces) writeInt(p.data, int(p.length));
  // Counts the 11-byte tag header and the data, but not the leading 4-byte field. A 100-byte video
  // frame has 105 data bytes and gives 116. A refused tag never gets here, so the next back
  // pointer still matches the last tag written.
  prevTagSize_ = uint32_t(11 + dataSize);
  flushWriteBuffer(false);
  return true;
}

void FLVFormater::flushWriteBuffer(bool withBackPointer) {
  const size_t skip = (streaming_ && !withBackPointer && used_ >= 4) ? 4 : 0;
  auto packet = std::make_unique<simpleBuff>(buffer_.get() + skip, uint32_t(used_ - skip), tagTime_, packetKind_);
  packet->basets = baseTime_;
  used_ = 0;
  // Ownership passes to the receiver; with none set, the packet is destroyed here.
  if (receiver_) receiver_->ReceiveMediaPacket(packet.release());
}
