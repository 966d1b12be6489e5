// VmoExtractor: states, the stop sequence and the start (options, camera, engine, workers).
#include "VmoExtractor.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "ExtractorOptions.h"
#include "ExtractorPostSteps.h"
#include "ExtractorSeams.h"
#include "cameras/CameraDevice.h"
#include "cameras/CameraNameTable.h"
#include "dump/DumpRecorder.h"
#include "dump/UnattendedOutput.h"
#include "engines/EngineRegistry.h"
#include "ue/AspectRatioType.h"
#include "utils/utf8.h"
#include "vmolog.h"

namespace {
vmo::logapi::Logger gVmoExtractorLog("velmora_api");

// Camera words of the "camera" option and the camera types they select.
struct CameraWord {
  const char* word;
  int32_t type;
};
constexpr CameraWord kCameraWords[] = {{"openni2", 2}, {"camsource", 18}, {"vendorcam", 19}};

// Wide characters cut to their low 8 bits, as the display name keeps them.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char>(static_cast<unsigned>(*text) & 0xffu));
  return out;
}

// UTF-8 to wide characters; sequences that are not UTF-8 are skipped.
std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring wide = vmo::text::DecodeUtf8(utf8, utf8.size() + 1);
  std::erase(wide, L'\uFFFD');
  return wide;
}

// The camera's hardware version text; the default text without a camera.
std::string HardwareVersionOf(Camera* camera) {
  const char* text = camera ? camera->getHardwareVersion() : DEFAULT_CAMERA_HARDWARE_VERSION_UNKNOWN;
  return std::string(text ? text : "");
}

}  // namespace

VmoExtractor::VmoExtractor()
    : postSteps(std::make_unique<vmo::ExtractorPostSteps>()),
      replayRecord_(std::make_unique<vmo::ReplayRecord>()),
      clock_(vmo::CurrentExtractorClock()),
      recorder_(std::make_unique<vmo::DumpRecorder>(*this)) {
  postSteps->Install(*this);
}

std::shared_ptr<vmo::CameraDevice> VmoExtractor::cameraDevice() {
  std::lock_guard lock(cameraMutex_);
  return camera_;
}

VmoExtractor::~VmoExtractor() {
  // The C interface stops first; this only makes sure no thread outlives the object.
  running_.store(false);
  {
    std::lock_guard lock(handoffMutex_);
    handoffCond_.notify_all();
  }
  {
    std::lock_guard lock(publishMutex_);
    publishCond_.notify_all();
  }
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  recorder_->WakeAndJoin();
}

void VmoExtractor::SetState(int s) {
  std::lock_guard lock(stateMutex_);
  state_.store(s);
  stateCond_.notify_all();
}

bool VmoExtractor::HasEngineAndCamera() {
  std::lock_guard lock(engineMutex_);
  return engine_ != nullptr && cameraOpened_;
}

bool VmoExtractor::CameraConnected() const { return camera_->connected(); }

int VmoExtractor::cameraFamily() { return cachedFamily_.load(); }

bool VmoExtractor::AnyFrameLent() {
  std::lock_guard lock(poolMutex_);
  for (const auto& f : pool_) {
    if (f->borrowed.load()) return true;
  }
  return false;
}

size_t VmoExtractor::poolSize() {
  std::lock_guard lock(poolMutex_);
  return pool_.size();
}

