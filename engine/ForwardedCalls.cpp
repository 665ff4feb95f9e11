/*
 * Forwards the host's dispatcher and parameter calls over the link's shared block: each method
 * writes its arguments into block slots, has a caller post the request on the link's semaphores
 * and wait, then reads the plug-in's answer back out of the block. Two callers, one per frame, are
 * built by makeCallers on the semaphores of the link held at that time and dropped by
 * releaseCallers. Dispatcher calls hold the recursive dispatchLock_ from the first slot write to
 * the last read, so no other dispatcher call can overwrite the same slots in between; parameter
 * calls do not take it. After a break, results read from the block come through the block_results
 * helpers, which a broken link turns into empty or zero answers.
 */
#include "ForwardedCalls.h"

#include "BlockResults.h"
#include "CallTimeouts.h"
#include "MLProcess.h"

#include <cstring>
#include <string>

using namespace kx;
using namespace vst;
using namespace block_results;
using namespace call_timeouts;

namespace {

// Put in front of the effect, vendor and product names the host reads, with no separator.
const char kNamePrefix[] = "[Kestrix]";

}  // namespace

// Only references are kept: the block, link, ring and door must outlive this object, and a restart
// changes what they hold, not which objects they are.
ForwardedCalls::ForwardedCalls(const PluginBlockView& block, EngineLink& link, CallRing& calls, LinkDoor& door)
    : block_(block), link_(link), calls_(calls), door_(door) {}

// Replaces any earlier callers, so a restart can call it again on the new link's semaphores. Each
// caller also gets the other frame's reply semaphore as its third one.
void ForwardedCalls::makeCallers(kx::HangWatch* hangWatch, const kx::CallbackRoutes& routes) {
    dispatcherCall_.reset(new DispatcherCaller(block_, link_.semaphore(kSemDispatcherRequest),
                                               link_.semaphore(kSemDispatcherReply),
                                               link_.semaphore(kSemParamReply)));
    parameterCall_.reset(new ParameterCaller(block_, link_.semaphore(kSemParamRequest),
                                             link_.semaphore(kSemParamReply),
                                             link_.semaphore(kSemDispatcherReply)));
    // Both frames record into the same call ring, so the logged last calls of a broken link
    // interleave dispatcher and parameter calls.
    dispatcherCall_->setRing(&calls_);
    parameterCall_->setRing(&calls_);
    // Only the dispatcher frame is watched for hangs; a parameter call that stalls goes unreported
    // by the hang watch.
    dispatcherCall_->setHangWatch(hangWatch);
    dispatcherCall_->setCallbackRoutes(routes);
    parameterCall_->setCallbackRoutes(routes);
}

// After this, sendToTarrow and the parameter methods see null callers and return at once.
void ForwardedCalls::releaseCallers() {
    dispatcherCall_.reset();
    parameterCall_.reset();
}

// A call is worth sending only once the tarrow reports the plug-in loaded and the link is not yet
// marked broken.
bool ForwardedCalls::linkUsable() const {
    return block_.valid() && block_.flag(block::PluginLoaded) && !block_.flag(block::LinkBroken);
}

bool ForwardedCalls::sendToTarrow(int32 opcode, int timeoutMs) {
    // The door entry is taken before the lock: when the door is shut, the call returns false
    // without waiting on a dispatcher call that may hang.
    LinkDoor::Entry entry(door_);
    if (!entry || !dispatcherCall_) return false;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    return dispatcherCall_->send(opcode, timeoutMs);
}

// Sets go out without dispatchLock_, on their own frame, so they need not wait behind a slow
// dispatcher call.
void ForwardedCalls::forwardParameter(int32 index, float value) {
    if (parameterCall_ && linkUsable()) parameterCall_->call(block::kParamSet, index, value);
}

float ForwardedCalls::parameterValue(int32 index) {
    if (!parameterCall_ || !linkUsable()) return 0.0f;
    parameterCall_->call(block::kParamGet, index, 0.0f);
    // The value is read only from a call that did not break the link; a break after the call still
    // yields 0.0f, never a stale slot.
    return broken(block_) ? 0.0f : block_.get(block::ParamValue);
}

void ForwardedCalls::setProgramName(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // A null name is sent as an empty one rather than skipped, so the plug-in still receives
    // effSetProgramName.
    block_.setText(block::NameSlot, name ? name : "");
    dispatcherCall_->send(effSetProgramName, kWaitForever);
}

