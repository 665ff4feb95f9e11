// Counting the system calls of a stretch of this process (its threads and
// the processes they start), for the benchmarks. Linux: strace -f -c attached
// to this process; elsewhere not available (the benchmark says so).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct SyscallCounts {
    int total = 0;
    // The most frequent calls, most frequent first.
    std::vector<std::pair<std::string, int>> top;
};

class SyscallTrace {
public:
    SyscallTrace();
    ~SyscallTrace();
    SyscallTrace(const SyscallTrace&) = delete;
    SyscallTrace& operator=(const SyscallTrace&) = delete;

    bool available() const;
    std::string unavailableReason() const;
    // Attaches the tracer to this process; returns once it traces.
    bool start();
    // Detaches it; counts() then holds what it saw.
    void stop();
    SyscallCounts counts() const { return counts_; }

    // The system calls of a whole program run (argv[0] a full path).
    static SyscallCounts countProgram(const std::vector<std::string>& argv);

private:
    std::string output_;
    int tracer_ = 0;
    SyscallCounts counts_;
};
