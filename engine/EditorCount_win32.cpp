// Win32 part of the editor count: OleInitialize / OleUninitialize, taken from
// ole32.dll at run time so that the engine does not import it at load.
#include "EditorCount.h"

#include <windows.h>

namespace editor_count {
namespace {

typedef HRESULT(WINAPI* OleInitializeFn)(LPVOID);
typedef void(WINAPI* OleUninitializeFn)();

HMODULE ole32() {
    static HMODULE module = LoadLibraryA("ole32.dll");
    return module;
}

template <typename Fn>
Fn oleFunction(const char* name) {
    HMODULE m = ole32();
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

}  // namespace

bool initialiseOle() {
    OleInitializeFn init = oleFunction<OleInitializeFn>("OleInitialize");
    // S_OK and S_FALSE both count one initialisation to undo.
    return init && SUCCEEDED(init(nullptr));
}

void uninitialiseOle() {
    OleUninitializeFn uninit = oleFunction<OleUninitializeFn>("OleUninitialize");
    if (uninit) uninit();
}

}  // namespace editor_count
