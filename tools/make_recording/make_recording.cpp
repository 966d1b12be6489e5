// make_recording: writes a short colour recording of a person moving across a backdrop, in the
// dump layout the replay camera plays, from a portrait picture and a backdrop picture.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dump/DumpLayout.h"
#include "utils/het_mem.h"
#include "utils/hdf5_if.h"
#include "vmo_seg.h"

namespace {

constexpr int kMaxSide = 1920;
constexpr int kMaxFrames = 600;

void usage() {
  std::fprintf(stderr,
               "usage: make_recording --person IMAGE --out FILE [--backdrop IMAGE] [--size WxH] [--frames N]\n"
               "  Cuts the person out of IMAGE and moves it across the backdrop (a generated texture\n"
               "  when no backdrop picture is given), one frame group per step.\n");
}

bool parseSize(const std::string& text, cv::Size& size) {
  int w = 0, h = 0;
  char x = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || x != 'x') return false;
  // Widths that fill whole 32-bit words keep a BGR24 frame's rows unpadded downstream.
  if (w < 160 || h < 160 || w > kMaxSide || h > kMaxSide || w % 4 != 0) return false;
  size = {w, h};
  return true;
}

// Scales and centre-crops a picture so it covers `size` exactly.
cv::Mat cover(const cv::Mat& picture, cv::Size size) {
  const double s = std::max(double(size.width) / picture.cols, double(size.height) / picture.rows);
  cv::Mat scaled;
  cv::resize(picture, scaled, cv::Size(std::max(size.width, int(picture.cols * s + 0.5)),
                                       std::max(size.height, int(picture.rows * s + 0.5))),
             0, 0, cv::INTER_AREA);
  const cv::Rect crop((scaled.cols - size.width) / 2, (scaled.rows - size.height) / 2, size.width, size.height);
  return scaled(crop).clone();
}

// A fixed, busy texture (a wall of tiles with fine grain) for machines without backdrop pictures.
cv::Mat generatedBackdrop(cv::Size size) {
  cv::Mat wall(size, CV_8UC3);
  cv::RNG rng(20);
  rng.fill(wall, cv::RNG::UNIFORM, cv::Scalar(90, 100, 110), cv::Scalar(170, 180, 190));
  for (int y = 0; y < size.height; y += 24)
    for (int x = (y / 24) % 2 * 20; x < size.width; x += 40)
      cv::rectangle(wall, cv::Rect(x, y, 38, 22),
                    cv::Scalar(rng.uniform(40, 220), rng.uniform(40, 220), rng.uniform(40, 220)), 2);
  return wall;
}

// The person's matte: the segmenter's alpha made binary, its largest part kept and its edge
// feathered, so tiny numeric differences between machines do not change the picture.
cv::Mat personMatte(const cv::Mat& portrait) {
  VmoSegSetupInfo info{portrait.cols, portrait.rows};
  VmoSeg* seg = vmo_seg_create(&info);
  if (!seg) throw std::runtime_error("the segmentation engine cannot start (are its model files in place?)");
  cv::Mat input = portrait.clone();
  cv::Mat alpha(portrait.size(), CV_8UC1, cv::Scalar(0));
  VmoSegBuf in{input.cols, input.rows, 3, input.data};
  VmoSegBuf out{alpha.cols, alpha.rows, 1, alpha.data};
  const int rc = vmo_seg_get_alpha(seg, &in, COLOR_SPACE_BGR, &out);
  vmo_seg_destroy(seg);
  if (rc != 0) throw std::runtime_error("the segmentation engine refused the portrait");

  cv::Mat binary = alpha > 127, labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8);
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (best == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
  if (best == 0) throw std::runtime_error("no person found in the portrait");
  cv::Mat matte = labels == best;
  cv::GaussianBlur(matte, matte, cv::Size(5, 5), 0);
  return matte;
}

}  // namespace