void ForwardedCalls::getProgramName(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // Bounded by kProgramTimeoutMs rather than waiting forever, so a plug-in that stalls here does
    // not hold the host.
    dispatcherCall_->send(effGetProgramName, 0, 0, kProgramTimeoutMs);
    copyText(name, textResult(block_, block::ProgramName), kSlotText);
}

namespace {

// The three parameter texts travel through the parameter frame; their slot is
// cleared first so that a plug-in that writes nothing yields an empty text.
void parameterText(kx::ParameterCaller* caller, const PluginBlockView& b, std::int32_t kind,
                   block::TextField slot, int32 index, char* out) {
    std::string text;
    // With no caller, a broken link or no plug-in loaded, text stays empty and the host still
    // receives an empty, terminated string.
    if (caller && !broken(b) && b.flag(block::PluginLoaded)) {
        b.clear(slot);
        caller->call(kind, index, 0.0f, &text);
    }
    copyText(out, text, kSlotText);
}

}  // namespace

void ForwardedCalls::getParameterLabel(int32 index, char* label) {
    parameterText(parameterCall_.get(), block_, block::kParamLabel, block::ParamLabel, index, label);
}

void ForwardedCalls::getParameterDisplay(int32 index, char* text) {
    parameterText(parameterCall_.get(), block_, block::kParamDisplay, block::ParamDisplay, index, text);
}

void ForwardedCalls::getParameterName(int32 index, char* text) {
    parameterText(parameterCall_.get(), block_, block::kParamName, block::ParamName, index, text);
}

bool ForwardedCalls::getParameterProperties(int32 index, VstParameterProperties* p) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // Reset first so that a call which never writes its answer reads as false rather than the
    // previous call's result.
    block_.set(block::DispatcherBoolResult, 0);
    dispatcherCall_->send(effGetParameterProperties, index, 0, kWaitForever);
    // On a break the host's structure is left as it was, not filled from a slot the plug-in may
    // never have written.
    if (broken(block_)) return false;
    if (p) block_.read(block::ParameterProperties, p, sizeof(*p));
    return boolResult(block_);
}

bool ForwardedCalls::getProgramNameIndexed(int32 category, int32 index, char* text) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetProgramNameIndexed, index, category, kShortTimeoutMs);
    const std::string name = textResult(block_, block::ProgramNameIndexed);
    copyText(text, name, kSlotText);
    // Some plug-ins name the program without returning true; a non-empty name counts as success,
    // so "Init" with a 0 result still returns true.
    return boolResult(block_) || !name.empty();
}

bool ForwardedCalls::beginSetProgram() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effBeginSetProgram, kWaitForever);
    return boolResult(block_);
}

bool ForwardedCalls::endSetProgram() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effEndSetProgram, kWaitForever);
    return boolResult(block_);
}

int32 ForwardedCalls::beginLoadBank(VstPatchChunkInfo* info) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // A null info clears the slot so the plug-in does not see the previous load's chunk info.
    if (info) block_.write(block::PatchChunkInfo, info, sizeof(*info));
    else block_.clear(block::PatchChunkInfo);
    dispatcherCall_->send(effBeginLoadBank, kWaitForever);
    return result(block_, block::DispatcherValue);
}

int32 ForwardedCalls::beginLoadProgram(VstPatchChunkInfo* info) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (info) block_.write(block::PatchChunkInfo, info, sizeof(*info));
    else block_.clear(block::PatchChunkInfo);
    dispatcherCall_->send(effBeginLoadProgram, kWaitForever);
    return result(block_, block::DispatcherValue);
}

namespace {

// The host's structure goes to the plug-in first and is copied back only on a true result; on
// false the host's copy is untouched.
bool pinProperties(std::recursive_mutex& lock, DispatcherCaller& call, const PluginBlockView& b, int32 opcode,
                   int32 index, VstPinProperties* p) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (p) b.write(block::PinProperties, p, sizeof(*p));
    else b.clear(block::PinProperties);
    b.set(block::DispatcherBoolResult, 0);
    call.send(opcode, index, 0, kWaitForever);
    if (!boolResult(b)) return false;
    if (p) b.read(block::PinProperties, p, sizeof(*p));
    return true;
}

}  // namespace

bool ForwardedCalls::getInputProperties(int32 index, VstPinProperties* p) {
    return pinProperties(dispatchLock_, *dispatcherCall_, block_, effGetInputProperties, index, p);
}

bool ForwardedCalls::getOutputProperties(int32 index, VstPinProperties* p) {
    return pinProperties(dispatchLock_, *dispatcherCall_, block_, effGetOutputProperties, index, p);
}

