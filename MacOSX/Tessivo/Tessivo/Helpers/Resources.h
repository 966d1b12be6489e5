// Where the application finds its installed resources: share/tessivo beside its bin folder.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

namespace tessivo {

// <executable's folder>/../share/tessivo, without a trailing slash.
QString resourceDir();
// A file or folder below resourceDir(); `relative` uses forward slashes.
QString resourcePath(QStringView relative);

}  // namespace tessivo
