// Windows: "TASKKILL /F /PID <id> " through the shell's extended execute.
#include "ForcedTermination.h"

#include "MLMessage.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

void terminateTarrow(const kx::LaunchedTarrow& tarrow) {
    // The launch's handle stays open meanwhile, so the id names that process.
    if (tarrow.id() <= 1 || !tarrow.alive()) return;
    const std::uint32_t processId = tarrow.id();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::string parameters = "/F /PID " + std::to_string(processId) + " ";
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = nullptr;
    info.lpFile = "TASKKILL";
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExA(&info)) {
        mlShowMessageEx("Error launching process", "ZOVU", kMLMessageNoOwner);
        return;
    }
    if (info.hProcess) CloseHandle(info.hProcess);  // not waited for
}
