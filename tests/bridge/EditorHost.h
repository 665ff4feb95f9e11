// The host of the editor tests (editor_test.cpp and, for the cases that have
// a meaning on X11 only, editor_test_x11.cpp).
#pragma once

#include "Bundle.h"
#include "HostWindow.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace kxtest {

constexpr int kHostWidth = 800, kHostHeight = 600;
// Bounds a wait that a fault would make endless.
constexpr int kWaitMs = 20000;

// One host with one bridged plug-in and a window for its editor.
class EditorHost {
public:
    EditorHost(const std::string& plugin, const std::string& settings) : plugin_(plugin), bundle_(plugin) {
        ok_ = bundle_.ok() && writeText(bundle_.path("Z4.Kestrix"), settings);
        std::string error;
        ok_ = ok_ && host_.load(bundle_.proxy(), &error);
        if (!ok_) {
            ADD_FAILURE() << "bundle: " << error;
            return;
        }
        host_.open();
        ok_ = window_.create(kHostWidth, kHostHeight, "editor test host");
        if (!ok_) ADD_FAILURE() << "no host window";
    }
    ~EditorHost() {
        host_.close();
        window_.destroy();
    }

    bool ok() const { return ok_; }
    kxhost::TestHost& host() { return host_; }
    kxhost::HostWindow& window() { return window_; }
    PluginRecords& records() { return records_; }
    MessageCapture& messages() { return messages_; }
    const std::string& plugin() const { return plugin_; }

    vst::VstIntPtr open() { return host_.dispatch(vst::effEditOpen, 0, 0, window_.parentPointer()); }
    vst::VstIntPtr close() { return host_.dispatch(vst::effEditClose); }

    // Runs the host's GUI loop (events, effEditIdle 50 times a second) until
    // done() holds or the wait ends; whether done() held.
    bool idleUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            window_.pump();
            host_.dispatch(vst::effEditIdle);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void idleFor(int ms) {
        idleUntil([] { return false; }, ms);
    }

    // The tarrow's editor window below the host's window: the shown window
    // named "Kestrix" (on Windows a hidden text control below it has that text too).
    kxhost::WindowHandle tarrowWindow() const {
        for (kxhost::WindowHandle w : kxhost::HostWindow::descendantsOf(window_.handle()))
            if (kxhost::HostWindow::nameOf(w) == "Kestrix" && kxhost::HostWindow::isShown(w)) return w;
        return 0;
    }
    bool sizeWindowReachedHost(int width, int height) const {
        for (const kxhost::CallbackRecord& c : host_.callbacks())
            if (c.opcode == vst::audioMasterSizeWindow && c.index == width && c.value == height) return true;
        return false;
    }

private:
    std::string plugin_;
    PluginRecords records_;
    MessageCapture messages_;
    Bundle bundle_;
    kxhost::TestHost host_;
    kxhost::HostWindow window_;
    bool ok_ = false;
};

}  // namespace kxtest
