// Windows entry of the tarrow program (a GUI program: no console window when
// the shell starts it). Its parameter is the link name or "ANALYZE".
#include "LinkNames.h"
#include "TarrowApp.h"

#include <windows.h>

#include <string>

#ifndef KX_TARROW_VERSION
#define KX_TARROW_VERSION kx::kVersionText
#endif

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    std::string parameter = commandLine ? commandLine : "";
    // The shell may quote the parameter or pad it with blanks.
    const std::string::size_type first = parameter.find_first_not_of(" \t\"");
    const std::string::size_type last = parameter.find_last_not_of(" \t\"");
    parameter = first == std::string::npos ? std::string() : parameter.substr(first, last - first + 1);
    return tarrowMain(parameter, KX_TARROW_VERSION);
}
