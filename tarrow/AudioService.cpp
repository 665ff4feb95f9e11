#include "AudioService.h"

#include "HostedPlugin.h"

struct HostedPlugin::AudioState {};
void HostedPlugin::AudioStateDeleter::operator()(AudioState* state) const { delete state; }

void startAudioThread(HostedPlugin& /*link*/) {}
void setUpAudioBuffers(HostedPlugin& /*link*/) {}
void stopAudio(HostedPlugin& link) { link.audioState().reset(); }
