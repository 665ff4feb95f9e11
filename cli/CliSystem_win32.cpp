// Windows side of the command's system layer.
#include "CliSystem.h"

#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <cstdio>

#include <filesystem>
#include <vector>

namespace kx {
namespace cli {

std::string programFolder() {
    // 32768 wide characters covers the longest Windows path. A return equal to the buffer size
    // means the name was cut, and that case gives the empty string, as a failure does.
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return std::string();
    return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path().u8string();
}

void endLaunched(const LaunchedTarrow& process, int waitMs) {
    HANDLE handle = static_cast<HANDLE>(process.nativeHandle());
    if (!handle || !process.alive()) return;
    TerminateProcess(handle, 1);
    // A negative waitMs waits without limit.
    WaitForSingleObject(handle, waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs));
}

// argc and argv go unused because the arguments come from the wide command line. Its first entry,
// the program, is skipped. CommandLineToArgvW allocates one block, which LocalFree releases, and
// its failure gives no arguments.
std::vector<std::string> utf8Arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(std::filesystem::path(wide[i]).u8string());
    LocalFree(wide);
    return arguments;
}

const char* pluginSuffix() { return ".dll"; }

bool bundlesLinkRuntime() { return false; }

const char* textLineEnd() { return "\r\n"; }

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace cli
}  // namespace kx
