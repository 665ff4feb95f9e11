// kx_caller: calls its host's audioMaster on request, from the thread the test
// chooses, and records every answer.
//
// Requests are lines of the text file named by KESTRIX_CALLER_SCRIPT, read
// again at each trigger:
//   <opcode> <index> <value> <opt> <count> <text>
// text "-" passes the opcode's usual pointer (a 256-byte buffer for the
// string opcodes, a VstTimeInfo for audioMasterSetTime with samplePos = index,
// tempo = opt and flags = value, one note-on for audioMasterProcessEvents,
// none otherwise), "null" a null pointer, anything else that string
// (audioMasterCanDo). With count > 1 the call is repeated count times with
// index + k and value opt + k / 1000 (opt only for the automation opcodes).
//
// Triggers (the host's dispatcher answers effVendorSpecific itself, so the
// requests travel as a parameter set, which every bridge passes on):
//   effOpen, on the thread that opens the plug-in (the tarrow's main thread):
//     the file named by KESTRIX_CALLER_OPEN_SCRIPT, when that is set ("main");
//   setParameter(0, v) with
//     v < 0.2   on the calling thread at once ("param"),
//     v < 0.4   on a thread of its own, joined before setParameter returns ("own"),
//     v < 0.6   on two threads of its own that start together, not waited
//               for ("pair0", "pair1"; the second adds 1000 to every index),
//     otherwise on the audio thread, in the next processReplacing ("audio").
// Records (KESTRIX_PLUGIN_LOG):
//   kx_caller answer <where> <opcode> <index> <value> <opt> <answer>[ <detail>]
//     detail: the text for the string opcodes; "<sampleRate> <tempo> <num>/<den>"
//     for audioMasterGetTime and the folder for audioMasterGetDirectory (these two
//     record the answer as 1 when it is not null);
//   kx_caller calls <where> <opcode> <count> <sum of answers>   for count > 1;
//   kx_caller done <where>   after each run.
// Other parameter indices are accepted and ignored (the host's automation
// replay sets them).
#include "TestPluginBase.h"
#include "VstExport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace vst;

namespace {

struct Request {
    int32 opcode = 0, index = 0;
    long long value = 0;
    float opt = 0;
    int count = 1;
    std::string text;
};

std::vector<Request> readScript(const char* variable) {
    std::vector<Request> requests;
    const char* path = std::getenv(variable);
    if (!path || !*path) return requests;
    std::FILE* file = std::fopen(path, "r");
    if (!file) return requests;
    char line[512];
    while (std::fgets(line, sizeof(line), file)) {
        Request r;
        char text[400] = {};
        if (std::sscanf(line, "%d %d %lld %f %d %399[^\r\n]", &r.opcode, &r.index, &r.value, &r.opt, &r.count, text) < 5)
            continue;
        r.text = text[0] ? text : "-";
        requests.push_back(r);
    }
    std::fclose(file);
    return requests;
}

bool isAutomation(int32 opcode) {
    return opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit;
}

class KxCaller : public kxtest::TestPluginBase {
public:
    explicit KxCaller(audioMasterCallback audioMaster) : TestPluginBase(audioMaster, "kx_caller", 1, 1) {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(fourCC('K', 'x', 'C', 'a'));
        setVersion(1100);
        canProcessReplacing();
    }
    ~KxCaller() override {
        for (std::thread& t : pair_)
            if (t.joinable()) t.join();
    }

    void open() override { run(readScript("KESTRIX_CALLER_OPEN_SCRIPT"), "main", 0); }

