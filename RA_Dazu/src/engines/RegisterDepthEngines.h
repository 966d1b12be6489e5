// RegisterDepthEngines: the depth-camera engine families join the engine registry by family number.
#pragma once

// Registers the thirteen families (0, 1, 2, 3, 4, 5, 6, 10, 11, 12/13, 14/15, 16); done once
// when the library loads, again after a test has unregistered them.
void RegisterDepthEngines();
