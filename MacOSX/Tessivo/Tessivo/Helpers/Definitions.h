// Constants and small helpers the application's parts share: sizes, addresses, the depth-camera
// test and the pointer state of the custom-drawn controls.
#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace tessivo {

inline constexpr double standardCornerRadius = 8.0;
inline constexpr QSize backgroundImageSize{960, 540};
inline constexpr QSize backgroundThumbnailSize{960, 540};

// The About view's update link; following it checks for updates instead of opening a browser.
const QUrl& updateCheckLink();
bool isUpdateCheckLink(const QUrl& url);

// `base` with `path` appended to its path.
QUrl addressWithPath(const QUrl& base, const QString& path);

// True when the lower-cased name contains a depth camera's name ("kinect", "intel realsense 415"...).
bool isDepthCamera(const QString& name);

}  // namespace tessivo

// Pointer state of the custom-drawn controls; std::hash hashes it by its raw value.
enum class VLMouseState : int { enter = 0, exit = 1, move = 2, down = 3, up = 4 };

std::optional<VLMouseState> mouseStateFromRaw(int raw);
