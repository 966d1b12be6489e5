// Access to the one engine object from the engine's own parts.
#pragma once

#include "MediaCoreIFace.h"

// The registered engine object, else the library's own, theApp. Name spelled as the engine's parts call it.
InternalMediaCoreIFace* GetAppInfoInstace();
MediaCoreIFace* getMediaCore();

// Makes `engine` the object the accessors return in place of theApp (null restores theApp).
// Tests register a fake.
void RegisterAppInfoInstance(InternalMediaCoreIFace* engine);