    void setParameter(int32 index, float value) override {
        if (index != 0) return;
        if (value < 0.2f) {
            run(readScript("KESTRIX_CALLER_SCRIPT"), "param", 0);
        } else if (value < 0.4f) {
            std::thread own([this] { run(readScript("KESTRIX_CALLER_SCRIPT"), "own", 0); });
            own.join();
        } else if (value < 0.6f) {
            for (std::thread& t : pair_)
                if (t.joinable()) t.join();
            const std::vector<Request> script = readScript("KESTRIX_CALLER_SCRIPT");
            // Both threads start their calls together, so that they overlap.
            pairStarted_ = 0;
            auto together = [this, script](const char* where, int32 offset) {
                ++pairStarted_;
                while (pairStarted_.load() < 2) std::this_thread::yield();
                run(script, where, offset);
            };
            pair_[0] = std::thread(together, "pair0", 0);
            pair_[1] = std::thread(together, "pair1", 1000);
        } else {
            audioPending_ = true;
        }
    }
    float getParameter(int32 /*index*/) override { return 0.0f; }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int32 c = 0; c < 2; ++c)
            for (int32 i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i];
        if (audioPending_.exchange(false)) run(readScript("KESTRIX_CALLER_SCRIPT"), "audio", 0);
    }

private:
    void run(const std::vector<Request>& script, const char* where, int32 indexOffset) {
        for (const Request& r : script) {
            if (r.count <= 1) {
                call(r, where, r.index + indexOffset, r.opt, true);
                continue;
            }
            long long sum = 0;
            for (int k = 0; k < r.count; ++k) {
                const float opt = isAutomation(r.opcode) ? r.opt + static_cast<float>(k) / 1000.0f : r.opt;
                sum += call(r, where, r.index + indexOffset + k, opt, false);
            }
            log_.record("calls %s %d %d %lld", where, r.opcode, r.count, sum);
        }
        log_.record("done %s", where);
    }

    VstIntPtr call(const Request& r, const char* where, int32 index, float opt, bool record) {
        char buffer[256] = {};
        VstTimeInfo time{};
        VstMidiEvent note{};
        VstEvents events{};
        void* ptr = nullptr;
        if (r.text == "null") {
            ptr = nullptr;
        } else if (r.text != "-") {
            std::snprintf(buffer, sizeof(buffer), "%s", r.text.c_str());
            ptr = buffer;
        } else if (r.opcode == audioMasterSetTime) {
            time.samplePos = index;
            time.sampleRate = 44100.0;
            time.tempo = opt;
            time.flags = static_cast<int32>(r.value);
            ptr = &time;
        } else if (r.opcode == audioMasterProcessEvents) {
            note.type = kVstMidiType;
            note.byteSize = sizeof(note);
            note.midiData[0] = static_cast<char>(0x90);
            note.midiData[1] = 60;
            note.midiData[2] = 100;
            events.numEvents = 1;
            events.events[0] = reinterpret_cast<VstEvent*>(&note);
            ptr = &events;
        } else if (r.opcode == audioMasterGetVendorString || r.opcode == audioMasterGetProductString) {
            ptr = buffer;
        }
        const VstIntPtr answer = callHost(r.opcode, index, static_cast<VstIntPtr>(r.value), ptr, opt);
        if (!record) return answer;

        const double shownOpt = static_cast<double>(opt);
        if (r.opcode == audioMasterGetTime) {
            const VstTimeInfo* t = reinterpret_cast<const VstTimeInfo*>(answer);
            if (t)
                log_.record("answer %s %d %d %lld %g 1 %g %g %d/%d", where, r.opcode, index, r.value, shownOpt,
                            t->sampleRate, t->tempo, t->timeSigNumerator, t->timeSigDenominator);
            else
                log_.record("answer %s %d %d %lld %g 0", where, r.opcode, index, r.value, shownOpt);
        } else if (r.opcode == audioMasterGetDirectory) {
            const char* folder = reinterpret_cast<const char*>(answer);
            log_.record("answer %s %d %d %lld %g %d %s", where, r.opcode, index, r.value, shownOpt, folder ? 1 : 0,
                        folder ? folder : "");
        } else if (ptr == buffer && r.opcode != audioMasterCanDo) {
            log_.record("answer %s %d %d %lld %g %lld %s", where, r.opcode, index, r.value, shownOpt,
                        static_cast<long long>(answer), buffer);
        } else {
            log_.record("answer %s %d %d %lld %g %lld", where, r.opcode, index, r.value, shownOpt,
                        static_cast<long long>(answer));
        }
        return answer;
    }

    std::atomic<bool> audioPending_{false};
    std::atomic<int> pairStarted_{0};
    std::thread pair_[2];
};

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxCaller(audioMaster))->getAeffect();
}