bool ForwardedCalls::setBypass(bool onOff) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // Bypass is sent as value 1 or 0 with the short timeout; a timed-out call reads as false
    // through boolResult.
    dispatcherCall_->send(effSetBypass, 0, onOff ? 1 : 0, kShortTimeoutMs);
    return boolResult(block_);
}

bool ForwardedCalls::setPanLaw(int32 type, float value) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // The gain travels in its own slot, since the call itself carries only the law's type as its
    // index.
    block_.set(block::PanLawGain, value);
    dispatcherCall_->send(effSetPanLaw, type, 0, kShortTimeoutMs);
    return boolResult(block_);
}

int32 ForwardedCalls::getNumMidiInputChannels() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetNumMidiInputChannels, kWaitForever);
    return result(block_, block::DispatcherValue);
}

int32 ForwardedCalls::getNumMidiOutputChannels() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetNumMidiOutputChannels, kWaitForever);
    return result(block_, block::DispatcherValue);
}

int32 ForwardedCalls::getGetTailSize() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetTailSize, 0, 0, kShortTimeoutMs);
    return result(block_, block::DispatcherValue);
}

// The names reach the host with the prefix "[Kestrix]" (no separator), except
// where a host rule says otherwise. The prefix is not the plug-in's: the
// result is held to the VST limit of its buffer (effect name 32 bytes, vendor
// and product 64) so that it never writes past what the host gave.
bool ForwardedCalls::getEffectName(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.clear(block::EffectName);
    dispatcherCall_->send(effGetEffectName, kShortTimeoutMs);
    // A broken link answers with an empty name and false, so no stale name from the block is
    // shown.
    if (broken(block_)) {
        copyText(name, std::string(), kVstMaxEffectNameLen);
        return false;
    }
    const std::string text = block_.text(block::EffectName);
    // Under the HostIsKore2 flag the plug-in's name passes unprefixed; otherwise "Reverb" reaches
    // the host as "[Kestrix]Reverb".
    copyText(name, block_.flag(block::HostIsKore2) ? text : kNamePrefix + text, kVstMaxEffectNameLen);
    return true;
}

bool ForwardedCalls::getVendorString(char* text) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetVendorString, kShortTimeoutMs);
    if (broken(block_)) {
        copyText(text, std::string(), kVstMaxVendorStrLen);
        return false;
    }
    const std::string vendor = block_.text(block::PluginVendor);
    // The vendor alone is also left plain for hosts whose product string starts with "Cubase VST";
    // the effect and product names are still prefixed there.
    const bool plain = block_.flag(block::HostIsKore2) || startsWith(block_.text(block::HostProduct), "Cubase VST");
    copyText(text, plain ? vendor : kNamePrefix + vendor, kVstMaxVendorStrLen);
    return true;
}

bool ForwardedCalls::getProductString(char* text) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetProductString, kShortTimeoutMs);
    if (broken(block_)) {
        copyText(text, std::string(), kVstMaxProductStrLen);
        return false;
    }
    const std::string product = block_.text(block::PluginProduct);
    copyText(text, block_.flag(block::HostIsKore2) ? product : kNamePrefix + product, kVstMaxProductStrLen);
    return true;
}

int32 ForwardedCalls::getVendorVersion() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetVendorVersion, kShortTimeoutMs);
    return result(block_, block::VendorVersionResult);
}

int32 ForwardedCalls::canDo(char* text) {
    // A null text is answered 0 without a call.
    if (!text) return 0;
    // The Cubase branch and the ttsUnableToSave branch exclude each other: under that host
    // ttsUnableToSave is forwarded to the plug-in like any other text.
    if (startsWith(block_.text(block::HostProduct), "Cubase VST")) {
        // That host misbehaves once a plug-in claims the Cockos extensions.
        if (startsWith(text, "hasCockosExtensions") || startsWith(text, "hasCockosViewAsConfig")) return 0;
    } else if (std::strcmp(text, "ttsUnableToSave") == 0 &&
               (broken(block_) || !mlProcessAlive(static_cast<MLProcessId>(block_.get(block::TarrowProcessId))))) {
        // A host that asks may then refuse to save a project whose plug-in is gone.
        return 1;
    }
    // Every other text is asked of the plug-in itself, bounded by kCanDoTimeoutMs.
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.setText(block::PluginCanDoText, text);
    dispatcherCall_->send(effCanDo, kCanDoTimeoutMs);
    return result(block_, block::DispatcherResult);
}

