// Windows: "TASKKILL /F /PID <id> " through the shell's extended execute.
#include "ForcedTermination.h"

#include "MLMessage.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <string>

void terminateTarrow(std::uint32_t processId) {
    if (processId == 0) return;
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
