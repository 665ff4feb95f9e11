// What the host-like benchmarks need from the system: a real-time audio
// thread, CPU placement, and the bare semaphore pair that is the floor of
// every hand-off. One implementation file per OS.
#pragma once

#include <string>

namespace kxbench {

// Raises the calling thread to the priority hosts give their audio threads
// (POSIX: SCHED_FIFO; Windows: time-critical in a real-time class process).
// False with the reason in *why when the system refuses.
bool raiseToRealTime(std::string* why);

// Restricts where the calling thread (POSIX) or this process (Windows) runs:
// cpu >= 0 one CPU, -1 every CPU. Processes started afterwards inherit it.
bool pinToCpu(int cpu);

// The CPU the calling thread runs on now, -1 when unknown.
int currentCpu();

// Number of CPUs this process may use.
int cpuCount();

// A bare request/reply pair between two processes (Linux: two futex words in
// one shared page; Windows: two named semaphores), without any of the
// system's layers. The creating side calls, the opening side serves.
class RawPair {
public:
    RawPair() = default;
    ~RawPair();
    RawPair(const RawPair&) = delete;
    RawPair& operator=(const RawPair&) = delete;
    bool create(const std::string& name);
    bool open(const std::string& name);
    // Release the request, wait for the reply (with a time-out, as the
    // system's calls do).
    void call();
    // Wait for the request without limit, release the reply.
    void serve();
    void close();
    static const char* label();

private:
    void* a_ = nullptr;
    void* b_ = nullptr;
    std::string path_;
};

}  // namespace kxbench
