/*
 * Serves the engine's dispatcher and parameter requests for one link through the shared block.
 * PluginOp::run waits on the dispatcher request semaphore and passes each request to the main
 * thread by a code; there executeDispatcherCall reads the opcode and arguments from the block,
 * calls the plug-in and writes the results back. ParamOp::run runs executeParameterCall on its own
 * thread, and runNestedCall runs either call directly. Every path releases its reply semaphore
 * only after the results are in the block. PluginCallGuard and AudioTurn order these calls against
 * the audio thread.
 */
#include "PluginService.h"

#include "AudioService.h"
#include "ChunkService.h"
#include "EditorWindow.h"
#include "LinkContext.h"
#include "LinkNames.h"
#include "MLApp.h"
#include "MLLog.h"
#include "PluginLoader.h"
#include "PluginMirror.h"
#include "TarrowCodes.h"
#include "TarrowPlatform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace kx;

namespace {

// What audioMasterGetSampleRate answers while the block holds no rate.
const float kDefaultSampleRate = 48000.0f;
// A plug-in with this unique ID is not given the 500 ms pause that PluginOp::run otherwise takes
// after posting effEditClose.
const vst::int32 kWvplId = vst::fourCC('W', 'v', 'p', 'L');

// Holds the plug-in lock when USE_IPC_THREAD_SAFETY is set; with
// orderedWithAudio also in PERFORMANCE_MODE 2, where the audio thread holds it
// for each block it processes while the host goes on: a parameter the host
// sets after a block then reaches the plug-in after that block, as it would
// in the host's own process.
class PluginCallGuard {
public:
    // The choice is made once, at construction. Without either flag the lock is null and nothing
    // is locked. Because the mutex is recursive, a thread that already holds it does not block on
    // it again.
    explicit PluginCallGuard(LinkContext& link, bool orderedWithAudio = false)
        : lock_(link.block().flag(block::UseIpcThreadSafety) ||
                        (orderedWithAudio && link.block().get(block::PerformanceMode) == block::kNeverWaits)
                    ? &link.pluginLock()
                    : nullptr) {
        if (lock_) lock_->lock();
    }
    ~PluginCallGuard() {
        if (lock_) lock_->unlock();
    }

private:
    std::recursive_mutex* lock_;
};

// The next request; false when the wait failed (a semaphore that could not be
// opened fails every wait at once): the link is then broken, and the server
// thread ends instead of running a stale request again and again.
bool waitForRequest(LinkContext& link, MLSemaphore& request) {
    // Any result other than Signalled counts as a failed wait.
    if (request.wait(MLSemaphore::kForever) == MLSemaphore::Signalled) return true;
    std::fflush(stdout);
    // A wait that fails while the link is being stopped is not reported as a broken link.
    if (!link.stopping()) link.block().set(block::LinkBroken, 1);
    return false;
}

void setBool(const PluginBlockView& b, vst::VstIntPtr result) { b.set(block::DispatcherBoolResult, result != 0 ? 1 : 0); }
// Keeps the low 32 bits of a pointer-sized result: 0x100000005 becomes 5.
std::int32_t low32(vst::VstIntPtr v) { return static_cast<std::int32_t>(v); }

// The plug-in's channel counts, delay and counts of parameters and programs
// into the block's mirror where they changed.
void refreshMirror(LinkContext& link) {
    if (const vst::AEffect* e = link.effect()) refreshMirrorFields(link.block(), e);
}

// Rectangle rule: the plug-in's rectangle becomes the editor rectangle and
// goes into the block; without one the editor rectangle is 600 x 600 and the
// block receives a height of 800.
void takeEditorRect(LinkContext& link) {
    const PluginBlockView& b = link.block();
    vst::ERect* rect = nullptr;
    // If the plug-in does not set rect, it stays null and the fallback below applies. The
    // rectangle it points to is copied at once.
    link.dispatch(vst::effEditGetRect, 0, 0, &rect);
    vst::ERect& kept = link.editorRect();
    vst::ERect shown;
    if (rect) {
        kept = *rect;
        shown = *rect;
    } else {
        kept = vst::ERect{0, 0, 600, 600};
        shown = vst::ERect{0, 0, 800, 600};
    }
    b.set(block::EditorRect, block::kRectTop, shown.top);
    b.set(block::EditorRect, block::kRectLeft, shown.left);
    b.set(block::EditorRect, block::kRectBottom, shown.bottom);
    b.set(block::EditorRect, block::kRectRight, shown.right);
}

void canDo(LinkContext& link, block::Int32Field resultSlot) {
    const PluginBlockView& b = link.block();
    char text[256] = {};
    b.read(block::PluginCanDoText, text, block::PluginCanDoText.width);
    // The last byte is forced to 0, so the plug-in gets a terminated string even when the slot is
    // full.
    text[block::PluginCanDoText.width - 1] = 0;
    b.set(resultSlot, low32(link.dispatch(vst::effCanDo, 0, 0, text)));
}

// The mirror is refreshed after effStartProcess, which may change the plug-in's counts, and the
// buffers are set up last.
void startProcess(LinkContext& link, AudioService& audio, const AudioTurn& turn) {
    link.dispatch(vst::effStartProcess);
    refreshMirror(link);
    audio.setUpBuffers(&turn);
}

// A text the plug-in writes into a slot of the block: the slot is cleared
// first, and the plug-in writes into a private buffer that the slot receives
// afterwards, so that a text longer than the slot cannot run over the fields
// behind it.
vst::VstIntPtr textCall(LinkContext& link, vst::int32 opcode, vst::int32 index, vst::VstIntPtr value,
                        block::TextField slot, bool clearFirst = true) {
    const PluginBlockView& b = link.block();
    char text[1024];
    std::memset(text, 0, sizeof(text));
    // Without clearing, the plug-in starts from the slot's current text, so a plug-in that writes
    // nothing leaves the slot as it was.
    if (!clearFirst) b.read(slot, text, slot.width);
    const vst::VstIntPtr r = link.dispatch(opcode, index, value, text);
    // The text is cut to the slot: with a slot of width 32, a 40-character answer keeps its first
    // 31 characters and the terminator.
    text[slot.width - 1] = 0;
    b.setText(slot, text);
    return r;
}

}  // namespace

