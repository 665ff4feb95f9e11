// Helpers shared by the IPC tests: unique object names, the peer program,
// the message log, timing.
#pragma once

#include "MLMessage.h"
#include "MLProcess.h"
#include "TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

namespace kxipctest {

using kxtest::ChildProcess;

// Every name that uniqueName() gave out in this process, in order.
inline std::vector<std::string>& issuedNames() {
    static std::vector<std::string> names;
    return names;
}

// A name no other test (or tree running in parallel) uses. [main-thread]
inline std::string uniqueName(const char* tag) {
    static int counter = 0;
    std::string name = "kxt" + std::to_string(mlCurrentProcessId()) + "-" + std::to_string(counter++) + tag;
    issuedNames().push_back(name);
    return name;
}

// The peer program: the other bitness when this tree has one, else this tree's.
inline std::string peerProgram() {
    const std::string peer = kxtest::peerProgram("kx_ipc_peer");
    return peer.empty() ? kxtest::ownProgram("kx_ipc_peer") : peer;
}

inline bool startPeer(ChildProcess& child, std::vector<std::string> args) {
    args.insert(args.begin(), peerProgram());
    return child.start(args);
}

// Runs the peer to its end (up to timeoutMs) and returns its exit code.
inline int runPeer(std::vector<std::string> args, int timeoutMs = 30000) {
    ChildProcess child;
    if (!startPeer(child, std::move(args))) return -1;
    const int r = child.wait(timeoutMs);
    if (r == kxtest::kTimedOut) child.kill();
    return r;
}

// Routes every message (of this process and its children) to a fresh log.
class MessageLog {
public:
    MessageLog() : path_(kxtest::tempPath("kx-ipc-messages", ".log")) {
        kxtest::setEnv(KESTRIX_MESSAGE_LOG_ENV, path_.c_str());
    }
    ~MessageLog() { kxtest::removeFile(path_); }
    std::vector<MLLoggedMessage> read() const { return mlReadMessageLog(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::string str(int v) { return std::to_string(v); }

}  // namespace kxipctest
