#include "driver/driver_entry.h"

// The Hikvision driver class is not part of this build yet: creation is refused.
IDriverControl* NewBuildDriver() { return nullptr; }

const char* BuildDriverName() { return "Hikvision Driver"; }
