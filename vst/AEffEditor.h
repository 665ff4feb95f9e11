// Base class of a plug-in's editor: the dispatcher of AudioEffect routes the
// editor opcodes to it.
#pragma once

#include "VstAbi.h"

namespace vst {

class AudioEffect;

class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect_(effect) {}
    virtual ~AEffEditor() = default;

    // effEditGetRect: *rect receives a rectangle owned by the editor.
    virtual bool getRect(ERect** rect) {
        *rect = nullptr;
        return false;
    }
    // effEditOpen: parent is an HWND on Windows, an X11 Window id on Linux.
    virtual bool open(void* parent) {
        systemWindow_ = parent;
        return false;
    }
    virtual void close() { systemWindow_ = nullptr; }
    virtual bool isOpen() const { return systemWindow_ != nullptr; }
    virtual void idle() {}
    virtual bool onKeyDown(VstKeyCode& /*key*/) { return false; }
    virtual bool onKeyUp(VstKeyCode& /*key*/) { return false; }
    virtual bool setKnobMode(VstIntPtr /*mode*/) { return false; }

    AudioEffect* getEffect() const { return effect_; }

protected:
    AudioEffect* effect_;
    void* systemWindow_ = nullptr;
};

}  // namespace vst
