// The editor windows: what both window systems share. See EditorWindow.h.
#include "EditorWindow.h"

#include "EditorHandle.h"
#include "EditorWindowState.h"
#include "LinkContext.h"
#include "MLApp.h"
#include "MLMessage.h"
#include "TarrowCodes.h"
#include "TarrowPlatform.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

using namespace kx;

namespace editor_window {
namespace {

const char kCaption[] = "tarrow";

// [main-thread] Open editors of all links of this tarrow, and whether the
// first one initialised OLE.
int gOpenEditors = 0;
// Kept so that uninitialisation only follows an initialisation that succeeded.
bool gOleInitialised = false;

// [main-thread] The windows of the links.
std::map<const LinkContext*, EditorState>& states() {
    // One state per link, keyed by the link's address; newState reuses an existing entry.
    static std::map<const LinkContext*, EditorState> all;
    return all;
}

// [any-thread] Sizes asked for by the plug-ins, until the main thread takes them.
std::mutex gRequestLock;
// One pending size per link: a later request replaces an earlier one still untaken. Guarded
// because sizeRequested runs on any thread.
std::map<const LinkContext*, std::pair<std::int32_t, std::int32_t>> gRequests;

// Holds the plug-in lock when USE_IPC_THREAD_SAFETY is set.
class PluginGuard {
public:
    // The flag is read once at construction; the destructor unlocks only what was locked.
    explicit PluginGuard(LinkContext& link)
        : lock_(link.block().flag(block::UseIpcThreadSafety) ? &link.pluginLock() : nullptr) {
        if (lock_) lock_->lock();
    }
    ~PluginGuard() {
        if (lock_) lock_->unlock();
    }

private:
    std::recursive_mutex* lock_;
};

int editorWidth(const LinkContext& link) {
    // editorRect() is reached through a non-const reference; the rectangle is only read.
    const vst::ERect& r = const_cast<LinkContext&>(link).editorRect();
    return r.right - r.left;
}
int editorHeight(const LinkContext& link) {
    const vst::ERect& r = const_cast<LinkContext&>(link).editorRect();
    return r.bottom - r.top;
}

// The title of a separated editor window: the plug-in's name.
std::string pluginName(LinkContext& link) {
    std::string name = link.block().text(block::EffectName);
    // An empty effect name falls back to a fixed title.
    return name.empty() ? std::string("Kestrix") : name;
}

EditorState& newState(LinkContext& link, bool separated) {
    EditorState& state = states()[&link];
    // Assigning a fresh state clears every field of a reused entry, which also releases any handle
    // segment it still held.
    state = EditorState();
    state.link = &link;
    state.separated = separated;
    return state;
}

// Removes the pending size request too, so a resize code posted earlier finds nothing and does
// nothing.
void forget(LinkContext& link) {
    states().erase(&link);
    std::lock_guard<std::mutex> lock(gRequestLock);
    gRequests.erase(&link);
}

// Closes the state's window: the plug-in's editor closes in it.
void closeWindow(EditorState& state) {
    if (!state.window) return;
    const WindowId window = state.window;
    // Set first so that onClose, reached either way, does not count this close as the user's.
    state.closingByUs = true;
    if (state.windowGone || !os::windowAlive(window)) {
        // Destroyed with the host's window: the plug-in's editor is closed
        // all the same.
        onClose(state);
    } else {
        os::sendClose(window);
    }
    // Cleared after the close so that later calls see no window.
    state.window = 0;
}

}  // namespace

EditorState* stateOf(const LinkContext* link) {
    auto it = states().find(link);
    return it == states().end() ? nullptr : &it->second;
}

EditorState* stateOfWindow(WindowId window) {
    if (!window) return nullptr;
    // A linear search; 0 never matches, because of the check above.
    for (auto& entry : states())
        if (entry.second.window == window) return &entry.second;
    return nullptr;
}

void initialiseWindow(EditorState& state, WindowId window) {
    LinkContext& link = *state.link;
    const PluginBlockView b = link.block();
    state.window = window;
    if (!state.separated) os::setText(window, "Kestrix");
    {
        PluginGuard guard(link);
        // The editor opens under the plug-in lock; the rectangle is then asked for without it.
        link.dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(window));
    }
    vst::ERect* rect = nullptr;
    link.dispatch(vst::effEditGetRect, 0, 0, &rect);
    // Without a rectangle the block and editorRect keep their previous values, and a width or
    // height of 0 or less leaves the window size alone.
    if (rect) {
        b.set(block::EditorRect, block::kRectTop, rect->top);
        b.set(block::EditorRect, block::kRectLeft, rect->left);
        b.set(block::EditorRect, block::kRectBottom, rect->bottom);
        b.set(block::EditorRect, block::kRectRight, rect->right);
        link.editorRect() = *rect;
    }
    const int width = editorWidth(link), height = editorHeight(link);
    if (width > 0 && height > 0) os::sizeToEditor(window, width, height);
    os::placeHiddenControls(window, height);
    if (!state.separated) os::sendToBottom(window);
    os::startTimers(window);
}

