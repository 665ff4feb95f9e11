#include "BridgedEffect.h"

#include "DetachedRun.h"
#include "LinkNames.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "MyEditor.h"
#include "TarrowGroupWatch.h"

using namespace kx;
using namespace vst;

namespace {

// The ID every bridged plug-in reported before each reported its own.
const int32 kBridgeUniqueId = fourCC('S', 'W', 'Z', '4');

std::string hostProductString(audioMasterCallback host) {
    char text[256] = {};
    if (host) host(nullptr, audioMasterGetProductString, 0, 0, text, 0.0f);
    text[sizeof(text) - 1] = 0;
    return text[0] ? std::string(text) : std::string("?");
}

}  // namespace

BridgedEffect::BridgedEffect(audioMasterCallback host)
    : AudioEffectX(host, 1, 1),
      link_(cEffect_, frames_, hostCallbacks_, hostCallbacks_),
      frames_(link_.blockView(), link_.link(), link_.calls(), door_),
      hostCallbacks_(*this, *this, link_, door_),
      audio_(*this, link_, door_, hostCallbacks_),
      transfers_(link_, frames_, restart_, door_),
      editor_(*this, link_, frames_, hostCallbacks_),
      block_(link_.blockView()),
      dispatchLock_(frames_.dispatchLock()),
      dispatcherCall_(frames_.dispatcherCaller()) {
    link_.locateBundle();

    EngineLinkInfo info;
    info.hostProduct = hostProductString(host);
    info.processId = mlCurrentProcessId();
    const std::string name = link_.newName(info.processId, this);
    // Messages and diagnostics of the start-up name this link in the log.
    MLLogLinkScope logLink(name.c_str());
    std::string note;
    info.pluginPath = link_.pluginToLoad(&note);
    if (!note.empty()) mlLog(name.c_str(), note.c_str());
    mlLogf(name.c_str(), "link starting: plug-in %s, host %s", info.pluginPath.c_str(), info.hostProduct.c_str());
    if (!link_.createObjects(name, info)) {
        mlLog(name.c_str(), "link start failed: its shared block could not be made");
        cEffect_.magic = 0;
        return;  // no block: the effect stays invalid and forwards nothing
    }
    hostCallbacks_.fillHostInformation();
    link_.loadSettings();
    // The integrated GUI mode presents an editor object; the flags stay the
    // plug-in's (a plug-in without an editor still gets the object's answers).
    // Made before the host-callback thread starts, which hands it the
    // plug-in's size requests.
    if (!block_.flag(block::ReportNoGui) && block_.flag(block::IntegratedGuiMode))
        setEditor(new MyEditor(this, &editor_));

    link_.makeCallers();
    bool joined = false;
    const StartOutcome outcome = link_.startTarrow(&joined);
    const std::uint32_t tarrowPid = static_cast<std::uint32_t>(block_.get(block::TarrowProcessId));
    if (outcome == StartOutcome::Started) {
        takePluginProperties();
        audio_.prepareAudio();
        if (block_.flag(block::RunInExistingTarrow)) tarrow_group_watch::add(&link_);
        mlLogf(name.c_str(), "link started: plug-in %s, tarrow pid %u%s", link_.pluginPath().c_str(),
               static_cast<unsigned>(tarrowPid), joined ? " (a shared tarrow)" : "");
        if (block_.flag(block::RestartAfterCrash)) restart_.startThread(*this);
    } else {
        CallRing& calls = link_.calls();
        switch (outcome) {
        case StartOutcome::PluginFailed: calls.noteBroken("the plug-in could not be loaded", tarrowPid); break;
        case StartOutcome::NotBridgeable: calls.noteBroken("the plug-in asks not to be bridged", tarrowPid); break;
        default: calls.noteBroken("the tarrow did not attach", 0); break;
        }
        link_.reportBrokenLink();
        mlLog(name.c_str(), "link start failed");
        cEffect_.magic = 0;
        link_.releaseFailedLink();
    }
}

void BridgedEffect::takePluginProperties() {
    std::int32_t flags = block_.get(block::EffectFlags);
    if (block_.flag(block::ReportNoGui)) flags &= ~effFlagsHasEditor;
    cEffect_.flags = flags;
    cEffect_.magic = block_.get(block::EffectMagic);
    // Hosts key plug-ins, projects and preset files by this ID: the host sees
    // the plug-in's own, unless the bundle asks for the bridge's.
    link_.takePluginUniqueId();
    cEffect_.uniqueID = block_.flag(block::ReportBridgeUniqueId) ? kBridgeUniqueId : link_.pluginUniqueId();
    cEffect_.initialDelay = block_.get(block::InitialDelay);
    cEffect_.ioRatio = block_.get(block::IoRatio);
    cEffect_.offQualities = block_.get(block::OffQualities);
    cEffect_.realQualities = block_.get(block::RealQualities);
    cEffect_.numInputs = block_.get(block::NumInputs);
    cEffect_.numOutputs = block_.get(block::NumOutputs);
    cEffect_.numParams = numParams_ = block_.get(block::NumParams);
    cEffect_.numPrograms = numPrograms_ = block_.get(block::NumPrograms);
    cEffect_.version = block_.get(block::EffectVersion);

    if (block_.flag(block::UseDeprecatedOpcodes) && block_.flag(block::PendingWantMidi)) {
        callHost(audioMasterWantMidi, 0, block_.get(block::PendingWantMidiValue));
        block_.set(block::PendingWantMidi, 0);
    }
}

BridgedEffect::~BridgedEffect() {
    restart_.stopThread();
    tarrow_group_watch::remove(&link_);
    transfers_.releaseTransfers();
    link_.stopThreads();
    link_.end();
    // The link's semaphores and block go with the EffectLink, the transfer state with its owners.
}

void BridgedEffect::close() {
    // A restart under way finishes first; none starts after this.
    restart_.stopThread();
    link_.closePlugin();
}

void BridgedEffect::retire() {
    link_.startClosing();
    if (link_.servingHostCallback() &&
        runDetached([](void* effect) { delete static_cast<BridgedEffect*>(effect); }, this))
        return;
    delete this;
}

// The parts' calls.

void BridgedEffect::processReplacing(float** inputs, float** outputs, int32 frames) {
    audio_.processReplacing(inputs, outputs, frames);
}

void BridgedEffect::processDoubleReplacing(double** inputs, double** outputs, int32 frames) {
    audio_.processDoubleReplacing(inputs, outputs, frames);
}

void BridgedEffect::process(float** inputs, float** outputs, int32 frames) { audio_.process(inputs, outputs, frames); }

VstIntPtr BridgedEffect::processEvents(VstEvents* events) { return audio_.processEvents(events); }

int32 BridgedEffect::getChunk(void** data, bool isPreset) { return transfers_.getChunk(data, isPreset); }

int32 BridgedEffect::setChunk(void* data, int32 byteSize, bool isPreset) {
    return transfers_.setChunk(data, byteSize, isPreset);
}

bool BridgedEffect::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) {
    return transfers_.setSpeakerArrangement(input, output);
}

bool BridgedEffect::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) {
    return transfers_.getSpeakerArrangement(input, output);
}
