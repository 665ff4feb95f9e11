/*
 * Calls into the bridged plug-in for the link and, while a MainThreadCall lives, publishes in the
 * shared block which opcode the main thread is running and since when.
 */
#include "LinkContext.h"

#include "MLProcess.h"

vst::VstIntPtr LinkContext::dispatch(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value, void* ptr,
                                     float opt) {
    // Without an AEffect (before load or after effClose) the plug-in is not reached and 0 comes
    // back.
    return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

LinkContext::MainThreadCall::MainThreadCall(const LinkContext& link, vst::int32 opcode) : block_(link.block()) {
    // An invalid block, or a mark already standing, leaves marked_ false, so the destructor clears
    // nothing.
    if (!block_.valid() || block_.get(kx::block::MainThreadCall) != 0) return;
    // The start time and the serial are written before the opcode, which
    // tells the engine they are there.
    block_.set(kx::block::MainThreadCallSinceMs,
               static_cast<std::int32_t>(static_cast<std::uint32_t>(mlMonotonicMs())));
    block_.set(kx::block::MainThreadCallSerial,
               static_cast<std::int32_t>(static_cast<std::uint32_t>(block_.get(kx::block::MainThreadCallSerial)) + 1u));
    // Storing opcode + 1 keeps 0 free to mean "no call": an opcode of 0 is stored as 1.
    block_.set(kx::block::MainThreadCall, opcode + 1);
    marked_ = true;
}

LinkContext::MainThreadCall::~MainThreadCall() {
    if (marked_) block_.set(kx::block::MainThreadCall, 0);
}