void onTimer(EditorState& state, int timer) {
    LinkContext& link = *state.link;
    const PluginBlockView b = link.block();
    if (!b.flag(block::EditorOpen)) {
        mlShowMessage("Timer active! - please report this", kCaption);
        return;
    }
    if (!link.effect() || link.closing()) return;
    if (timer == 0) {
        if (!b.flag(block::EditorIdleAllowed)) return;
        // The plug-in's idle is watched like a call: a plug-in stuck in it
        // does not respond either.
        const LinkContext::MainThreadCall mark(link, vst::effEditIdle);
        PluginGuard guard(link);
        link.dispatch(vst::effEditIdle);
        if (b.flag(block::UseDeprecatedOpcodes)) link.dispatch(vst::effIdle);
        return;
    }
    // Timer 1 repaints the whole window, or only the strip below the editor, depending on
    // ForceGuiRefresh.
    os::invalidate(state.window, b.flag(block::ForceGuiRefresh), editorWidth(link), editorHeight(link));
}

void onClose(EditorState& state) {
    LinkContext& link = *state.link;
    const PluginBlockView b = link.block();
    os::killTimers(state.window);
    // effEditClose is only sent while the editor-open flag is set, so a second onClose only stops
    // timers and clears the window.
    const bool wasOpen = b.flag(block::EditorOpen);
    if (wasOpen) {
        if (link.effect()) {
            PluginGuard guard(link);
            link.dispatch(vst::effEditClose);
        }
        b.set(block::EditorOpen, 0);
        // Closed by the user (the separated window's close box): the editor
        // the host opened is closed, and no longer counted.
        if (!state.closingByUs) countClosed();
    }
    state.window = 0;
}

void userClosed(EditorState& state) {
    LinkContext& link = *state.link;
    // onClose runs before forget, which destroys the state this reference points to.
    onClose(state);
    forget(link);
}

void onClick(EditorState& state, int y) {
    // Example: with an editor bottom at 300, a click at y 310 repaints the whole window.
    if (y > state.link->editorRect().bottom) os::invalidate(state.window, true, 0, 0);
}

void open(LinkContext& link) {
    const PluginBlockView b = link.block();
    // Without a plug-in editor no state is made and the engine reads 0 in EditorWindowCreated.
    if (!link.effect() || !(link.effect()->flags & vst::effFlagsHasEditor)) {
        b.set(block::EditorWindowCreated, 0);
        return;
    }
    EditorState& state = newState(link, false);
    const WindowId window = os::createWindow(state, editorWidth(link), editorHeight(link), "Kestrix", false);
    if (!window) mlShowMessage("Unable to obtain handle for child window", kCaption);
    const std::uint32_t handle = static_cast<std::uint32_t>(window);
    // The segment lives in the state until close resets it.
    state.handleSegment.reset(new MLSharedBuffer(guiHandleName(link.linkName()), &handle, kGuiHandleSize));
    b.set(block::EditorWindowCreated, 1);
}

