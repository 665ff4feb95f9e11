// RESTART_AFTER_CRASH: an ended tarrow is replaced by a new one, and the
// plug-in is put back where the host left it, while the host goes on.
//
// The restart thread (TarrowRestartThread) notices that the tarrow's process
// has ended. It then closes the door of the link: every entry of the host
// (dispatcher, parameters, audio, the editor's windows) is refused from now
// on, and the restart waits until no admitted entry is left (an Entry is two
// atomic operations, sequentially consistent: either the entry sees the
// restart, or the restart sees the entry). Refused calls answer as a broken
// link does, refused audio blocks pass through; the audio thread never waits.
// Behind the closed door the old link's pieces go and the new link's are made
// (BridgedEffect.cpp: relink), the new plug-in gets the record replayed, is
// resumed and started as the old one was, and the door opens again: the
// first block after that is processed by the new plug-in.
//
// Parameters the host sets while the door is closed are recorded and reach
// the new plug-in before the door opens (the record is checked for changes
// under its lock, the same lock the host's setParameter records under).
// Other calls made meanwhile answer as on a broken link and are not replayed.
//
// The plug-ins of a shared tarrow end together, and each restarts its own
// link: the first launches the group's new tarrow, the others join it (the
// share lock keeps them apart until it has attached).
#include "BridgedEffect.h"

#include "CallFrames.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "MyEditor.h"
#include "TarrowRestartThread.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace kx;
using namespace vst;

namespace {

constexpr int kMaxRestarts = 3;
constexpr std::int64_t kRestartWindowMs = 60000;
// How long a restart waits for the host's calls that were inside the link.
constexpr int kEntriesWaitMs = 10000;
constexpr int kEditOpenTimeoutMs = 1000;
// How often a restart replays parameters the host set meanwhile, at most.
constexpr int kParameterRounds = 100;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void append(std::string* list, const std::string& item) {
    if (!list->empty()) *list += ", ";
    *list += item;
}

}  // namespace

BridgedEffect::Entry::Entry(BridgedEffect& effect) : effect_(effect) {
    effect_.entries_.fetch_add(1);
    admitted_ = !effect_.relinking_.load();
    if (!admitted_) effect_.entries_.fetch_sub(1);
}

BridgedEffect::Entry::~Entry() {
    if (admitted_) effect_.entries_.fetch_sub(1);
}

void BridgedEffect::startRestartThread() {
    if (!block_.flag(block::RestartAfterCrash)) return;
    // Only then are the host's calls recorded: without restarts nothing reads the record.
    recordForRestart_ = true;
    restartThread_.reset(new TarrowRestartThread(*this));
    if (!restartThread_->start()) restartThread_.reset();
}

void BridgedEffect::stopRestartThread() {
    if (!restartThread_) return;
    restartThread_->requestStop();
    restartThread_->join(-1);
    restartThread_.reset();
}

bool BridgedEffect::tarrowRuns() const {
    // The process this engine launched; a link that joined a shared tarrow
    // asks about the process the block names (only asked, never signalled).
    const LaunchedTarrow& launched = link_.launchedTarrow();
    if (launched.id() != 0) return launched.alive();
    const std::uint32_t pid = static_cast<std::uint32_t>(block_.get(block::TarrowProcessId));
    return pid != 0 && mlProcessAlive(static_cast<MLProcessId>(pid));
}