int VmoExtractor::StopExtractor() {
  {
    // Check and claim under the lock so two stops at once never both run.
    std::unique_lock lock(stateMutex_);
    if (state_.load() == kStopping) {
      lock.unlock();
      VMOLOG(gVmoExtractorLog, 3, "StopExtractor: Already onStop");
      return kStopAlreadyRunning;
    }
    while (state_.load() == kInitialising) {
      stateCond_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
    }
    if (state_.load() == kStopping) {
      lock.unlock();
      VMOLOG(gVmoExtractorLog, 3, "StopExtractor: Already onStop");
      return kStopAlreadyRunning;
    }
    state_.store(kStopping);
    stateCond_.notify_all();
  }

  running_.store(false);
  {
    std::lock_guard lock(handoffMutex_);
    handoffCond_.notify_all();
  }
  {
    std::lock_guard lock(publishMutex_);
    publishCond_.notify_all();
  }
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  // The recording threads acquire through the engine: joined before it goes.
  recorder_->WakeAndJoin();

  {
    // Under the engine lock, so a setter on another thread never reaches a destroyed engine.
    std::lock_guard lock(engineMutex_);
    if (engine_) engine_->reset();
    engine_.reset();
    engineAvgRunMs_ = nullptr;
  }
  if (stages.onStop) stages.onStop(*this);
  {
    std::lock_guard lock(cameraMutex_);
    if (camera_) camera_->close();
  }

  int result = kStopDone;
  {
    std::scoped_lock lock(handoffMutex_, poolMutex_, publishMutex_);
    bool lent = false;
    for (const auto& f : pool_) lent = lent || f->borrowed.load();
    if (lent) {
      VMOLOG(gVmoExtractorLog, 5, "Please release all the frames before reset extractor");
      result = kStopFramesLent;
    } else {
      // No frame of this run may be handed out or taken after a later start.
      pool_.clear();
      published_.reset();
      handoffFrame_.reset();
    }
  }
  SetState(kStopped);
  return result;
}

bool VmoExtractor::PrepareDestroy() {
  if (StopExtractor() != kStopDone) return false;
  // Consumers woken by the stop leave NextFrame at once; wait for them before the memory goes.
  while (consumersInside_.load() != 0) std::this_thread::yield();
  return true;
}