void close(LinkContext& link) {
    EditorState* state = stateOf(&link);
    if (!state) return;
    // Released first, so the handle is no longer published while the window closes.
    state->handleSegment.reset();
    if (state->window) {
        // The window is reparented to the holder before it closes; a failure only shows a message
        // and the close goes on.
        if (link.block().flag(block::PreventMainHostWindowControl) && !state->windowGone &&
            os::windowAlive(state->window)) {
            int error = 0;
            if (!os::takeBack(state->window, &error)) {
                char text[64];
                std::snprintf(text, sizeof(text), "SP failed (error %d).", error);
                mlShowMessage(text, kCaption);
            }
        }
        closeWindow(*state);
    }
    forget(link);
}

void openSeparated(LinkContext& link) {
    const PluginBlockView b = link.block();
    if (!link.effect() || !(link.effect()->flags & vst::effFlagsHasEditor)) return;
    EditorState& state = newState(link, true);
    const std::string title = pluginName(link);
    // On failure the new state is dropped again; on success it stays until closeSeparated or the
    // user's close.
    if (!os::createWindow(state, editorWidth(link), editorHeight(link), title.c_str(),
                          b.flag(block::GuiWindowAlwaysOnTop)))
        forget(link);
}

void closeSeparated(LinkContext& link) {
    // The state is forgotten whether or not it had a window.
    if (EditorState* state = stateOf(&link)) closeWindow(*state);
    forget(link);
}

void closeAll(LinkContext& link) {
    EditorState* state = stateOf(&link);
    if (!state) return;
    if (state->separated) {
        closeSeparated(link);
    } else {
        close(link);
    }
}

void sizeRequested(LinkContext& link, std::int32_t width, std::int32_t height) {
    {
        std::lock_guard<std::mutex> lock(gRequestLock);
        // Stored before posting, so the main thread always finds the latest size.
        gRequests[&link] = std::make_pair(width, height);
    }
    if (MLApp* app = MLApp::instance()) app->postToMainThread(kCodeResizeEditor, link.owner());
}

void serveCode(int code, LinkContext& context) {
    if (code != kCodeResizeEditor) return;
    const LinkContext* link = &context;
    std::pair<std::int32_t, std::int32_t> size(0, 0);
    {
        std::lock_guard<std::mutex> lock(gRequestLock);
        auto it = gRequests.find(link);
        // Several posts for one request: the first takes it, the later ones find none and return.
        if (it == gRequests.end()) return;
        size = it->second;
        gRequests.erase(it);
    }
    EditorState* state = stateOf(link);
    // A request for a link without a window is consumed and dropped.
    if (!state || !state->window) return;
    // Recorded even when 0, before the size check below.
    state->requestedWidth = size.first;
    state->requestedHeight = size.second;
    // A request without a size (0 x 0) would collapse the window: ignored.
    if (size.first <= 0 || size.second <= 0) return;
    // A separated window is a top-level window: its client area takes the size.
    if (state->separated) {
        os::sizeToEditor(state->window, size.first, size.second);
    } else {
        os::resize(state->window, size.first, size.second);
    }
    // The template's controls move below the new editor height.
    os::placeHiddenControls(state->window, size.second);
}

void countOpened() {
    // Post-increment: only the step from 0 to 1 initialises OLE.
    if (gOpenEditors++ == 0) gOleInitialised = tarrow::initialiseOle();
}

void countClosed() {
    // More closes than opens never take the count below 0.
    if (gOpenEditors == 0) return;
    if (--gOpenEditors == 0 && gOleInitialised) {
        tarrow::uninitialiseOle();
        gOleInitialised = false;
    }
}

}  // namespace editor_window
