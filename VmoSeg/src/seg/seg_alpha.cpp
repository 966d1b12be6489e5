// Alpha computation: caller picture in any supported layout to BGR, engine run, alpha out and dump.
#include <opencv2/imgproc.hpp>

#include "seg/buffer_view.h"
#include "seg/seg_guard.h"
#include "seg/seg_handle.h"
#include "utils/hdf5_group.h"
#include "utils/het_mem.h"
#include "vmo_seg.h"

namespace {

vmo::logapi::Logger gSegAlphaLog("VmoSeg");

struct LayoutView {
  int64_t rows;       // rows of the caller's buffer for a picture of `height` rows
  int channels;       // interleaved bytes a pixel of the view
  int code;           // conversion to BGR, -1 for none
  bool evenWidth;     // the layout pairs columns
  bool evenHeight;    // the layout pairs rows
};

LayoutView ViewOf(int layout, int64_t height) {
  const int64_t planar = height + height / 2;
  switch (layout) {
    case COLOR_SPACE_RGB: return {height, 3, cv::COLOR_RGB2BGR, false, false};
    case COLOR_SPACE_NV21: return {planar, 1, cv::COLOR_YUV2BGR_NV21, true, true};
    case COLOR_SPACE_NV12: return {planar, 1, cv::COLOR_YUV2BGR_NV12, true, true};
    case COLOR_SPACE_I420: return {planar, 1, cv::COLOR_YUV2BGR_I420, true, true};
    case COLOR_SPACE_YUY2: return {height, 2, cv::COLOR_YUV2BGR_YUY2, true, false};
    default: return {height, 3, -1, false, false};  // BGR, and any unknown layout
  }
}

// Adds frame group n with COMPUTED/ALPHA to the open dump file. A refused write is logged; the
// caller still gets its alpha.
void DumpAlpha(VmoSeg& h) {
  const int32_t n = h.dump_frame++;
  try {
    vmo::HetMem image(static_cast<unsigned>(h.alpha.cols), static_cast<unsigned>(h.alpha.rows),
                      vmo::HetMem::FMT_8UC1);
    h.alpha.copyTo(image.Mat());
    int rc = 1;
    if (h.dumper.CreateFrame(static_cast<unsigned>(n)) == 0 && h.dumper.Frame()) {
      std::unique_ptr<vmo::Hdf5Group> computed = h.dumper.Frame()->CreateGroup("COMPUTED");
      if (computed) rc = computed->CreateDatasetAndWriteImage("ALPHA", image);
    }
    if (rc != 0) VMOLOG(gSegAlphaLog, 4, "ERROR: Can't write dump frame " << n);
  } catch (...) {
    // The HDF5 library's exceptions are not std::exception.
    VMOLOG(gSegAlphaLog, 4, "ERROR: Can't write dump frame " << n);
  }
}

int32_t ComputeAlpha(VmoSeg* h, const VmoSegBuf* input, ColorSpaceType layoutArg, VmoSegBuf* alpha) {
  if (!h) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: Invalid VmoSeg pointer.");
    return -1;
  }
  const int w = h->setup_width, ht = h->setup_height;
  const int layout = static_cast<int>(layoutArg);
  const LayoutView lv = ViewOf(layout, ht);
  if (input && (input->width != w || input->height != ht)) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: vmo_seg_get_alpha: input is " << input->width << "x" << input->height
                                                          << ", the segmenter was set up for " << w << "x" << ht);
    return -1;
  }
  if (alpha && (alpha->width != w || alpha->height != ht)) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: vmo_seg_get_alpha: alpha is " << alpha->width << "x" << alpha->height
                                                          << ", the segmenter was set up for " << w << "x" << ht);
    return -1;
  }
  if ((lv.evenWidth && w % 2 != 0) || (lv.evenHeight && ht % 2 != 0)) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: vmo_seg_get_alpha: layout " << layout << " needs an even "
                                                        << (w % 2 != 0 && lv.evenWidth ? "width" : "height"));
    return -1;
  }
  cv::Mat in, out;
  if (!vmoseg::CheckedView(input, lv.rows, w, lv.channels, "vmo_seg_get_alpha", "input", in) ||
      !vmoseg::CheckedView(alpha, ht, w, 1, "vmo_seg_get_alpha", "alpha", out))
    return -1;

  // What the engine reads: for an unwidened handle a BGR picture is the caller's own memory.
  const cv::Mat* picture = &h->input;
  if (h->widened) {
    cv::Mat region = h->input(cv::Rect(0, 0, w, ht));  // columns beyond stay zero
    if (lv.code < 0) in.copyTo(region);
    else cv::cvtColor(in, region, lv.code);  // same size and type: written in place
  } else if (lv.code < 0) {
    picture = &in;
  } else {
    cv::cvtColor(in, h->converted, lv.code);  // h->input shares this storage
  }

  // The matte goes straight into the caller's buffer; a dump needs the handle's own copy too.
  const bool dumping = h->dump_enabled;
  cv::Mat& matte = dumping ? h->alpha : out;
  const uint8_t* const given = matte.data;
  h->engine->Run(*picture, matte);
  if (matte.rows != ht || matte.cols != w || matte.type() != CV_8UC1 || matte.data != given) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: vmo_seg_get_alpha: the engine gave a " << matte.cols << "x" << matte.rows
                                                                   << " alpha");
    h->alpha.create(ht, w, CV_8UC1);
    return -1;
  }

  if (dumping) {
    std::lock_guard<std::mutex> lock(h->dump_lock);
    DumpAlpha(*h);
    h->alpha.copyTo(out);
  }
  h->avg_exec_time = h->engine->GetAvgExecutionTime();
  return 0;
}

int32_t OpenDumper(VmoSeg* h, const std::string& path) {
  if (!h) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: Invalid VmoSeg pointer.");
    return -1;
  }
  std::lock_guard<std::mutex> lock(h->dump_lock);
  if (h->dumper.Open(path, vmo::Hdf5If::MODE_WRITE, 9) != 0) {
    VMOLOG(gSegAlphaLog, 4, "ERROR: Can't open dump file: " << path);
    return -1;
  }
  h->dump_enabled = true;  // frame numbers go on from the handle's counter
  return 0;
}

}  // namespace

extern "C" int32_t vmo_seg_get_alpha(VmoSeg* handle, const VmoSegBuf* input, ColorSpaceType layout,
                                     VmoSegBuf* alpha) {
  return vmoseg::Guarded("vmo_seg_get_alpha", -1, [&] { return ComputeAlpha(handle, input, layout, alpha); });
}

extern "C" float vmo_seg_get_fps(VmoSeg* handle) {
  if (!handle || handle->avg_exec_time <= 0.0f) return 0.0f;
  return 1000.0f / handle->avg_exec_time;
}

int32_t vmo_seg_init_dumper(VmoSeg* handle, std::string path, int32_t /*unused*/) {
  return vmoseg::Guarded("vmo_seg_init_dumper", -1, [&] { return OpenDumper(handle, path); });
}
