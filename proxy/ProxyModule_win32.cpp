// Windows: DllMain records nothing on attach and frees the engine on detach.
#include "ProxyModule.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
    // At process exit (reserved != null) other threads are gone and the
    // loader lock is held: freeing another library then is unsafe.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) proxyDetach();
    return TRUE;
}