int VmoExtractor::Init(const char* optionText) {
  {
    std::lock_guard lock(stateMutex_);
    if (state_.load() != kStopped) {
      state_.store(kRunning);
      stateCond_.notify_all();
      VMOLOG(gVmoExtractorLog, 2, "Init: Not on Stopped state.");
      return 1;
    }
    state_.store(kInitialising);
    stateCond_.notify_all();
  }
  VMOLOG(gVmoExtractorLog, 1, "Creating VmoExtractor");
  {
    std::lock_guard lock(failureMutex_);  // a new run starts without the former one's failures
    failureStreak_.store(false);
    failure_.clear();
  }

  try {
    {
      auto device = std::make_shared<vmo::CameraDevice>();
      std::lock_guard lock(cameraMutex_);
      camera_ = std::move(device);
    }
    cameraType_ = 0;
    cameraOpened_ = false;
    openRefused_ = false;
    sunlightChecking_ = false;
    replaying_ = false;

    const vmo::ExtractorOptions opt = vmo::ParseExtractorOptions(optionText ? optionText : "");

    std::wstring wideName;
    if (opt.camera) {
      bool isWord = false;
      for (const auto& w : kCameraWords) {
        if (*opt.camera == w.word) {
          cameraType_ = w.type;
          isWord = true;
        }
      }
      if (!isWord) {
        wideName = WideFromUtf8(*opt.camera);
        // UTF-8 through the narrow stream: a wide write would fix stdout's orientation for the
        // whole process. Control characters of the outside name never reach the terminal.
        std::wstring printable = wideName;
        std::erase_if(printable, [](wchar_t c) { return c < 0x20 || c == 0x7f; });
        std::cout << "Velmora camera name: " << vmo::text::EncodeUtf8(printable) << std::endl;
        if (auto entry = vmo::CameraNameTable::Lookup(wideName)) {
          cameraType_ = entry->type;
          cameraIndex_ = entry->index;
          cameraName = Narrow(wideName.c_str());
        } else {
          VMOLOG(gVmoExtractorLog, 4, "Unrecognized camera specified\n");
          openRefused_ = true;
        }
      }
    }

    const std::string dump = opt.dump.value_or("");
    replaying_ = opt.dump.has_value();
    const std::string calib = opt.calib.value_or("");
    int workers = opt.workers.value_or(1);
    // More workers than hardware threads gain nothing; a huge count would exhaust the system.
    const int maxWorkers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (workers > maxWorkers) {
      VMOLOG(gVmoExtractorLog, 3, "Workers capped at " << maxWorkers << " (asked for " << workers << ")");
      workers = maxWorkers;
    }
    if (opt.output) {
      outputOn_ = true;
      outputPath_ = *opt.output;
      firstFrameToRecord_ = opt.skipFrames;
    }
    // One worker writes the file, also when the output stayed on from an earlier start: a second
    // worker could only open the same path again.
    if (outputOn_) workers = 1;
    if (opt.duty) SetDutyCycle(std::min(*opt.duty, 100));
    if (opt.fps) {
      if (*opt.fps <= 0) {
        capFpsOn.store(false);
      } else {
        capFps.store(static_cast<uint32_t>(*opt.fps));
      }
    }
    if (opt.cameraVar) cameraIndex_ = *opt.cameraVar;
    const bool vertical = opt.vertical;
    vmo::RequestedSize size;
    if (opt.size) {
      if (auto parsed = vmo::ParseRequestedSize(*opt.size)) {
        size = *parsed;
      } else {
        openRefused_ = true;
      }
    }

    if (!openRefused_) {
      int rc;
      {
        std::lock_guard lock(cameraMutex_);
        rc = camera_->OpenCameraDll(cameraType_, dump, calib, cameraIndex_, wideName, vmo::ExtractorPluginFolder(),
                                    size.width, size.height, vertical, false, replayRecord_.get(), 0);
      }
      if (rc == 0) {
        cameraOpened_ = true;
        disconnected_.store(false);
        wchar_t name[100] = {};
        if (camera_->getName(name, 100) == 0) {
          name[99] = L'\0';
          cameraName = Narrow(name);
        }
      }
    }
    if (!cameraOpened_) {
      SetState(kRunning);
      VMOLOG(gVmoExtractorLog, 2, "Can't open camera");
      return 2;
    }

    // Set-up record from the opened camera.
    vmo::SetupInfo s;
    s.colorWidth = camera_->colorSize().width;
    s.colorHeight = camera_->colorSize().height;
    s.depthWidth = camera_->depthSize().width;
    s.depthHeight = camera_->depthSize().height;
    if (Camera* cam = camera_->camera()) {
      float fx = 0, fy = 0;
      if (cam->getFocalLength_Color(&fx, &fy) == 0) {
        s.colorFx = fx;
        s.colorFy = fy;
      }
      fx = fy = 0;
      if (cam->getFocalLength_Depth(&fx, &fy) == 0) {
        s.depthFx = fx;
        s.depthFy = fy;
      }
      s.baseline = cam->getBaseline();
    }
    s.colorCx = s.colorWidth * 0.5f;
    s.colorCy = s.colorHeight * 0.5f;
    s.depthCx = s.depthWidth * 0.5f;
    s.depthCy = s.depthHeight * 0.5f;
    setup = s;

    ParamMap params;
    if (opt.chromakey) params.emplace("chromakey_enable", *opt.chromakey);
    if (opt.gtalpha) params.emplace("gt_alpha", "1");
    if (opt.gpu) params.emplace("gpu_postprocess", *opt.gpu);

    cachedFamily_ = camera_->cameraFamily();
    const AspectRatioType aspect = AspectRatioTypeFromSize(s.colorWidth, s.colorHeight);
    CreateEngine(cachedFamily_, aspect, params, opt.dnnQualityLevel);

    if (!HasEngineAndCamera()) {
      SetState(kRunning);
      return 0;
    }
    {
      std::lock_guard lock(engineMutex_);
      if (opt.sfg) {
        engine_->SetInternalFlag("ConservativeColorHistoryErfNode", "SkipFgWeightThreshold", std::min(*opt.sfg, 0));
      }
      engine_->SetInternalFlag("UE", "UeMode", 1);
    }
    std::unique_ptr<vmo::UnattendedOutput> output;
    if (outputOn_) {
      output = vmo::UnattendedOutput::Create(outputPath_);
      if (!output) {
        // Running without the file the caller asked for would report success for nothing.
        AbandonStart();
        SetState(kRunning);
        return 0;
      }
    }
    if (stages.onStart) stages.onStart(*this);

    StartWorkers(std::max(workers, 1), std::move(output));
    SetState(kRunning);
    VMOLOG(gVmoExtractorLog, 2, "VmoExtractor created");
    return 0;
  } catch (...) {
    SetState(kRunning);
    throw;
  }
}

