// Windows: no system call tracer here.
#include "SyscallTrace.h"

SyscallTrace::SyscallTrace() = default;
SyscallTrace::~SyscallTrace() = default;
// Always false, so callers report unavailableReason; start then fails, and stop and countProgram
// leave the counts empty.
bool SyscallTrace::available() const { return false; }
std::string SyscallTrace::unavailableReason() const { return "no tracer on Windows"; }
bool SyscallTrace::start() { return false; }
void SyscallTrace::stop() {}
SyscallCounts SyscallTrace::countProgram(const std::vector<std::string>&) { return SyscallCounts(); }