bool BridgedEffect::restartIfEnded() {
    if (!block_.valid()) return false;
    if (tarrowRuns()) return true;
    if (closing_ || (restartThread_ && restartThread_->stopRequested())) return false;
    const std::string oldName = linkName();
    MLLogLinkScope logLink(oldName.c_str());
    const unsigned oldPid = static_cast<unsigned>(block_.get(block::TarrowProcessId));
    // Whoever noticed first, the link is broken now and no call waits on it.
    tarrowIsGone(block_, link_.semaphore(kSemDispatcherReply), link_.semaphore(kSemParamReply), &calls_,
                 "the tarrow process ended");
    tarrowLost("the tarrow process ended");
    reportBrokenLink();

    const std::int64_t now = nowMs();
    if (restarts_ >= kMaxRestarts && now - restartTimesMs_[restarts_ % kMaxRestarts] < kRestartWindowMs) {
        mlLogf(oldName.c_str(),
               "the tarrow (pid %u) ended again: not restarted, it was restarted %d times within 60 s "
               "(at most %d); the link stays broken and its audio passes through",
               oldPid, kMaxRestarts, kMaxRestarts);
        return false;
    }
    restartTimesMs_[restarts_ % kMaxRestarts] = now;
    ++restarts_;

    // The door closes: no entry of the host is admitted from now on.
    relinkInputs_ = cEffect_.numInputs > 0 ? cEffect_.numInputs : 0;
    relinkOutputs_ = cEffect_.numOutputs > 0 ? cEffect_.numOutputs : 0;
    relinking_.store(true);
    for (int waited = 0; entries_.load() != 0; ++waited) {
        if (waited >= kEntriesWaitMs) {
            relinking_.store(false);
            mlLog(oldName.c_str(), "restart given up: a call of the host into the link did not return within 10 s");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string restored;
    if (!relink(&restored)) {
        relinking_.store(false);
        mlLogf(oldName.c_str(), "restart %d failed: the new tarrow did not start the plug-in; the link stays broken",
               restarts_);
        return true;
    }
    MLLogLinkScope newLogLink(linkName().c_str());
    RestoreRecord::Snapshot state = record_.snapshot();
    restore(state, &restored);
    // The door opens once the record holds nothing the new plug-in has not had.
    int rounds = 0;
    while (!record_.ifUnchangedSince(state.version, [this] { relinking_.store(false); })) {
        state = record_.snapshot();
        if (++rounds > kParameterRounds) {
            relinking_.store(false);
            break;
        }
        for (const RestoreRecord::Parameter& p : state.parameters) forwardParameter(p.index, p.value);
    }
    mlLogf(linkName().c_str(), "restarted (%d of at most %d in 60 s) after the tarrow (pid %u) ended: tarrow pid %u; restored: %s",
           restarts_, kMaxRestarts, oldPid, static_cast<unsigned>(block_.get(block::TarrowProcessId)),
           restored.empty() ? "nothing the host had set" : restored.c_str());
    return true;
}

void BridgedEffect::restore(const RestoreRecord::Snapshot& s, std::string* what) {
    open();
    char text[64];
    if (s.hasSampleRate) {
        forward(effSetSampleRate, 0, 0, nullptr, s.sampleRate);
        std::snprintf(text, sizeof(text), "sample rate %g", static_cast<double>(s.sampleRate));
        append(what, text);
    }
    if (s.hasBlockSize) {
        forward(effSetBlockSize, 0, s.blockSize, nullptr, 0.0f);
        append(what, "block size " + std::to_string(s.blockSize));
    }
    if (s.hasPrecision) {
        forward(effSetProcessPrecision, 0, s.precision, nullptr, 0.0f);
        append(what, "precision " + std::to_string(s.precision));
    }
    if (s.hasArrangement) {
        auto arrangement = [](const std::vector<unsigned char>& bytes) {
            return bytes.empty() ? nullptr
                                 : reinterpret_cast<VstSpeakerArrangement*>(const_cast<unsigned char*>(bytes.data()));
        };
        setSpeakerArrangement(arrangement(s.arrangement[0]), arrangement(s.arrangement[1]));
        append(what, "speaker arrangements");
    }
    int32 program = -1;
    auto setProgram = [&](int32 p) {
        forward(effSetProgram, 0, p, nullptr, 0.0f);
        program = p;
    };
    if (!s.chunk.empty()) {
        // A preset chunk is the state of the program it was set or got in.
        if (s.chunkIsPreset && s.programBeforeChunk >= 0) setProgram(s.programBeforeChunk);
        setChunk(const_cast<unsigned char*>(s.chunk.data()), static_cast<int32>(s.chunk.size()), s.chunkIsPreset);
        append(what, "chunk of " + std::to_string(s.chunk.size()) + " bytes (" + (s.chunkIsPreset ? "preset" : "bank") +
                         ")");
    }
    for (const RestoreRecord::Parameter& p : s.parameters) {
        if (p.program >= 0 && p.program != program) setProgram(p.program);
        forwardParameter(p.index, p.value);
    }
    if (!s.parameters.empty()) append(what, std::to_string(s.parameters.size()) + " parameters");
    if (s.programAfterChunk >= 0 && s.programAfterChunk != program) setProgram(s.programAfterChunk);
    if (program >= 0) append(what, "program " + std::to_string(program));
    if (hostResumed_) {
        forward(effMainsChanged, 0, 1, nullptr, 0.0f);
        append(what, "resumed");
    }
    if (hostProcessing_) {
        forward(effStartProcess, 0, 0, nullptr, 0.0f);
        append(what, "processing");
    }
    if (hostEditorOpen_ && (cEffect_.flags & effFlagsHasEditor)) {
        reopenEditor_ = true;
        append(what, "editor (opens again at the host's next editor idle)");
    }
}

void BridgedEffect::reopenEditorAfterRestart() {
    if (!reopenEditor_.exchange(false) || !hostEditorOpen_) return;
    const bool integrated = block_.flag(block::IntegratedGuiMode);
    MyEditor* editor = integrated ? myEditor() : nullptr;
    bool reopened = false;
    if (editor && editor->parentWindow()) {
        // A second open of the editor object adopts the new tarrow's window.
        editor->open(reinterpret_cast<void*>(editor->parentWindow()));
        reopened = editor->tarrowWindow() != 0;
    } else if (!integrated && dispatcherCall_) {
        std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
        reopened = dispatcherCall_->sendSilent(effEditOpen, kEditOpenTimeoutMs);
    }
    if (reopened) {
        mlLog(linkName().c_str(), "the editor opened again after the restart");
        return;
    }
    // It cannot show where it was: it is closed, and the host is told.
    if (editor) editor->close();
    hostEditorOpen_ = false;
    mlLog(linkName().c_str(), "the editor could not open again after the restart: it is closed, the host is told "
                              "(audioMasterUpdateDisplay)");
    updateDisplay();
}