VstPlugCategory ForwardedCalls::getPlugCategory() {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    dispatcherCall_->send(effGetPlugCategory, kWaitForever);
    return static_cast<VstPlugCategory>(result(block_, block::PlugCategoryResult));
}

int32 ForwardedCalls::getMidiProgramName(int32 channel, MidiProgramName* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // The host's structure is sent first, carrying the program index it asks for; a null one
    // clears the slot.
    if (name) block_.write(block::MidiProgramName, name, sizeof(*name));
    else block_.clear(block::MidiProgramName);
    dispatcherCall_->send(effGetMidiProgramName, channel, 0, kWaitForever);
    // On a break the host's structure keeps what it held and 0 programs are reported.
    if (broken(block_)) return 0;
    if (name) block_.read(block::MidiProgramName, name, sizeof(*name));
    return block_.get(block::DispatcherValue);
}

int32 ForwardedCalls::getCurrentMidiProgram(int32 channel, MidiProgramName* current) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // The channel is passed as both the index and the value of the call.
    dispatcherCall_->send(effGetCurrentMidiProgram, channel, channel, kWaitForever);
    if (broken(block_)) return 0;
    if (current) block_.read(block::MidiProgramName, current, sizeof(*current));
    return block_.get(block::DispatcherValue);
}

int32 ForwardedCalls::getMidiProgramCategory(int32 channel, MidiProgramCategory* category) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    // The host names the category it asks for in thisCategoryIndex.
    block_.set(block::MidiCategoryIndex, category ? category->thisCategoryIndex : 0);
    // The value -1 goes with every category request; the asked index travels in MidiCategoryIndex
    // instead.
    dispatcherCall_->send(effGetMidiProgramCategory, channel, -1, kWaitForever);
    const int32 categories = result(block_, block::DispatcherValue);
    // Copied back only when the plug-in reports at least one category, so a 0 or failed answer
    // leaves the host's structure as it was.
    if (categories > 0 && category) {
        category->flags = block_.get(block::MidiCategoryFlags);
        block_.read(block::MidiCategoryName, category->name, sizeof(category->name));
        // Forced terminator: the slot may hold a name that fills the whole buffer.
        category->name[sizeof(category->name) - 1] = 0;
        category->parentCategoryIndex = block_.get(block::MidiCategoryParent);
        category->thisCategoryIndex = block_.get(block::MidiCategoryIndex);
    }
    return categories;
}

bool ForwardedCalls::getMidiKeyName(int32 channel, MidiKeyName* keyName) {
    // A null keyName is refused before any call, since its fields are needed as input.
    if (!keyName) return false;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    block_.set(block::MidiKeyProgramIndex, keyName->thisProgramIndex);
    block_.set(block::MidiKeyNumber, keyName->thisKeyNumber);
    // Cleared before writing so a shorter key name leaves no tail of an earlier, longer one in the
    // slot.
    block_.clear(block::NameSlot);
    // strnlen bounded to the buffer less one, so a host name without a terminator is not read past
    // its array.
    block_.write(block::NameSlot, keyName->keyName, strnlen(keyName->keyName, sizeof(keyName->keyName) - 1));
    block_.set(block::MidiKeyReserved, keyName->reserved);
    block_.set(block::MidiKeyFlags, keyName->flags);
    block_.set(block::DispatcherBoolResult, 0);
    dispatcherCall_->send(effGetMidiKeyName, channel, 0, kWaitForever);
    if (!boolResult(block_)) return false;
    keyName->thisProgramIndex = block_.get(block::MidiKeyProgramIndex);
    keyName->thisKeyNumber = block_.get(block::MidiKeyNumber);
    copyText(keyName->keyName, block_.text(block::NameSlot), sizeof(keyName->keyName));
    keyName->reserved = block_.get(block::MidiKeyReserved);
    keyName->flags = block_.get(block::MidiKeyFlags);
    return true;
}

int32 ForwardedCalls::getNextShellPlugin(char* name) {
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (name) *name = 0;
    // Zeroed first so a call that does not complete reads as 0, which ends the host's walk through
    // the shell.
    block_.set(block::DispatcherValue, 0);
    dispatcherCall_->send(effShellGetNextPlugin, kWaitForever);
    const int32 next = result(block_, block::DispatcherValue);
    // The name is copied only for a non-zero ID; on 0 the host keeps the empty name set above.
    if (next != 0) copyText(name, block_.text(block::NameSlot), kSlotText);
    return next;
}
