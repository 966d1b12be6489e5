// Access to the one engine object from the engine's own parts.
#pragma once

#include "MediaCoreIFace.h"

// The engine object, or null while none is registered. Name spelled as the engine's parts call it.
InternalMediaCoreIFace* GetAppInfoInstace();
MediaCoreIFace* getMediaCore();

// Makes `engine` the object the accessors return (null unregisters). The engine object
// registers itself when it is created; tests register a fake.
void RegisterAppInfoInstance(InternalMediaCoreIFace* engine);
