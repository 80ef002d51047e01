/*
 * Supplies the two build hooks, so that creation yields a CHCDriver.
 */
#include "driver/driver_entry.h"
#include "driver/hikvision/hc_driver.h"

IDriverControl* NewBuildDriver() { return new CHCDriver; }

const char* BuildDriverName() { return "Hikvision Driver"; }