void VmoExtractor::AbandonStart() {
  {
    std::lock_guard lock(engineMutex_);
    if (engine_) engine_->reset();
    engine_.reset();
    engineAvgRunMs_ = nullptr;
    cameraOpened_ = false;
  }
  std::lock_guard lock(cameraMutex_);
  if (camera_) camera_->close();
}

void VmoExtractor::CreateEngine(int family, AspectRatioType aspect, const ParamMap& baseParams,
                                int32_t dnnQualityLevel) {
  struct Row {
    const char* engineClass;
    int32_t nearMm;  // 0/0: the extractor keeps its depth range
    int32_t farMm;
  };
  ParamMap params = baseParams;
  Row row{nullptr, 0, 0};
  std::string hardwareVersion;
  switch (family) {
    case 0: row = {"UserExtractionPrimesense", 600, 2000}; aspect = Landscape4x3; break;
    case 1:
      hardwareVersion = HardwareVersionOf(camera_->camera());
      if (!hardwareVersion.empty() && hardwareVersion != "1.0") {
        row = {"UserExtractionIVCam15", 300, 1200};
      } else {
        row = {"UserExtractionIVCam", 300, 800};
      }
      break;
    case 2: row = {"UserExtractionMora", 0, 0}; break;
    case 3: row = {"UserExtractionSk", 0, 0}; break;
    case 4: row = {"UserExtractionDs", 600, 2000}; break;
    case 5: row = {"UserExtractionMantis", 0, 0}; break;
    case 6: row = {"UserExtractionAquifi", 0, 0}; break;
    case 7:
      row = {"vmo::UserExtraction2D", 0, 0};
      params["dnn-quality-level"] = std::to_string(dnnQualityLevel);
      break;
    case 8:
      row = {"vmo::UserExtraction2D", 0, 0};
      params.insert_or_assign("dnn_only", std::string("1"));
      break;
    case 10: row = {"UserExtractionPgRs", 300, 2500}; break;
    case 11: row = {"UserExtractionPgMs", 300, 2500}; break;
    case 12: case 13: row = {"UserExtractionDs5", 600, 2000}; break;
    case 14: case 15: row = {"UserExtractionDs415", 600, 2000}; break;
    case 16: row = {"UserExtractionSynthetic", 300, 2500}; break;
    default:  // 9, above 16 and negative families have no engine
      VMOLOG(gVmoExtractorLog, 4, "No extraction engine for camera family " << family);
      return;
  }
  if (row.nearMm != 0 || row.farMm != 0) {
    nearLimit_ = row.nearMm;
    farLimit_ = row.farMm;
  }

  vmo::EngineRequest request;
  request.family = family;
  request.engineClass = row.engineClass;
  request.aspect = aspect;
  request.params = &params;
  vmo::EngineInstance made = vmo::EngineRegistry::Create(request);

  std::lock_guard lock(engineMutex_);
  engine_ = std::move(made.engine);
  engineAvgRunMs_ = std::move(made.avgExecutionTime);
  engineConcurrentRuns_ = made.concurrentRuns;
  const int rc = engine_->InitUE(setup);
  if (rc != 0) {
    // An engine that cannot set itself up would hand out empty pictures: no engine, so the
    // create or reset fails.
    if (family == 7) VMOLOG(gVmoExtractorLog, 4, "Cannot initalize UE2D !");
    else VMOLOG(gVmoExtractorLog, 4, "Cannot initialise " << row.engineClass << " (" << rc << ")");
    engine_.reset();
    engineAvgRunMs_ = nullptr;
    return;
  }
  if (family == 1 && hardwareVersion == "1.0" && camera_->cameraType() <= 4) sunlightChecking_ = true;
}