PluginService::PluginService(LinkContext& link, AudioService& audio, ChunkService& chunks)
    : link_(link), audio_(audio), chunks_(chunks) {}

void PluginOp::run() {
    mlSetThreadLink(link_.linkName().c_str());
    const PluginBlockView& b = link_.block();
    // With no plug-in loaded, the thread ends without serving any request.
    if (!b.flag(block::PluginLoaded)) return;
    MLApp* app = MLApp::instance();
    for (;;) {
        if (!waitForRequest(link_, link_.semaphore(kSemDispatcherRequest))) return;
        // Checked after each wake, so a release made to wake the thread for teardown ends it
        // without running the stale request in the block.
        if (link_.stopping()) return;
        const int opcode = b.get(block::DispatcherOpcode);
        if (opcode == kEndRequestOpcode) {
            // Answered by the teardown once the link's objects are released.
            app->postToMainThread(kCodeEndLink, link_.owner());
            return;
        }
        // Under these two flags effEditClose is posted rather than sent. The reply is released
        // after a 500 ms pause, or at once for a kWvplId plug-in.
        if (opcode == vst::effEditClose && b.flag(block::PreventMainHostWindowControl) &&
            b.flag(block::IntegratedGuiMode)) {
            app->postToMainThread(kCodeExecutePostedDispatcher, link_.owner());
            if (!link_.effect() || link_.effect()->uniqueID != kWvplId)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else if (opcode >= 0) {
            // The reply below follows only after sendToMainThread returns.
            app->sendToMainThread(kCodeExecuteDispatcher, link_.owner());
        }
        link_.semaphore(kSemDispatcherReply).release();
    }
}

void ParamOp::run() {
    mlSetThreadLink(link_.linkName().c_str());
    for (;;) {
        if (!waitForRequest(link_, link_.semaphore(kSemParamRequest))) return;
        if (link_.stopping()) return;
        {
            // The ServedCall's scope ends before ParamKind is reset and the reply is released.
            const ServedCall served(link_.block(), kRouteParameter);
            plugin_.executeParameterCall();
        }
        // The value -1 is written before the reply, so the engine finds no parameter request
        // pending once it wakes.
        link_.block().set(block::ParamKind, -1);
        link_.semaphore(kSemParamReply).release();
    }
}

void PluginService::runNestedCall(CallRoute route) {
    const PluginBlockView b = link_.block();
    // Both routes follow the same order as the server threads: the call runs, then the reply is
    // released, and the parameter route resets ParamKind first.
    if (route == kRouteDispatcher) {
        {
            const ServedCall served(b, kRouteDispatcher);
            executeDispatcherCall();
        }
        link_.semaphore(kSemDispatcherReply).release();
    } else if (route == kRouteParameter) {
        {
            const ServedCall served(b, kRouteParameter);
            executeParameterCall();
        }
        b.set(block::ParamKind, -1);
        link_.semaphore(kSemParamReply).release();
    }
}

void PluginService::executeDispatcherCall() {
    LinkContext& link = link_;
    vst::AEffect* effect = link.effect();
    // Before load or after effClose nothing runs, and the block keeps whatever results it held.
    if (!effect) return;
    const PluginBlockView& b = link.block();
    const int opcode = b.get(block::DispatcherOpcode);
    // The engine tells a plug-in stuck in this call from a busy one by this mark.
    const LinkContext::MainThreadCall mark(link, opcode);
    // Taken before the plug-in lock, which the audio thread holds during a block.
    const AudioTurn turn(link, opcode == vst::effClose || opcode == vst::effSetSampleRate ||
                                   opcode == vst::effSetBlockSize || opcode == vst::effMainsChanged ||
                                   opcode == vst::effStartProcess || opcode == vst::effStopProcess);
    // The guard is taken without orderedWithAudio, so in PERFORMANCE_MODE 2 a dispatcher call
    // locks only when USE_IPC_THREAD_SAFETY is set.
    PluginCallGuard guard(link);
    const vst::int32 index = b.get(block::DispatcherIndex);
    // The value is read as 32 bits from the block, so dispatcher arguments wider than that do not
    // reach the plug-in.
    const vst::int32 value = b.get(block::DispatcherValue);
    // It is written before the plug-in runs, so it names the opcode even while the call has not
    // returned.
    b.set(block::LastDispatcherOpcode, opcode);
    switch (opcode) {
        case vst::effOpen:
            // A kEmuxId plug-in was already opened by loadLinkPlugin, so it is not opened twice.
            if (effect->uniqueID != kEmuxId) link.dispatch(vst::effOpen);
            audio_.startThread();
            tarrow::setProcessPriority(tarrow::priorityClassFor(b.get(block::TarrowPriority)),
                                       b.get(block::HostProcessId));
            // The mirror is taken after effOpen, because a plug-in may set its counts while
            // opening.
            copyMirror(link.block(), effect);
            b.set(block::PluginVstVersion, low32(link.dispatch(vst::effGetVstVersion)));
            break;
        case vst::effClose:
            // An editor still open is closed before the plug-in goes (in
            // either GUI mode: its window's timers would call a closed plug-in).
            link.setClosing();
            // closing is set first, so the editor's timers stop calling the plug-in before its
            // windows go.
            editor_window::closeAll(link);
            link.dispatch(vst::effClose);
            // From here on effect() is null, so later requests return at the top of this method.
            link.forgetEffect();
            break;
        case vst::effSetProgram:
            link.dispatch(vst::effSetProgram, index, value);
            break;
        case vst::effGetProgram:
            b.set(block::DispatcherResult, low32(link.dispatch(vst::effGetProgram)));
            break;
        case vst::effSetProgramName: {
            // The buffer is as wide as the block's slot and its last byte is forced to 0.
            char name[block::NameSlot.width];
            b.read(block::NameSlot, name, sizeof(name));
            name[sizeof(name) - 1] = 0;
            link.dispatch(vst::effSetProgramName, 0, 0, name);
            break;
        }
        case vst::effGetProgramName:
            setBool(b, textCall(link, vst::effGetProgramName, 0, 0, block::ProgramName));
            break;
        case vst::effGetParamLabel:
            textCall(link, vst::effGetParamLabel, index, 0, block::ParamLabel);
            break;
        case vst::effGetParamDisplay:
            textCall(link, vst::effGetParamDisplay, index, 0, block::ParamDisplay);
            break;
        case vst::effGetParamName:
            textCall(link, vst::effGetParamName, index, 0, block::ParamName);
            break;
        case vst::effSetSampleRate:
            // The rate travels in the float argument, not in value.
            link.dispatch(vst::effSetSampleRate, 0, 0, nullptr, b.get(block::SampleRate));
            break;
        case vst::effSetBlockSize:
            link.dispatch(vst::effSetBlockSize, 0, b.get(block::BlockSize));
            break;
        case vst::effMainsChanged:
            // On switch-on the rate and block size are sent first, with the block size given as
            // both index and value. A block rate of 0 is first replaced by 48000 in the block
            // itself.
            if (value == 1) {
                // A host that never named a sample rate gets the one the host
                // callback reports then, never a rate of 0.
                if (b.get(block::SampleRate) == 0.0f) b.set(block::SampleRate, kDefaultSampleRate);
                const vst::int32 blockSize = b.get(block::BlockSize);
                link.dispatch(vst::effSetBlockSizeAndSampleRate, blockSize, blockSize, nullptr,
                              b.get(block::SampleRate));
            }
            link.dispatch(vst::effMainsChanged, 0, value);
            refreshMirror(link);
            // Buffers are set up only on switch-on (value not 0), inside this call's AudioTurn.
            if (value != 0) audio_.setUpBuffers(&turn);
            break;
        case vst::effEditGetRect:
            takeEditorRect(link);
            break;
        case vst::effEditOpen:
            // A second effEditOpen while the editor is open is ignored, and the same holds for
            // effEditClose while it is closed.
            if (b.flag(block::EditorOpen)) break;
            takeEditorRect(link);
            // The rectangle is taken and the open is counted before the window exists, and
            // EditorOpen is set before it opens.
            editor_window::countOpened();
            b.set(block::EditorOpen, 1);
            if (b.flag(block::IntegratedGuiMode)) {
                editor_window::open(link);
            } else {
                editor_window::openSeparated(link);
            }
            break;
        case vst::effEditClose:
            if (!b.flag(block::EditorOpen)) break;
            if (b.flag(block::IntegratedGuiMode)) {
                editor_window::close(link);
            } else {
                editor_window::closeSeparated(link);
            }
            editor_window::countClosed();
            b.set(block::EditorOpen, 0);
            break;
        case vst::effEditIdle:
            link.dispatch(vst::effEditIdle);
            break;
        case vst::effGetChunk:
        case vst::effSetChunk:
        case vst::effSetSpeakerArrangement:
        case vst::effGetSpeakerArrangement:
            chunks_.execute(opcode);
            break;
        case vst::effGetNumProgramCategories:
        case vst::effGetTailSize:
        case vst::effGetNumMidiInputChannels:
        case vst::effGetNumMidiOutputChannels:
            // The result overwrites DispatcherValue, the same field that carried the argument in.
            b.set(block::DispatcherValue, low32(link.dispatch(opcode)));
            break;
        case vst::effGetProgramNameIndexed:
            setBool(b, textCall(link, vst::effGetProgramNameIndexed, index, value, block::ProgramNameIndexed));
            break;
        case vst::effGetInputProperties:
        case vst::effGetOutputProperties: {
            b.set(block::DispatcherBoolResult, 0);
            vst::VstPinProperties pin;
            // The pin properties make a round trip: from the block to the plug-in, then whatever
            // it wrote back to the block.
            b.read(block::PinProperties, &pin, sizeof(pin));
            setBool(b, link.dispatch(opcode, index, 0, &pin));
            b.write(block::PinProperties, &pin, sizeof(pin));
            break;
        }
        case vst::effGetPlugCategory:
            b.set(block::PlugCategoryResult, low32(link.dispatch(vst::effGetPlugCategory)));
            break;
        case vst::effSetBypass:
            // The value is passed as both index and value.
            setBool(b, link.dispatch(vst::effSetBypass, value, value));
            break;
        case vst::effGetEffectName:
            textCall(link, vst::effGetEffectName, 0, 0, block::EffectName);
            // A name shorter than 2 characters is replaced by the file name: "" becomes "Delay"
            // for a path ending in "Delay.dll".
            if (b.text(block::EffectName).size() < 2)
                b.setText(block::EffectName, effectNameFromPath(b.text(block::PluginPath)));
            break;
        case vst::effGetVendorString:
            textCall(link, vst::effGetVendorString, 0, 0, block::PluginVendor, false);
            break;
        case vst::effGetProductString:
            textCall(link, vst::effGetProductString, 0, 0, block::PluginProduct, false);
            // A product string shorter than 3 characters is replaced by the effect name, written
            // over the same slot without clearing it.
            if (b.text(block::PluginProduct).size() < 3)
                textCall(link, vst::effGetEffectName, 0, 0, block::PluginProduct, false);
            break;
        case vst::effGetVendorVersion:
            b.set(block::VendorVersionResult, low32(link.dispatch(vst::effGetVendorVersion)));
            break;
        case vst::effCanDo:
            canDo(link, block::DispatcherResult);
            break;
        case vst::effIdle:
            b.set(block::IdleResult, low32(link.dispatch(vst::effIdle)));
            break;
        case vst::effGetParameterProperties: {
            vst::VstParameterProperties properties;
            std::memset(&properties, 0, sizeof(properties));
            setBool(b, link.dispatch(vst::effGetParameterProperties, index, 0, &properties));
            // The struct is zeroed first, so fields the plug-in leaves unwritten reach the block
            // as zeros.
            b.write(block::ParameterProperties, &properties, sizeof(properties));
            break;
        }
        case vst::effKeysRequired:
        case vst::effBeginSetProgram:
        case vst::effEndSetProgram:
            setBool(b, link.dispatch(opcode));
            break;
        case vst::effGetVstVersion:
            b.set(block::DispatcherResult, low32(link.dispatch(vst::effGetVstVersion)));
            break;
        case vst::effEditKeyDown:
        case vst::effEditKeyUp: {
            vst::VstKeyCode key;
            std::memset(&key, 0, sizeof(key));
            key.character = b.get(block::KeyCharacter);
            // Only the low 8 bits are kept: 0x1FF becomes 0xFF.
            key.virt = static_cast<unsigned char>(b.get(block::VirtualKey) & 0xFF);
            key.modifier = static_cast<unsigned char>(b.get(block::KeyModifier) & 0xFF);
            setBool(b, link.dispatch(opcode, 0, 0, &key));
            break;
        }
        case vst::effSetEditKnobMode:
            setBool(b, link.dispatch(vst::effSetEditKnobMode, index, value));
            break;
        case vst::effGetMidiProgramName: {
            vst::MidiProgramName name;
            b.read(block::MidiProgramName, &name, sizeof(name));
            // The index is passed as both index and value, and the struct read from the block is
            // written back after the call.
            b.set(block::DispatcherValue, low32(link.dispatch(vst::effGetMidiProgramName, index, index, &name)));
            b.write(block::MidiProgramName, &name, sizeof(name));
            break;
        }
        case vst::effGetCurrentMidiProgram: {
            vst::MidiProgramName current;
            std::memset(&current, 0, sizeof(current));
            b.set(block::DispatcherValue, low32(link.dispatch(vst::effGetCurrentMidiProgram, index, 0, &current)));
            b.write(block::MidiProgramName, &current, sizeof(current));
            break;
        }
        case vst::effGetMidiProgramCategory: {
            vst::MidiProgramCategory category;
            std::memset(&category, 0, sizeof(category));
            // The category asked for.
            category.thisCategoryIndex = b.get(block::MidiCategoryIndex);
            b.set(block::DispatcherValue, low32(link.dispatch(vst::effGetMidiProgramCategory, index, 0, &category)));
            // The name is terminated before it is copied, since the plug-in may fill every byte.
            category.name[sizeof(category.name) - 1] = 0;
            b.set(block::MidiCategoryFlags, category.flags);
            b.setText(block::MidiCategoryName, category.name);
            b.set(block::MidiCategoryParent, category.parentCategoryIndex);
            b.set(block::MidiCategoryIndex, category.thisCategoryIndex);
            break;
        }
        case vst::effHasMidiProgramsChanged:
            setBool(b, link.dispatch(vst::effHasMidiProgramsChanged, index));
            break;
        case vst::effGetMidiKeyName: {
            vst::MidiKeyName key;
            std::memset(&key, 0, sizeof(key));
            key.thisProgramIndex = b.get(block::MidiKeyProgramIndex);
            key.thisKeyNumber = b.get(block::MidiKeyNumber);
            b.read(block::NameSlot, key.keyName, sizeof(key.keyName) - 1);
            key.reserved = b.get(block::MidiKeyReserved);
            key.flags = b.get(block::MidiKeyFlags);
            const vst::VstIntPtr named = link.dispatch(vst::effGetMidiKeyName, index, 0, &key);
            setBool(b, named);
            // The fields are written back only when the plug-in named the key; otherwise the block
            // keeps the request's own values.
            if (named) {
                key.keyName[sizeof(key.keyName) - 1] = 0;
                b.set(block::MidiKeyProgramIndex, key.thisProgramIndex);
                b.set(block::MidiKeyNumber, key.thisKeyNumber);
                b.setText(block::NameSlot, key.keyName);
                b.set(block::MidiKeyReserved, key.reserved);
                b.set(block::MidiKeyFlags, key.flags);
            }
            break;
        }
        case vst::effShellGetNextPlugin:
            // Shell plug-ins are loaded by their first ID only.
            b.clear(block::NameSlot);
            b.set(block::DispatcherValue, 0);
            break;
        case vst::effStartProcess:
            startProcess(link, audio_, turn);
            break;
        case vst::effStopProcess:
            link.dispatch(vst::effStopProcess);
            break;
        case vst::effSetPanLaw:
            // The gain travels in the float argument.
            setBool(b, link.dispatch(vst::effSetPanLaw, index, index, nullptr, b.get(block::PanLawGain)));
            break;
        case vst::effBeginLoadBank:
        case vst::effBeginLoadProgram: {
            vst::VstPatchChunkInfo info;
            b.read(block::PatchChunkInfo, &info, sizeof(info));
            b.set(block::DispatcherValue, low32(link.dispatch(opcode, 0, 0, &info)));
            break;
        }
        case vst::effSetProcessPrecision: {
            const vst::int32 precision = b.get(block::ProcessPrecision);
            setBool(b, link.dispatch(vst::effSetProcessPrecision, precision, precision));
            break;
        }
        default:
            // Not executed: the engine answers these itself.
            break;
    }
}

// Runs on the parameter server thread or through runNestedCall, not by a main-thread code.
// orderedWithAudio makes PERFORMANCE_MODE 2 take the plug-in lock too.
void PluginService::executeParameterCall() {
    LinkContext& link = link_;
    vst::AEffect* effect = link.effect();
    if (!effect) return;
    const PluginBlockView& b = link.block();
    // An AudioTurn is claimed only for kParamStartProcess, the one kind that sets up buffers.
    const AudioTurn turn(link, b.get(block::ParamKind) == block::kParamStartProcess);
    PluginCallGuard guard(link, true);
    const vst::int32 index = b.get(block::ParamIndex);
    switch (b.get(block::ParamKind)) {
        case block::kParamSet:
            effect->setParameter(effect, index, b.get(block::ParamValue));
            break;
        case block::kParamGet:
            b.set(block::ParamValue, effect->getParameter(effect, index));
            break;
        case block::kParamName:
            textCall(link, vst::effGetParamName, index, 0, block::ParamName);
            break;
        case block::kParamLabel:
            textCall(link, vst::effGetParamLabel, index, 0, block::ParamLabel);
            break;
        case block::kParamDisplay:
            textCall(link, vst::effGetParamDisplay, index, 0, block::ParamDisplay);
            break;
        case block::kParamProgramNameIndexed:
            b.set(block::ParamBoolResult,
                  textCall(link, vst::effGetProgramNameIndexed, index, 0, block::ProgramNameIndexed) != 0 ? 1 : 0);
            break;
        case block::kParamGetProgram:
            b.set(block::ParamProgramResult,
                  low32(textCall(link, vst::effGetProgram, index, 0, block::ParamProgramName, false)));
            break;
        case block::kParamCanDo:
            // The answer lands in DispatcherResult, the same field the dispatcher route uses.
            canDo(link, block::DispatcherResult);
            break;
        case block::kParamStartProcess:
            startProcess(link, audio_, turn);
            break;
        // An unknown kind runs nothing, and the caller still resets ParamKind and replies.
        default:
            break;
    }
}
