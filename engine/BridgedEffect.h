// The forwarding plug-in the host sees: an AudioEffectX whose calls travel
// through the link's shared block to the tarrow, where the bridged plug-in runs.
//
// Construction is the whole start-up of a link (names, settings, the tarrow,
// the handshake); an effect whose start-up failed has AEffect magic 0 and
// forwards nothing. It is destroyed through effClose like any plug-in object.
#pragma once

#include "AudioEffectX.h"
#include "BridgedPlugin.h"
#include "CallFrames.h"
#include "LinkHandshake.h"
#include "SettingsFile.h"

#include <atomic>
#include <memory>
#include <string>

class HostCallbackThread;

class BridgedEffect : public vst::AudioEffectX, public BridgedPlugin {
public:
    // [main-thread] (the host's thread that called the entry)
    explicit BridgedEffect(vst::audioMasterCallback host);
    ~BridgedEffect() override;

    // [any-thread]
    vst::VstIntPtr dispatcher(vst::int32 opcode, vst::int32 index, vst::VstIntPtr value, void* ptr,
                              float opt) override;
    void open() override;
    void close() override;
    void processReplacing(float** inputs, float** outputs, vst::int32 frames) override;
    void setParameter(vst::int32 index, float value) override;
    float getParameter(vst::int32 index) override;

    bool readOption(int index) override;

    // The bundle's files, formed from the engine library's own folder.
    const std::string& pluginPath() const { return pluginPath_; }
    const std::string& tarrowPath() const { return tarrowPath_; }
    const std::string& linkName() const { return link_.linkName(); }
    kx::PluginBlockView block() const { return block_; }
    kx::EngineLink& link() { return link_; }
    vst::audioMasterCallback host() const { return audioMaster_; }

private:
    void fillHostInformation();
    void takePluginProperties();
    bool linkUsable() const;

    std::string pluginPath_, settingsPath_, tarrowPath_;
    kx::EngineLink link_;
    kx::EngineSettings settings_;
    std::unique_ptr<kx::DispatcherCaller> dispatcherCall_;
    std::unique_ptr<kx::ParameterCaller> parameterCall_;
    std::unique_ptr<HostCallbackThread> hostCallbackThread_;
    std::atomic<bool> crashed_{false};
    bool killed_ = false;
    unsigned long startTick_ = 0;
};
