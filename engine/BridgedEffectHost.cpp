// The host's side of the link: its answers and capabilities kept in the block
// for the tarrow, and the automation the plug-in queued for it.
#include "BridgedEffect.h"

using namespace kx;
using namespace vst;

struct BridgedEffect::HostState {};
void BridgedEffect::HostStateDeleter::operator()(HostState* state) const { delete state; }

namespace {

std::string hostText(audioMasterCallback host, int32 opcode) {
    char text[256] = {};
    host(nullptr, opcode, 0, 0, text, 0.0f);
    text[sizeof(text) - 1] = 0;
    return text[0] ? std::string(text) : std::string("?");
}

}  // namespace

void BridgedEffect::fillHostInformation() {
    if (!audioMaster_) return;
    block_.setText(block::HostVendor, hostText(audioMaster_, audioMasterGetVendorString));
    block_.set(block::HostVendorVersion, static_cast<std::int32_t>(callHost(audioMasterGetVendorVersion)));
    block_.set(block::HostVersion, static_cast<std::int32_t>(callHost(audioMasterVersion)));
    block_.set(block::HostLanguage, static_cast<std::int32_t>(callHost(audioMasterGetLanguage)));
}

void BridgedEffect::drainAutomationQueue() {}
