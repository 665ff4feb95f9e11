// kx_instrument: a synth with no inputs and two outputs. It turns incoming
// MIDI notes into a deterministic saw signal (basic arithmetic only, so every
// build gives the same samples) and sends every event it received back to the
// host in the next block, with the same delta frames.
//   left = sum of voices, right = half of it; a voice is 2 * phase - 1 scaled
//   by velocity / 127 * Volume * 0.2, phase advancing by freq / sampleRate.
#include "TestPluginBase.h"
#include "VstExport.h"

#include <cstdio>
#include <cstring>

using namespace vst;

namespace {

// Capacity for MIDI events per block, both those received and those echoed back; events beyond it
// are dropped in processEvents.
constexpr int kMaxEvents = 512;
// Voices that can sound at once; a note-on that finds no free voice is ignored.
constexpr int kMaxVoices = 16;

class KxInstrument : public kxtest::TestPluginBase {
public:
    explicit KxInstrument(audioMasterCallback audioMaster)
        : TestPluginBase(audioMaster, "kx_instrument", 1, 1) {
        setNumInputs(0);
        setNumOutputs(2);
        setUniqueID(fourCC('K', 'x', 'I', 'n'));
        setVersion(1100);
        isSynth();
        canProcessReplacing();
        canDoubleReplacing();
        // Equal temperament from A4 = 440 Hz by repeated multiplication.
        const double ratio = 1.0594630943592953;
        freq_[69] = 440.0;
        for (int n = 70; n < 128; ++n) freq_[n] = freq_[n - 1] * ratio;
        for (int n = 68; n >= 0; --n) freq_[n] = freq_[n + 1] / ratio;
        // Nothing to echo before the first block.
        outEvents_.numEvents = 0;
    }

    void setParameter(int32 index, float value) override {
        // Only index 0 is stored, but every call is logged, whatever its index.
        if (index == 0) volume_ = value;
        log_.record("setParameter %d %.9g", index, static_cast<double>(value));
    }
    float getParameter(int32 index) override { return index == 0 ? volume_ : 0.0f; }
    void getParameterName(int32 index, char* text) override {
        std::strcpy(text, index == 0 ? "Volume" : "");
    }
    void getParameterDisplay(int32 index, char* text) override {
        if (index == 0)
            std::snprintf(text, 9, "%.3f", static_cast<double>(volume_));
        else
            *text = 0;
    }
    void getProgramName(char* name) override { std::strcpy(name, "Default"); }
    bool getProgramNameIndexed(int32 /*category*/, int32 index, char* text) override {
        if (index != 0) return false;
        std::strcpy(text, "Default");
        return true;
    }

    VstPlugCategory getPlugCategory() override { return kPlugCategSynth; }
    int32 canDo(char* text) override {
        static const char* const yes[] = {"receiveVstEvents", "receiveVstMidiEvent",
                                          "sendVstEvents", "sendVstMidiEvent"};
        for (const char* s : yes)
            if (!std::strcmp(text, s)) return 1;
        return -1;
    }
    int32 getNumMidiInputChannels() override { return 16; }
    int32 getNumMidiOutputChannels() override { return 16; }

    VstIntPtr processEvents(VstEvents* events) override {
        // Non-MIDI events are skipped and the rest queued in arrival order; once 512 are pending,
        // further events are dropped until render empties the queue.
        for (int32 i = 0; i < events->numEvents && pending_ < kMaxEvents; ++i) {
            const VstEvent* e = events->events[i];
            if (e->type != kVstMidiType) continue;
            const VstMidiEvent* m = reinterpret_cast<const VstMidiEvent*>(e);
            log_.record("event %d %d %d %d", static_cast<unsigned char>(m->midiData[0]),
                        static_cast<unsigned char>(m->midiData[1]),
                        static_cast<unsigned char>(m->midiData[2]), m->deltaFrames);
            // The whole record is copied, so the plug-in keeps no pointer into the host's event
            // list.
            received_[pending_++] = *m;
        }
        return 1;
    }

    void processReplacing(float** /*inputs*/, float** outputs, int32 frames) override {
        render(outputs, frames);
    }
    void processDoubleReplacing(double** /*inputs*/, double** outputs, int32 frames) override {
        render(outputs, frames);
    }

private:
    struct Voice {
        int note = -1;
        double phase = 0, increment = 0, amplitude = 0;
    };

    void apply(const VstMidiEvent& m) {
        // Channel bits are masked off, so notes of every channel share the voices and a note-off
        // matches by note alone.
        const int status = static_cast<unsigned char>(m.midiData[0]) & 0xF0;
        const int note = static_cast<unsigned char>(m.midiData[1]) & 0x7F;
        const int velocity = static_cast<unsigned char>(m.midiData[2]) & 0x7F;
        // A note-on with velocity 0 falls to the branch below and acts as a note-off.
        if (status == 0x90 && velocity > 0) {
            for (Voice& v : voices_)
                if (v.note < 0) {
                    v.note = note;
                    v.phase = 0;
                    // At a sample rate of 48000 Hz note 69 advances by 440 / 48000, about 0.00917
                    // per frame, so one saw cycle takes about 109 frames.
                    v.increment = freq_[note] / static_cast<double>(sampleRate_);
                    v.amplitude = velocity / 127.0 * 0.2;
                    return;
                }
        } else if (status == 0x80 || status == 0x90) {
            for (Voice& v : voices_)
                if (v.note == note) v.note = -1;
        }
    }

    template <typename T>
    void render(T** outputs, int32 frames) {
        // Echo the events of this block to the host.
        outEvents_.numEvents = pending_;
        for (int i = 0; i < pending_; ++i)
            outEvents_.events[i] = reinterpret_cast<VstEvent*>(&received_[i]);
        if (pending_ > 0) sendVstEventsToHost(reinterpret_cast<VstEvents*>(&outEvents_));

        int next = 0;
        for (int32 i = 0; i < frames; ++i) {
            while (next < pending_ && received_[next].deltaFrames <= i) apply(received_[next++]);
            double sum = 0;
            for (Voice& v : voices_) {
                if (v.note < 0) continue;
                // Volume is applied per frame, so changing it also scales notes already sounding;
                // one voice at full velocity and Volume 1 swings between -0.2 and 0.2.
                sum += (2.0 * v.phase - 1.0) * v.amplitude * volume_;
                v.phase += v.increment;
                // Subtracting 1 keeps the fractional part, so the phase stays in [0, 1) while the
                // increment is below 1.
                if (v.phase >= 1.0) v.phase -= 1.0;
            }
            outputs[0][i] = static_cast<T>(sum);
            outputs[1][i] = static_cast<T>(sum * 0.5);
        }
        while (next < pending_) apply(received_[next++]);
        // Empties the queue, so the next processEvents fills received_ from its start.
        pending_ = 0;
    }

    // Laid out as VstEvents with room for kMaxEvents pointers, so it can be handed to the host as
    // VstEvents.
    struct {
        int32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[kMaxEvents];
    } outEvents_{};
    VstMidiEvent received_[kMaxEvents];
    int pending_ = 0;
    Voice voices_[kMaxVoices];
    double freq_[128];
    float volume_ = 1.0f;
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxInstrument(audioMaster))->getAeffect();
}
