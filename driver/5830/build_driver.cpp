/*
 * Supplies the two build hooks of driver_entry.h, so that creation yields a C5830Driver.
 */
#include "driver/5830/driver_5830.h"
#include "driver/driver_entry.h"

IDriverControl* NewBuildDriver() { return new C5830Driver(); }

const char* BuildDriverName() { return "5830 Driver"; }
