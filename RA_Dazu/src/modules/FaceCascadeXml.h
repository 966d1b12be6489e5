// The built-in frontal-face cascade: OpenCV's haarcascade_frontalface_alt.xml, compiled into the
// library so detectors read it from memory and need no data file at run time.
#pragma once

#include <string>

// The cascade's XML text, unchanged; each call builds a new string. Load it with a
// cv::FileStorage opened for reading from memory and cv::CascadeClassifier::read on its first
// top-level node.
std::string GetFaceCascadeXml();
