// MLPipe: the portable algorithms and messages on the per-OS primitives.
#include "MLPipe.h"

#include "MLLog.h"

#include <cstdio>

namespace dravik {

MLPipe::MLPipe() = default;

MLPipe::~MLPipe() { close(); }

// The close() comes first so a reused object drops its earlier OS state, and path_ is set before
// osCreateServer reads it.
bool MLPipe::createPipeToReadFrom(const std::string& name) {
    close();
    path_ = osPath(name);
    switch (osCreateServer()) {
        case OsResult::Ok:
            return true;
        case OsResult::Exists:
        case OsResult::Busy:
            return false;  // another server of the name serves it
        case OsResult::Failed:
            break;
    }
    // Only the Failed case gets here; error_ holds the code that osCreateServer stored.
    mlDiagnostic("Error %d while creating pipe\n", error_);
    std::fflush(stdout);
    return false;
}

bool MLPipe::openForWriting(const std::string& name) {
    close();
    path_ = osPath(name);
    // Each busy result waits once and then retries the open; the loop ends on success, on any
    // other failure, or when the wait gives up.
    for (;;) {
        const OsResult r = osOpenClient(true);
        if (r == OsResult::Ok) return true;
        if (r != OsResult::Busy) {
            mlDiagnostic("Could not open pipe, error %d\n", error_);
            std::fflush(stdout);
            return false;
        }
        if (!osWaitWhileBusy()) {
            mlDiagnostic("Could not open pipe: wait timed out.\n");
            std::fflush(stdout);
            return false;
        }
    }
}

bool MLPipe::write(const void* bytes, int count) {
    if (osWrite(bytes, count)) return true;
    mlDiagnostic("Error %d writing to server\n", error_);
    std::fflush(stdout);
    return false;
}

// Only the connected client is dropped; the server keeps its pipe for the next client.
void MLPipe::disconnect() {
    if (os_) osDisconnect();
}

void MLPipe::close() {
    if (!os_) return;
    osDisconnect();
    osClose();
}

// A temporary client that never waits on a busy instance and prints nothing on failure; its
// destructor closes the connection after the one-byte write.
bool MLPipe::sendEmptyMessage(const std::string& name) {
    MLPipe pipe;
    pipe.path_ = osPath(name);
    if (pipe.osOpenClient(false) != OsResult::Ok) return false;
    const unsigned char empty = 0;
    return pipe.osWrite(&empty, 1);
}

}  // namespace dravik
