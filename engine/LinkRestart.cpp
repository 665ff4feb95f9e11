/*
 * Keeps what a restart needs. startThread() turns recording on before starting the thread and
 * drops the thread if it fails to start. noteHostCall() tracks the program, resume and processing
 * state, and countRestart() limits how often restarts happen.
 */
#include "LinkRestart.h"

#include "MLProcess.h"

using namespace vst;

namespace {

constexpr std::int64_t kRestartWindowMs = 60000;

}  // namespace

void LinkRestart::startThread(TarrowRestartThread::Effect& effect) {
    // Only then are the host's calls recorded: without restarts nothing reads the record.
    recordForRestart_ = true;
    restartThread_.reset(new TarrowRestartThread(effect));
    if (!restartThread_->start()) restartThread_.reset();
}

void LinkRestart::stopThread() {
    if (!restartThread_) return;
    restartThread_->requestStop();
    restartThread_->join(-1);
    restartThread_.reset();
}

void LinkRestart::noteHostCall(int32 opcode, VstIntPtr value) {
    switch (opcode) {
        case effSetProgram:
            if (recordForRestart_) record_.program(static_cast<int32>(value));
            break;
        case effMainsChanged: hostResumed_ = value != 0; break;
        case effStartProcess: hostProcessing_ = true; break;
        case effStopProcess: hostProcessing_ = false; break;
        default: break;
    }
}

bool LinkRestart::countRestart() {
    const std::int64_t now = mlMonotonicMs();
    // restartTimesMs_ is a ring of the last three restart times, and the slot about to be
    // overwritten holds the oldest one. For example, restarts at 0, 10 and 20 s refuse a fourth at
    // 50 s but allow one at 61 s.
    if (restarts_ >= kMaxRestarts && now - restartTimesMs_[restarts_ % kMaxRestarts] < kRestartWindowMs)
        return false;
    restartTimesMs_[restarts_ % kMaxRestarts] = now;
    ++restarts_;
    return true;
}
