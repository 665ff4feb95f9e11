#include "MyEditor.h"

#include "EditorHandle.h"
#include "EditorSize.h"
#include "MLSharedMemory.h"

#include <cstring>

using namespace kx;

namespace {

constexpr int kEditOpenTimeoutMs = 45000;
constexpr int kEditCloseTimeoutMs = 25000;

struct EditorCall {
    engine_gui::EditorEffect* effect;
    vst::int32 opcode;
    int timeoutMs;
};

// Sends an editor opcode to the tarrow while the host's windows stay served.
bool sendEditorCall(engine_gui::EditorEffect* effect, vst::int32 opcode, int timeoutMs) {
    EditorCall call{effect, opcode, timeoutMs};
    return engine_gui::callServingWindowMessages(
        [](void* c) {
            EditorCall& call = *static_cast<EditorCall*>(c);
            return call.effect->sendToTarrow(call.opcode, call.timeoutMs);
        },
        &call);
}

}  // namespace

MyEditor::MyEditor(vst::AudioEffect* effect, engine_gui::EditorEffect* bridged)
    : AEffEditor(effect), bridged_(bridged) {}

MyEditor::~MyEditor() {
    // The host closes the effect with the editor still open: the intermediate
    // window must not outlive the engine that handles its messages.
    const engine_gui::WindowId intermediate = intermediate_.exchange(0);
    if (intermediate) engine_gui::releaseIntermediate(intermediate, tarrowWindow_);
}

engine_gui::WindowId MyEditor::readTarrowWindow() const {
    MLSharedBuffer segment(guiHandleName(bridged_->linkName()), nullptr, kGuiHandleSize);
    if (!segment.data()) return 0;
    std::uint32_t handle = 0;
    std::memcpy(&handle, segment.data(), sizeof(handle));
    return handle;
}

bool MyEditor::open(void* parent) {
    AEffEditor::open(parent);
    const PluginBlockView b = bridged_->block();
    parent_ = reinterpret_cast<engine_gui::WindowId>(parent);
    tarrowWindow_ = 0;
    if (b.flag(block::ForceChildWindowClipping) && parent_) engine_gui::forceChildClipping(parent_);
    // An open that did not finish in the tarrow publishes no window (what the
    // block holds then is the last open's): nothing to adopt.
    opening_ = true;
    sizeAskedInOpen_ = false;
    const bool opened = sendEditorCall(bridged_, vst::effEditOpen, kEditOpenTimeoutMs);
    opening_ = false;
    if (!opened) return true;
    if (!b.flag(block::EditorWindowCreated)) return true;
    tarrowWindow_ = readTarrowWindow();
    // The tarrow may have died or closed the window since it published it.
    if (!tarrowWindow_ || !parent_ || !engine_gui::windowExists(tarrowWindow_) ||
        !engine_gui::windowExists(parent_))
        return true;
    if (b.flag(block::LegacyIntegratedMode)) {
        engine_gui::reparent(tarrowWindow_, parent_);
        return true;
    }
    // The intermediate window takes the rectangle the tarrow took at open.
    std::int32_t width = b.get(block::EditorRect, block::kRectRight) - b.get(block::EditorRect, block::kRectLeft);
    std::int32_t height = b.get(block::EditorRect, block::kRectBottom) - b.get(block::EditorRect, block::kRectTop);
    if (sizeAskedInOpen_) {
        width = requestedWidth_;
        height = requestedHeight_;
    }
    if (!engine_gui::saneEditorSize(&width, &height)) width = height = 1;
    const engine_gui::WindowId intermediate = engine_gui::createIntermediate(parent_, this, width, height);
    const engine_gui::WindowId previous = intermediate_.exchange(intermediate);
    if (intermediate) engine_gui::reparent(tarrowWindow_, intermediate);
    // A second open while the editor is open: the window moved to the new
    // intermediate window, the old one is left empty.
    if (previous) engine_gui::releaseIntermediate(previous, tarrowWindow_);
    return true;
}

void MyEditor::close() {
    const engine_gui::WindowId intermediate = intermediate_.exchange(0);
    sizePending_ = false;
    automationPending_ = false;
    sendEditorCall(bridged_, vst::effEditClose, kEditCloseTimeoutMs);
    if (intermediate) engine_gui::releaseIntermediate(intermediate, tarrowWindow_);
    tarrowWindow_ = 0;
    AEffEditor::close();
}

void MyEditor::sizeRequested(std::int32_t width, std::int32_t height) {
    requestedWidth_ = width;
    requestedHeight_ = height;
    const engine_gui::WindowId intermediate = intermediate_.load();
    if (!intermediate) return;
    if (!engine_gui::postToIntermediate(intermediate, engine_gui::kApplySizeRequestMessage)) sizePending_ = true;
}

bool MyEditor::automationQueued() {
    const engine_gui::WindowId intermediate = intermediate_.load();
    if (!intermediate) return false;
    if (!engine_gui::postToIntermediate(intermediate, engine_gui::kDrainAutomationMessage)) automationPending_ = true;
    return true;
}

void MyEditor::serveIdle() {
    if (sizePending_.exchange(false)) applySizeRequest();
    if (automationPending_.exchange(false)) bridged_->drainAutomationQueue();
}

void MyEditor::drainAutomation() { bridged_->drainAutomationQueue(); }

void MyEditor::applySizeRequest(std::int32_t width, std::int32_t height) {
    requestedWidth_ = width;
    requestedHeight_ = height;
    if (intermediate_.load()) {
        applySizeRequest();
    } else if (opening_) {
        // Inside effEditOpen, before any intermediate window exists: the host
        // is asked now, as the plug-in asked it.
        bridged_->sizeWindow(width, height);
        sizeAskedInOpen_ = true;
    }
}

void MyEditor::applySizeRequest() {
    const std::int32_t width = requestedWidth_, height = requestedHeight_;
    bridged_->sizeWindow(width, height);
    const engine_gui::WindowId intermediate = intermediate_.load();
    if (intermediate) engine_gui::resize(intermediate, width, height);
}
