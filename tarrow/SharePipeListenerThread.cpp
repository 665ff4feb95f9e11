#include "SharePipeListenerThread.h"

#include "LinkNames.h"
#include "MLApp.h"
#include "MLLog.h"
#include "MLMessage.h"
#include "ShareRequest.h"
#include "TarrowCodes.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {
std::mutex gServerLock;  // start and stop of the pipe and its listener
dravik::MLPipe* gPipe = nullptr;
SharePipeListenerThread* gListener = nullptr;
std::string gPipeName;
std::atomic<bool> gServing{false};
}  // namespace

bool SharePipeListenerThread::startServing(std::int32_t group, std::uint32_t hostProcessId, HostedPlugin* first) {
    std::lock_guard<std::mutex> lock(gServerLock);
    if (gPipe) return false;  // one share pipe per process
    const std::string name = kx::sharePipeName(group, hostProcessId);
    dravik::MLPipe* pipe = new dravik::MLPipe;
    if (!pipe->createPipeToReadFrom(name)) {
        mlShowMessage("p.createPipeToReadFrom ( re-using ) failed", name.c_str());
        delete pipe;
        return false;
    }
    gPipe = pipe;
    gPipeName = name;
    gListener = new SharePipeListenerThread(*pipe, group, hostProcessId, first);
    gServing = true;
    if (!gListener->start()) {
        delete gListener;
        gListener = nullptr;
        gPipe->close();
        delete gPipe;
        gPipe = nullptr;
        gServing = false;
        return false;
    }
    return true;
}

bool SharePipeListenerThread::serving() { return gServing.load(); }

bool SharePipeListenerThread::stopServing() {
    std::lock_guard<std::mutex> lock(gServerLock);
    if (SharePipeListenerThread* listener = gListener) {
        listener->stop_ = true;
        // An empty request wakes a listener that waits for a client; one that is
        // handing a request on sees the stop flag when it comes back.
        bool woken = false;
        for (int waited = 0; !listener->ended_ && waited < kStopBoundMs; waited += 20) {
            if (!woken) woken = dravik::MLPipe::sendEmptyMessage(gPipeName);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A listener given up (now or by an earlier stop) may still use itself
        // and the pipe: both are kept for the rest of the process.
        if (listener->abandoned() || !listener->join(1000)) return listener->ended_;
        delete listener;
        gListener = nullptr;
    }
    gServing = false;
    if (gPipe) {
        gPipe->close();
        delete gPipe;
        gPipe = nullptr;
    }
    return true;
}

void SharePipeListenerThread::run() {
    if (!first_) {
        mlShowMessage("bp == NULL", kx::kVersionText);
    } else if (unsigned char* buffer = new (std::nothrow) unsigned char[kx::share_request::kSize]) {
        serve(buffer);
        // New clients find no pipe from now on; the requests written already
        // are handed on all the same: their engines count on being served.
        pipe_.refuseNewClients();
        while (pipe_.takeWaitingClient())
            if (take(buffer) == Taken::Request) handOn(buffer);
        delete[] buffer;
    } else {
        mlShowMessage("!pRunInSameTarrowData", "tarrow");
    }
    // Sharing ends with the listener: later engines find no pipe and launch
    // their own tarrow at once (a pipe left open would take their requests).
    pipe_.close();
    gServing = false;
    ended_ = true;
}

void SharePipeListenerThread::serve(unsigned char* buffer) {
    while (!stop_) {
        if (!pipe_.waitForClient()) {
            mlDiagnostic("Error %d reading from client: \n", pipe_.error());
            std::fflush(stdout);
            return;
        }
        switch (take(buffer)) {
            case Taken::Empty:
                return;
            case Taken::Request:
                handOn(buffer);
                break;
            case Taken::Nothing:
                break;
        }
    }
}

SharePipeListenerThread::Taken SharePipeListenerThread::take(unsigned char* buffer) {
    const int size = static_cast<int>(kx::share_request::kSize);
    std::memset(buffer, 0, static_cast<size_t>(size));
    int count = 0;
    bool truncated = false;
    if (!pipe_.read(buffer, size, &count, &truncated)) {
        // This client only: it sent nothing in time, or its read failed.
        mlDiagnostic("Error %d reading from client: \n", pipe_.error());
        std::fflush(stdout);
        pipe_.disconnect();
        return Taken::Nothing;
    }
    const void* nul = std::memchr(buffer, 0, static_cast<size_t>(count));
    const int shown = nul ? static_cast<int>(static_cast<unsigned char*>(const_cast<void*>(nul)) - buffer) : count;
    mlDiagnostic("Read %d bytes: %.*s\n", count, shown, reinterpret_cast<const char*>(buffer));
    pipe_.disconnect();
    std::fflush(stdout);
    if (count == 0) return Taken::Nothing;  // closed without writing
    if (buffer[0] == 0) return Taken::Empty;
    kx::ShareRequest request;
    const kx::ShareRequestFault fault =
        truncated ? kx::ShareRequestFault::WrongSize
                  : kx::parseShareRequest(buffer, static_cast<size_t>(count), group_, hostProcessId_, &request);
    if (fault != kx::ShareRequestFault::None) {
        mlDiagnostic("Share request dropped: %s\n", kx::shareRequestFaultText(fault));
        std::fflush(stdout);
        return Taken::Nothing;
    }
    return Taken::Request;
}

void SharePipeListenerThread::handOn(unsigned char* buffer) {
    if (MLApp* app = MLApp::instance()) app->sendToMainThread(kCodeShareRequest, buffer);
}
