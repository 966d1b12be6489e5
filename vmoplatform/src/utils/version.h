// The platform library's version text and the process-wide termination flag.
#pragma once

namespace vmo {

const char* version();
void SetTermination(bool terminate);
bool GetTermination();

}  // namespace vmo
