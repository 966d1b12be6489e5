// FrameAccess: what the weight modules read of a frame and of its user records, by the names the
// modules use, over the frame's own fields. Modules read frames only through this layer.
#pragma once

#include <opencv2/core/types.hpp>

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "frames/VmoFrame.h"
#include "frames/VmoFrame3D.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"

namespace frame_access {

// Planes at the working size unless said otherwise.
inline const vmo::HetMem& ColorPlane(const vmo::Frame& f) { return f.colorWork; }        // 8-bit BGR
inline const vmo::HetMem& FullColor(const vmo::Frame& f) { return f.color; }             // camera size
inline const vmo::HetMem& GaussColor(const vmo::Frame& f) { return f.gaussColor(); }     // 5x5, sigma 2
inline const vmo::HetMem& HsvPlane(const vmo::Frame& f) { return f.hsvWork; }            // hue 0..179
inline const vmo::HetMem& AlphaPlane(const vmo::Frame& f) { return f.alphaWork; }        // 255 person
inline const vmo::HetMem& RegionPlane(const vmo::Frame& f) { return f.maskWork; }        // 3 fg, 1 bg, 0 open
inline const vmo::HetMem& SignedRegionPlane(const vmo::Frame& f) { return f.floatWorkA; }  // > 0 person side
inline const vmo::HetMem& AuxRegionPlane(const vmo::Frame& f) { return f.floatWorkB; }   // > 0 hand area
inline uint32_t FrameMode(const vmo::Frame& f) { return f.mode; }

// Region plane labels.
inline constexpr uint8_t kRegionForeground = 3;
inline constexpr uint8_t kRegionBackground = 1;
inline constexpr uint8_t kRegionOpen = 0;
// The signed region plane's marker value that the disparity node treats apart.
inline constexpr float kSignedRegionMarker = 1000.0f;

inline const cv::Mat& ExternalNodeWeights(const vmo::Frame& f) { return f.externalNodeWeights; }
inline const cv::Mat& ExternalEdgeWeightsH(const vmo::Frame& f) { return f.externalEdgeWeightsH; }
inline const cv::Mat& ExternalEdgeWeightsV(const vmo::Frame& f) { return f.externalEdgeWeightsV; }
inline std::map<std::string, std::map<std::string, cv::Mat>>& ModuleImages(vmo::Frame& f) { return f.namedMats; }

// Depth-frame planes; null for a colour-only frame.
inline const vmo::HetMem* InfraredBrightness(const vmo::Frame& f) {  // 16-bit signed, -1 after reset
  const auto* f3 = dynamic_cast<const vmo::Frame3D*>(&f);
  return f3 ? &f3->infraredProc : nullptr;
}
inline const vmo::HetMem* UvMap(const vmo::Frame& f) {  // (u, v) fractions per depth pixel
  const auto* f3 = dynamic_cast<const vmo::Frame3D*>(&f);
  return f3 ? &f3->uv : nullptr;
}

// User lists; an absent list reads as empty.
inline std::span<const vmo::userInfo> Users(const vmo::Frame& f) {
  return f.users ? std::span<const vmo::userInfo>(*f.users) : std::span<const vmo::userInfo>();
}
inline std::span<const ::userInfo> LegacyUsers(const vmo::Frame& f) {
  return f.legacyUsers ? std::span<const ::userInfo>(*f.legacyUsers) : std::span<const ::userInfo>();
}

// Box edges; a valid head box has right > left and bottom > top.
struct Box {
  int32_t top, bottom, right, left;
};

inline bool HeadFound(const vmo::userInfo& u) { return u.head.valid; }
inline Box HeadBox(const vmo::userInfo& u) { return {u.head.box.top, u.head.box.bottom, u.head.box.right, u.head.box.left}; }
inline Box UserBox(const vmo::userInfo& u) { return {u.body.top, u.body.bottom, u.body.right, u.body.left}; }
inline cv::Point Centroid(const vmo::userInfo& u) { return {u.body.mean0, u.body.mean1}; }  // (column, row)
inline const cv::RotatedRect& HeadEllipse(const vmo::userInfo& u) { return u.ellipse; }
inline bool OuterEllipseValid(const vmo::userInfo& u) { return u.ellipseValid; }
// Either change flag makes the colour histories forget near the user.
inline bool UserChanged(const vmo::userInfo& u) { return u.flagA != 0 || u.flagB != 0; }

// Legacy records: bottom and right exclusive.
inline Box UserBox(const ::userInfo& u) { return {u.body.top, u.body.bottom, u.body.right, u.body.left}; }
inline bool UserChanged(const ::userInfo& u) { return u.isNew || u.entered; }

}  // namespace frame_access
