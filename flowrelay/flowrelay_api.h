#pragma once

// The classes that flowrelay.dll exports: exported while the library itself is built
// (FLOWRELAY_BUILD), imported by a host that includes their headers.
#if defined(FLOWRELAY_BUILD)
#define FLOWRELAY_CLASS __declspec(dllexport)
#else
#define FLOWRELAY_CLASS __declspec(dllimport)
#endif
