// The tarrow's end of the dispatcher frame and the parameter frame of a link.
//
// PluginOp waits for dispatcher calls and has the main thread execute them;
// ParamOp executes parameter calls on its own thread. Both stop when their
// link's stop flag is set and their request semaphore is released.
#pragma once

#include "MLThread.h"
#include "PluginBlock.h"
#include "VstAbi.h"

class HostedPlugin;

class PluginOp : public MLThread {
public:
    explicit PluginOp(HostedPlugin& link) : link_(link) {}
    void run() override;

private:
    HostedPlugin& link_;
};

class ParamOp : public MLThread {
public:
    explicit ParamOp(HostedPlugin& link) : link_(link) {}
    void run() override;

private:
    HostedPlugin& link_;
};

// [main-thread] The count of open editors of the tarrow (OLE around them):
// an editor that the user closed is counted out here.
void countEditorClosed();

// [main-thread] Executes the dispatcher call waiting in the link's frame.
void executeDispatcherCall(HostedPlugin& link);
// [any-thread] Executes the parameter call waiting in the link's frame (ParamOp).
void executeParameterCall(HostedPlugin& link);
// The block's mirror of the plug-in's AEffect. [any-thread]
// copyMirrorFields: flags, delay, ioRatio, qualities, channel, parameter and
// program counts, version; copyMirror adds magic and the reserved bytes;
// refreshMirrorFields writes the channel counts, delay and counts of
// parameters and programs where they changed.
void copyMirrorFields(const kx::PluginBlockView& b, const vst::AEffect* e);
void copyMirror(const kx::PluginBlockView& b, const vst::AEffect* e);
void refreshMirrorFields(const kx::PluginBlockView& b, const vst::AEffect* e);

// [main-thread] Writes the plug-in's channel counts, delay and counts of
// parameters and programs into the block's mirror where they changed
// (after effMainsChanged, effStartProcess and audioMasterIOChanged).
void refreshMirror(HostedPlugin& link);