int main(int argc, char** argv) {
  std::string personPath, backdropPath, outPath;
  cv::Size size(640, 360);
  int frames = 48;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--person" && hasValue) personPath = argv[++i];
    else if (a == "--backdrop" && hasValue) backdropPath = argv[++i];
    else if (a == "--out" && hasValue) outPath = argv[++i];
    else if (a == "--size" && hasValue) {
      if (!parseSize(argv[++i], size)) {
        std::fprintf(stderr, "make_recording: bad size \"%s\" (WxH, sides 160..%d, width a multiple of 4)\n", argv[i],
                     kMaxSide);
        return 2;
      }
    } else if (a == "--frames" && hasValue) {
      frames = std::atoi(argv[++i]);
      if (frames < 2 || frames > kMaxFrames) {
        std::fprintf(stderr, "make_recording: frames must be 2..%d\n", kMaxFrames);
        return 2;
      }
    } else {
      usage();
      return 2;
    }
  }
  if (personPath.empty() || outPath.empty()) {
    usage();
    return 2;
  }

  try {
    const cv::Mat portrait = cv::imread(personPath, cv::IMREAD_COLOR);
    if (portrait.empty()) throw std::runtime_error("cannot read the portrait " + personPath);
    cv::Mat backdrop;
    if (!backdropPath.empty()) {
      backdrop = cv::imread(backdropPath, cv::IMREAD_COLOR);
      if (backdrop.empty()) throw std::runtime_error("cannot read the backdrop " + backdropPath);
      backdrop = cover(backdrop, size);
    } else {
      backdrop = generatedBackdrop(size);
    }

    // The person stands at the bottom edge, nine tenths of the frame high, and walks from the
    // left quarter to the right quarter.
    const int side = size.height * 9 / 10;
    cv::Mat person, matte;
    cv::resize(portrait, person, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    cv::resize(personMatte(portrait), matte, cv::Size(side, side), 0, 0, cv::INTER_LINEAR);
    cv::Mat personF, matteF, backdropF;
    person.convertTo(personF, CV_32FC3);
    cv::cvtColor(matte, matteF, cv::COLOR_GRAY2BGR);
    matteF.convertTo(matteF, CV_32FC3, 1.0 / 255);
    backdrop.convertTo(backdropF, CV_32FC3);
    const int left = size.width / 16, right = size.width - side - size.width / 16;

    // Written beside its place and renamed, so a build stopped half-way leaves no half recording.
    const std::string partPath = outPath + ".part";
    auto file = std::make_unique<vmo::Hdf5If>();
    if (file->Open(partPath, vmo::Hdf5If::MODE_WRITE, 6) != 0) throw std::runtime_error("cannot create " + partPath);
    vmo::DumpInfo dumpInfo;
    dumpInfo.family = 7;  // an ordinary colour camera
    dumpInfo.device = "Recorded Camera";
    vmo::WriteDumpInfo(*file, dumpInfo);
    for (int f = 0; f < frames; ++f) {
      const int x = left + (right - left) * f / (frames - 1);
      const cv::Rect at(std::max(0, x), size.height - side, side, side);
      cv::Mat picture = backdropF.clone();
      cv::Mat region = picture(at);
      cv::Mat blended = personF.mul(matteF) + region.mul(cv::Scalar::all(1.0) - matteF);
      blended.copyTo(region);
      vmo::HetMem plane(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), vmo::HetMem::FMT_8UC3);
      picture.convertTo(plane.Mat(), CV_8UC3);
      if (!vmo::WriteDumpEntry(*file, static_cast<unsigned>(f), vmo::PlaneMap{{"BGR", plane}}))
        throw std::runtime_error("cannot write frame " + std::to_string(f) + " to " + outPath);
    }
    vmo::WriteDumpCount(*file, static_cast<uint32_t>(frames));
    file.reset();  // closes the file
    std::error_code ec;
    std::filesystem::rename(partPath, outPath, ec);
    if (ec) throw std::runtime_error("cannot rename " + partPath + ": " + ec.message());
    std::printf("make_recording: %d frames of %dx%d in %s\n", frames, size.width, size.height, outPath.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_recording: %s\n", e.what());
    return 1;
  }
}
