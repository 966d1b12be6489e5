// FLV tag writing and muxing costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "FLVFormater.h"
#include "LiveMuxer.h"
#include "clockUtil.h"

namespace {

class Discard : public MediaFormatterReceiver {
public:
  void ReceiveMediaPacket(simpleBuff* p) override { delete p; }
};

void setUpFlv(FLVFormater& flv) {
  const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1F, 0x95}, pps[] = {0x68, 0xCE};
  flv.setVideoParams(1280, 720, std::make_shared<simpleBuff>(sps, 5), std::make_shared<simpleBuff>(pps, 2));
  flv.addVideoStream(7);
  const uint8_t config[] = {0x12, 0x10};
  flv.setAudioSpecificParams(const_cast<uint8_t*>(config), 2);
  int f = 10, r = 0, s = 0, t = 0;
  flv.addAudioStream(f, r, s, t);
}

// One key frame (its sequence header and the frame tag) of the given size.
void BM_WriteVideoKeyFrame(benchmark::State& state) {
  Discard sink;
  FLVFormater flv;
  flv.setReceiver(&sink);
  setUpFlv(flv);
  std::vector<uint8_t> frame(size_t(state.range(0)), 0x5A);
  int64_t ts = 0;
  for (auto _ : state) flv.writeVideo(frame.data(), int(frame.size()), kEncodedKeyFrame, ts++);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteVideoKeyFrame)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

// 10 s of 30 fps video (8 KB frames, a key frame a second) and 50 audio buffers a second,
// queued and muxed in one call, packets read by the sender.
void BM_Mux10s(benchmark::State& state) {
  const int64_t now = int64_t(clockUtil::now());
  for (auto _ : state) {
    state.PauseTiming();
    CLiveMuxer m(1000000, nullptr, nullptr);
    auto flv = std::make_shared<FLVFormater>();
    flv->setReceiver(&m);
    setUpFlv(*flv);
    m.setPacketizer(flv);
    for (int i = 0; i < 300; ++i) {
      auto* v = new simpleVideoBuff;
      v->len = 8192;
      v->data = static_cast<uint8_t*>(std::calloc(1, v->len));
      v->ts = now + i * 1000 / 30;
      v->type = i % 30 ? kEncodedInterFrame : kEncodedKeyFrame;
      m.add(v);
    }
    for (int i = 0; i < 500; ++i) {
      auto* a = new simpleAudioBuff;
      a->len = 200;
      a->data = static_cast<uint8_t*>(std::calloc(1, a->len));
      a->ts = now + i * 20;
      m.add(a);
    }
    state.ResumeTiming();
    m.mux();
    std::list<simpleBuff*> out;
    m.read(out);
    for (simpleBuff* b : out) delete b;
  }
}
BENCHMARK(BM_Mux10s)->Unit(benchmark::kMillisecond);

}  // namespace
