#pragma once
// <windows.h> for the window code. The core's numbered texts are read with
// tav::LoadString, so the resource function's macro of that name goes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef LoadString
