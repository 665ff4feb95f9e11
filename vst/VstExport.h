// Marks the entry points a plug-in library exports. Everything else in a
// plug-in library is hidden (built with -fvisibility=hidden).
#pragma once

#if defined(_WIN32)
#define VST_EXPORT extern "C" __declspec(dllexport)
#else
#define VST_EXPORT extern "C" __attribute__((visibility("default")))
#endif
