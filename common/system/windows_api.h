// windows.h as every Windows part of the tools includes it: without the
// rarely used interfaces, and without the min and max macros that would
// clash with the standard library's.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
