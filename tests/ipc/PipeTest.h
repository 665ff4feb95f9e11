// Helpers of the pipe tests (pipe_test.cpp and, for the cases that have a
// meaning on POSIX only, pipe_test_posix.cpp): unique names, known message
// contents, one message written or read.
#pragma once

#include "MLPipe.h"
#include "MLProcess.h"

#include <atomic>
#include <string>
#include <vector>

namespace kxpipetest {

using dravik::MLPipe;

inline std::string uniquePipeName(const char* tag) {
    static std::atomic<int> counter{0};
    return std::string("kxpipe") + std::to_string(mlCurrentProcessId()) + "x" + std::to_string(counter++) + tag;
}

// The known contents of a message: byte i of pattern seed.
inline unsigned char pattern(int seed, int i) { return static_cast<unsigned char>((i * 7 + seed * 13 + 1) & 0xff); }
inline std::vector<unsigned char> patternBytes(int seed, int size) {
    std::vector<unsigned char> v(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) v[static_cast<size_t>(i)] = pattern(seed, i);
    return v;
}

// Writes one message to the server of name; false when that failed.
inline bool writeMessage(const std::string& name, const std::vector<unsigned char>& bytes) {
    MLPipe client;
    return client.openForWriting(name) && client.write(bytes.data(), static_cast<int>(bytes.size()));
}

// One message read by a server on its own thread.
struct Received {
    bool ok = false;
    int count = 0;
    bool truncated = false;
    std::vector<unsigned char> bytes;
};
inline Received readOne(MLPipe& server, int capacity) {
    Received r;
    r.bytes.assign(static_cast<size_t>(capacity), 0);
    r.ok = server.waitForClient() && server.read(r.bytes.data(), capacity, &r.count, &r.truncated);
    server.disconnect();
    r.bytes.resize(static_cast<size_t>(r.count));
    return r;
}

}  // namespace kxpipetest
