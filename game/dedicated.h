// dedicated: stand-in for the engine's dedicated server library
// (dedicated.dll), of which the battle server report uses StopServer.
#pragma once

#if defined(_WIN32)
#if defined(DEDICATED_BUILD)
#define DEDICATED_API __declspec(dllexport)
#else
#define DEDICATED_API __declspec(dllimport)
#endif
#else
#define DEDICATED_API __attribute__((visibility("default")))
#endif

extern "C" {

// Stops the dedicated server in whose process the caller runs.  The
// stand-in only counts the calls.
DEDICATED_API void StopServer(void);

// Stand-in test hook: how many times StopServer has been called.
DEDICATED_API int DedicatedSim_StopServerCalls(void);

}  // extern "C"
