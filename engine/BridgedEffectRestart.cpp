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
// (relink), the new plug-in gets the record replayed, is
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
#include "LinkNames.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "TarrowGroupWatch.h"

#include <cstdio>

using namespace kx;
using namespace vst;

namespace {

constexpr int kMaxRestarts = LinkRestart::kMaxRestarts;
// How long a restart waits for the host's calls that were inside the link.
constexpr int kEntriesWaitMs = 10000;
// How often a restart replays parameters the host set meanwhile, at most.
constexpr int kParameterRounds = 100;

void append(std::string* list, const std::string& item) {
    if (!list->empty()) *list += ", ";
    *list += item;
}

}  // namespace

bool BridgedEffect::restartIfEnded() {
    if (!block_.valid()) return false;
    if (link_.tarrowRuns()) return true;
    if (link_.closing() || restart_.stopRequested()) return false;
    const std::string oldName = link_.linkName();
    MLLogLinkScope logLink(oldName.c_str());
    const unsigned oldPid = static_cast<unsigned>(block_.get(block::TarrowProcessId));
    // Whoever noticed first, the link is broken now and no call waits on it.
    tarrowIsGone(block_, link_.link().semaphore(kSemDispatcherReply), link_.link().semaphore(kSemParamReply),
                 &link_.calls(), "the tarrow process ended");
    link_.tarrowLost("the tarrow process ended");
    link_.reportBrokenLink();

    if (!restart_.countRestart()) {
        mlLogf(oldName.c_str(),
               "the tarrow (pid %u) ended again: not restarted, it was restarted %d times within 60 s "
               "(at most %d); the link stays broken and its audio passes through",
               oldPid, kMaxRestarts, kMaxRestarts);
        return false;
    }

    // The door closes: no entry of the host is admitted from now on.
    door_.close(cEffect_.numInputs > 0 ? cEffect_.numInputs : 0, cEffect_.numOutputs > 0 ? cEffect_.numOutputs : 0);
    if (!door_.waitUntilEmpty(kEntriesWaitMs)) {
        door_.open();
        mlLog(oldName.c_str(), "restart given up: a call of the host into the link did not return within 10 s");
        return false;
    }

    std::string restored;
    if (!relink(&restored)) {
        door_.open();
        mlLogf(oldName.c_str(), "restart %d failed: the new tarrow did not start the plug-in; the link stays broken",
               restart_.restarts());
        return true;
    }
    MLLogLinkScope newLogLink(link_.linkName().c_str());
    RestoreRecord::Snapshot state = restart_.record().snapshot();
    restore(state, &restored);
    // The door opens once the record holds nothing the new plug-in has not had.
    int rounds = 0;
    while (!restart_.record().ifUnchangedSince(state.version, [this] { door_.open(); })) {
        state = restart_.record().snapshot();
        if (++rounds > kParameterRounds) {
            door_.open();
            break;
        }
        for (const RestoreRecord::Parameter& p : state.parameters) frames_.forwardParameter(p.index, p.value);
    }
    mlLogf(link_.linkName().c_str(),
           "restarted (%d of at most %d in 60 s) after the tarrow (pid %u) ended: tarrow pid %u; restored: %s",
           restart_.restarts(), kMaxRestarts, oldPid, static_cast<unsigned>(block_.get(block::TarrowProcessId)),
           restored.empty() ? "nothing the host had set" : restored.c_str());
    return true;
}

bool BridgedEffect::relink(std::string* what) {
    // The old link's pieces go: its threads, transfers, callers and objects.
    const std::string hostProduct = block_.text(block::HostProduct);
    tarrow_group_watch::remove(&link_);
    link_.stopThreads();
    transfers_.releaseTransfers();
    link_.releaseEndedLink();

    // The new link, as the constructor makes it.
    EngineLinkInfo info;
    info.hostProduct = hostProduct;
    info.processId = mlCurrentProcessId();
    info.pluginPath = link_.pluginPath();
    const std::string name = link_.newName(info.processId, this);
    MLLogLinkScope logLink(name.c_str());
    mlLogf(name.c_str(), "link restarting: plug-in %s", info.pluginPath.c_str());
    if (!link_.createObjects(name, info)) {
        mlLog(name.c_str(), "link restart failed: its shared block could not be made");
        return false;
    }
    hostCallbacks_.fillHostInformation();
    link_.loadSettings();
    link_.makeCallers();
    // A shared tarrow's links restart one after the other: the first launches
    // the group's new tarrow, the others join it.
    bool joined = false;
    const StartOutcome outcome = link_.startTarrow(&joined);
    if (outcome != StartOutcome::Started) {
        link_.calls().noteBroken(outcome == StartOutcome::NoTarrow ? "the tarrow did not attach"
                                                                   : "the plug-in could not be loaded",
                                 static_cast<std::uint32_t>(block_.get(block::TarrowProcessId)));
        link_.reportBrokenLink();
        return false;
    }
    link_.takePluginUniqueId();
    audio_.prepareAudio();
    if (block_.flag(block::RunInExistingTarrow)) tarrow_group_watch::add(&link_);
    *what = joined ? "joined the group's new tarrow" : "";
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
        frames_.forwardParameter(p.index, p.value);
    }
    if (!s.parameters.empty()) append(what, std::to_string(s.parameters.size()) + " parameters");
    if (s.programAfterChunk >= 0 && s.programAfterChunk != program) setProgram(s.programAfterChunk);
    if (program >= 0) append(what, "program " + std::to_string(program));
    if (restart_.hostResumed()) {
        forward(effMainsChanged, 0, 1, nullptr, 0.0f);
        append(what, "resumed");
    }
    if (restart_.hostProcessing()) {
        forward(effStartProcess, 0, 0, nullptr, 0.0f);
        append(what, "processing");
    }
    if (editor_.hostEditorOpen() && (cEffect_.flags & effFlagsHasEditor)) {
        editor_.reopenAtNextIdle();
        append(what, "editor (opens again at the host's next editor idle)");
    }
}
