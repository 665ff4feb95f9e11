// kx_thread_probe: calls its host from inside each kind of call the host
// makes, as plug-ins do, so that a test can see on which thread and inside
// which of the host's calls each callback reaches the host:
//   effOpen               audioMasterCanDo("kxThreadProbe") (a string no bridge
//                         knows, so that the host itself must be asked)
//   effMainsChanged(1)    takes an initialDelay of kDelay (set in resume) and
//                         calls audioMasterIOChanged
//   effSetProgram         audioMasterUpdateDisplay
//   setParameter(0 or 2)  audioMasterAutomate(index, value)
//   processReplacing      in each of the first kCallingBlocks blocks after a
//                         resume: audioMasterGetAutomationState,
//                         audioMasterProcessEvents (one note-on, key 60 +
//                         the block's number) and audioMasterAutomate(3, 0.5)
//   effEditOpen           audioMasterSizeWindow(kOpenWidth, kOpenHeight)
//   setParameter(1, >= 0.5) starts a thread of its own that, once the call has
//                         returned to the host (it waits 100 ms), calls
//                         audioMasterSizeWindow(kOwnWidth, kOwnHeight),
//                         audioMasterUpdateDisplay and audioMasterAutomate(4, 0.25),
//                         outside any call of the host
// Parameter indices 3 and 4 are only stored.
// The editor (400 x 300 at first, then the size it asked for) puts a child
// window into the parent the host gives it (KxEditorView.h).
// Records (KESTRIX_PLUGIN_LOG), one per callback, with the host's answer:
//   kx_thread_probe answer <where> <opcode> <answer>
//   where: open, resume, program, param0, param2, audio, editor, own
// and "kx_thread_probe own done" once the thread of its own has made its calls.
#include "KxEditorView.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace vst;

namespace {

constexpr int32 kDelay = 77;
constexpr int32 kCallingBlocks = 4;
constexpr int kWidth = 400, kHeight = 300;
constexpr int kOpenWidth = 480, kOpenHeight = 320;
constexpr int kOwnWidth = 520, kOwnHeight = 360;

class KxThreadProbe;

class Editor : public AEffEditor {
public:
    explicit Editor(KxThreadProbe* effect);
    bool getRect(ERect** rect) override {
        *rect = &rect_;
        return true;
    }
    bool open(void* parent) override;
    void close() override {
        view_.close();
        AEffEditor::close();
    }
    void idle() override { view_.idle(); }

private:
    KxThreadProbe* probe_;
    kxtest::EditorView view_;
    ERect rect_{0, 0, kHeight, kWidth};
};

class KxThreadProbe : public kxtest::TestPluginBase {
public:
    explicit KxThreadProbe(audioMasterCallback audioMaster)
        : TestPluginBase(audioMaster, "kx_thread_probe", 2, 5) {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(fourCC('K', 'x', 'T', 'p'));
        canProcessReplacing();
        setEditor(new Editor(this));
    }
    ~KxThreadProbe() override { joinOwn(); }

    // [any-thread] Calls the host and records its answer.
    VstIntPtr ask(const char* where, int32 opcode, int32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                  float opt = 0.0f) {
        const VstIntPtr answer = callHost(opcode, index, value, ptr, opt);
        log_.record("answer %s %d %lld", where, opcode, static_cast<long long>(answer));
        return answer;
    }

    void open() override {
        char text[] = "kxThreadProbe";
        ask("open", audioMasterCanDo, 0, 0, text);
    }
    void close() override { joinOwn(); }

    void resume() override {
        blocks_ = 0;
        setInitialDelay(kDelay);
        ask("resume", audioMasterIOChanged);
    }

    void setProgram(int32 program) override {
        curProgram_ = program;
        ask("program", audioMasterUpdateDisplay);
    }

    void setParameter(int32 index, float value) override {
        if (index < 0 || index >= 5) return;
        values_[index] = value;
        if (index == 0) ask("param0", audioMasterAutomate, 0, 0, nullptr, value);
        if (index == 2) ask("param2", audioMasterAutomate, 2, 0, nullptr, value);
        if (index == 1 && value >= 0.5f) {
            joinOwn();
            own_ = std::thread([this] {
                // After the host's setParameter has returned.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ask("own", audioMasterSizeWindow, kOwnWidth, kOwnHeight);
                ask("own", audioMasterUpdateDisplay);
                ask("own", audioMasterAutomate, 4, 0, nullptr, 0.25f);
                log_.record("own done");
            });
        }
    }
    float getParameter(int32 index) override { return index >= 0 && index < 5 ? values_[index] : 0.0f; }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * static_cast<size_t>(frames));
        if (blocks_ >= kCallingBlocks) return;
        ask("audio", audioMasterGetAutomationState);
        VstMidiEvent note{};
        note.type = kVstMidiType;
        note.byteSize = sizeof(note);
        note.midiData[0] = static_cast<char>(0x90);
        note.midiData[1] = static_cast<char>(60 + blocks_);
        note.midiData[2] = 100;
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&note);
        ask("audio", audioMasterProcessEvents, 0, 0, &events);
        ask("audio", audioMasterAutomate, 3, 0, nullptr, 0.5f);
        ++blocks_;
    }

private:
    void joinOwn() {
        if (own_.joinable()) own_.join();
    }

    float values_[5] = {0, 0, 0, 0, 0};
    int32 blocks_ = 0;
    std::thread own_;
};

Editor::Editor(KxThreadProbe* effect) : AEffEditor(effect), probe_(effect), view_(nullptr, nullptr) {}

bool Editor::open(void* parent) {
    AEffEditor::open(parent);
    // The editor knows its size only now, as many do, and asks the host for it.
    probe_->ask("editor", audioMasterSizeWindow, kOpenWidth, kOpenHeight);
    rect_ = ERect{0, 0, static_cast<int16>(kOpenHeight), static_cast<int16>(kOpenWidth)};
    return view_.open(parent, kOpenWidth, kOpenHeight);
}

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxThreadProbe(audioMaster))->getAeffect();
}
