// UE_Config: the record keeps its defaults; there is no configuration file.
#include "ue/UE_Config.h"

int UE_Config::save(const char*) const { return 0; }
int UE_Config::load(const char*) { return 0; }
