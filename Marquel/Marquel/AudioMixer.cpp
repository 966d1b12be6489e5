// Stream mixing: stream 0 is the base, every other stream's front frame is averaged into it.
#include "AudioMixer.h"

#include <cstring>

int CAudioMixer::AddStream() {
  streams_.emplace_back();
  return int(streams_.size()) - 1;
}

bool CAudioMixer::DeleteStream(int index) {
  if (index < 0 || size_t(index) >= streams_.size()) return false;
  streams_.erase(streams_.begin() + index);
  return true;
}

bool CAudioMixer::DeleteAllStreams() {
  streams_.clear();
  return true;
}

bool CAudioMixer::SetFormat(const SpWaveFormat& format) {
  format_ = DupWaveFormatEx(format);
  return true;
}

bool CAudioMixer::Write(int index, audioFrame* frame) {
  if (index < 0 || size_t(index) >= streams_.size() || !frame) return false;
  streams_[size_t(index)].emplace_back(frame);
  mixDataUnaligned();
  return true;
}

void CAudioMixer::ReadOutput(FrameList& out) { out.splice(out.end(), output_); }

bool CAudioMixer::Flush(int) { return true; }
bool CAudioMixer::FlushAll() { return true; }
bool CAudioMixer::mixData() { return true; }
bool CAudioMixer::WriteSilence(int, int) { return true; }

void CAudioMixer::mixDataUnaligned() {
  // Other streams wait until the base stream has a frame to mix them into.
  if (streams_.empty() || streams_[0].empty()) return;
  FrameList& base = streams_[0];
  if (streams_.size() == 1) {
    output_.splice(output_.end(), base, base.begin());
    return;
  }

  audioFrame& mixed = *base.front();
  const uint32_t samples = mixed.length / 2;
  for (uint32_t i = 0; i < samples; ++i) {
    int16_t v;
    std::memcpy(&v, mixed.data.get() + 2 * i, 2);
    int32_t sum = v;
    int32_t count = 1;
    for (size_t s = 1; s < streams_.size(); ++s) {
      if (streams_[s].empty()) continue;
      const audioFrame& other = *streams_[s].front();
      // A shorter frame contributes only the samples it has.
      if (i >= other.length / 2) continue;
      std::memcpy(&v, other.data.get() + 2 * i, 2);
      sum += v;
      ++count;
    }
    const int16_t result = int16_t(sum / count);
    std::memcpy(mixed.data.get() + 2 * i, &result, 2);
  }

  for (size_t s = 1; s < streams_.size(); ++s)
    if (!streams_[s].empty()) streams_[s].pop_front();
  // The base frame is dropped after mixing, so it goes to the output itself rather than a copy.
  output_.splice(output_.end(), base, base.begin());
}
