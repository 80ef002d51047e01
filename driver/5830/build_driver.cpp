#include "driver/driver_entry.h"

// The 5830 driver class is not part of this build yet: creation is refused.
IDriverControl* NewBuildDriver() { return nullptr; }

const char* BuildDriverName() { return "5830 Driver"; }
