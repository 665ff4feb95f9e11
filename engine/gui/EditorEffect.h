// What the editor object and its windows need of the bridged effect: the
// link's name and block, the editor calls sent to the tarrow, the automation
// drain and the host's window size. The engine implements it (EditorSide);
// the editor knows nothing else of the engine.
#pragma once

#include "PluginBlock.h"
#include "VstAbi.h"

#include <string>

namespace engine_gui {

class EditorEffect {
public:
    virtual ~EditorEffect() = default;
    // [any-thread] The link's name: its named objects ("GUI_HANDLE" + name) carry it.
    virtual std::string linkName() const = 0;
    // [any-thread] The link's shared block (invalid while there is none).
    virtual kx::PluginBlockView block() const = 0;
    // [main-thread] Sends an editor opcode alone to the tarrow; whether the reply came.
    virtual bool sendToTarrow(vst::int32 opcode, int timeoutMs) = 0;
    // [main-thread] Delivers the automation the tarrow queued to the host.
    virtual void drainAutomationQueue() = 0;
    // [main-thread] Asks the host to size its editor window (audioMasterSizeWindow).
    virtual bool sizeWindow(vst::int32 width, vst::int32 height) = 0;
};

}  // namespace engine_gui
