#include "EditorSide.h"

#include "BlockResults.h"
#include "CallTimeouts.h"
#include "EditorSize.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "MyEditor.h"


using namespace kx;
using namespace vst;
using namespace block_results;
using namespace call_timeouts;

namespace {

constexpr std::int64_t kThrottledDisplayUpdateMs = 100;

}  // namespace

EditorSide::EditorSide(AudioEffectX& effect, EffectLink& link, ForwardedCalls& frames, HostCallbacks& host)
    : effect_(effect), effectLink_(link), frames_(frames), host_(host), block_(link.blockView()),
      dispatchLock_(frames.dispatchLock()), dispatcherCall_(frames.dispatcherCaller()) {}

MyEditor* EditorSide::myEditor() const { return static_cast<MyEditor*>(effect_.getEditor()); }

void EditorSide::hostClosed() {
    hostEditorOpen_ = false;
    reopenEditor_ = false;
}

VstIntPtr EditorSide::getRect(void* ptr, bool integrated) {
    if (!ptr) return 0;
    std::lock_guard<std::recursive_mutex> lock(dispatchLock_);
    if (!integrated) {
        // Separated mode: the host's window stays empty (the editor
        // has a window of its own). A host that got no rectangle
        // would keep whatever size its window had, bigger than the
        // editor and over it: it gets a small one.
        editorRect_ = ERect{0, 0, engine_gui::kSeparatedHostHeight, engine_gui::kSeparatedHostWidth};
        *static_cast<ERect**>(ptr) = &editorRect_;
        return 1;
    }
    editorRect_ = ERect{0, 0, 600, 800};
    if (!block_.flag(block::EditorOpen)) dispatcherCall_->send(effEditGetRect, kEditRectTimeoutMs);
    if (!broken(block_)) {
        editorRect_.top = block_.get(block::EditorRect, block::kRectTop);
        editorRect_.left = block_.get(block::EditorRect, block::kRectLeft);
        editorRect_.bottom = block_.get(block::EditorRect, block::kRectBottom);
        editorRect_.right = block_.get(block::EditorRect, block::kRectRight);
    }
    *static_cast<ERect**>(ptr) = &editorRect_;
    return 1;
}

void EditorSide::idle(bool integrated) {
    host_.noteEditIdle();
    reopenEditorAfterRestart();
    if (block_.flag(block::PendingUpdateDisplay)) {
        // Some hosts redraw everything on each update: at most one every
        // 100 ms there. A throttled update stays pending.
        const std::int64_t now = mlMonotonicMs();
        const bool throttled =
            throttlesDisplayUpdates() && now - lastDisplayUpdateMs_.load() < kThrottledDisplayUpdateMs;
        if (!throttled) {
            block_.set(block::PendingUpdateDisplay, 0);
            lastDisplayUpdateMs_.store(now);
            updateDisplay();
        }
    }
    if (host_.takeAutomationForIdle() || (integrated && block_.flag(block::LegacyIntegratedMode)))
        drainAutomationQueue();
    if (MyEditor* editor = integrated ? myEditor() : nullptr) editor->serveIdle();
}

void EditorSide::reopenEditorAfterRestart() {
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
        mlLog(effectLink_.linkName().c_str(), "the editor opened again after the restart");
        return;
    }
    // It cannot show where it was: it is closed, and the host is told.
    if (editor) editor->close();
    hostEditorOpen_ = false;
    mlLog(effectLink_.linkName().c_str(),
          "the editor could not open again after the restart: it is closed, the host is told "
          "(audioMasterUpdateDisplay)");
    updateDisplay();
}
