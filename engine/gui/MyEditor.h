// The editor object the engine presents to the host in the integrated GUI
// mode. The bridged plug-in's real editor lives in the tarrow, in the
// tarrow's editor window; open has the tarrow open it, reads that window's
// handle from the "GUI_HANDLE" segment of the link and makes the window a
// child of the host's window: directly (legacy integrated mode) or inside an
// intermediate window of the engine sized to the editor (non-legacy mode).
//
// Size requests of the plug-in (audioMasterSizeWindow) and automation
// notices reach the intermediate window's thread: as posted messages on
// Win32, at the next effEditIdle on X11 (serveIdle).
#pragma once

#include "AEffEditor.h"
#include "EditorEffect.h"
#include "EditorWindows.h"

#include <atomic>
#include <cstdint>

class MyEditor : public vst::AEffEditor, public engine_gui::IntermediateClient {
public:
    // effect: the AudioEffect that owns the editor; bridged: the same
    // effect's calls for the editor.
    MyEditor(vst::AudioEffect* effect, engine_gui::EditorEffect* bridged);
    ~MyEditor() override;

    // [main-thread] (the host's GUI thread) effEditOpen: ptr is the host's
    // window. Always true, also when the plug-in has no editor.
    bool open(void* parent) override;
    // [main-thread] effEditClose: forgets the intermediate window and has the
    // tarrow close the plug-in's editor.
    void close() override;

    // [HostCallbackThread] The plug-in asked for a new editor size.
    void sizeRequested(std::int32_t width, std::int32_t height);
    // [HostCallbackThread] The tarrow queued automation for the host: true
    // when the intermediate window will drain it on the host's GUI thread
    // (posted, or at the next effEditIdle), false when there is none now.
    bool automationQueued();
    // [main-thread] effEditIdle: delivers what could not be posted.
    void serveIdle();
    // [main-thread] The intermediate window's size request: the host is asked
    // for the size, and the intermediate window takes it.
    void applySizeRequest() override;
    // [main-thread] The plug-in asked for a new editor size inside a call
    // the host's GUI thread waits for (effEditOpen): applied at once.
    void applySizeRequest(std::int32_t width, std::int32_t height);
    // [main-thread] The intermediate window's automation notice: the queue is drained.
    void drainAutomation() override;

    engine_gui::WindowId parentWindow() const { return parent_; }
    engine_gui::WindowId tarrowWindow() const { return tarrowWindow_; }

private:
    // Reads the tarrow's editor window from the link's "GUI_HANDLE" segment.
    engine_gui::WindowId readTarrowWindow() const;

    engine_gui::EditorEffect* bridged_;
    engine_gui::WindowId parent_ = 0;
    std::atomic<engine_gui::WindowId> intermediate_{0};
    engine_gui::WindowId tarrowWindow_ = 0;
    std::atomic<std::int32_t> requestedWidth_{0}, requestedHeight_{0};
    std::atomic<bool> sizePending_{false}, automationPending_{false};
    // Inside open(), and whether the host was asked for a size there (the
    // intermediate window made afterwards takes that size).
    bool opening_ = false;
    bool sizeAskedInOpen_ = false;
};
