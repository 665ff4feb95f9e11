// kx_editor: an effect with an editor, for the editor tests.
//
// The editor (KxEditorView.h) is 400 x 300 and draws a fixed pattern of four
// colours. Setting parameter 0 ("Size") to 1 asks for a resize: at the next
// effEditIdle the editor calls audioMasterSizeWindow(700, 500), takes that
// size, as plug-ins with resizable editors do, and reports the change as
// automation (audioMasterAutomate(0, 1.0)). Every editor call and each idle
// is recorded with a wall-clock time stamp in microseconds:
//   "editor open <us> <parent>", "editor close <the parent's parent>", "editor idle <us>",
//   "editor painted <us>" (the first frame drawn),
//   "editor size <width> <height> <host's answer>".
// Input reaching the editor's window is recorded in the window's coordinates:
//   "input press <button> <x> <y> <clicks>" (clicks 2 for a double click),
//   "input release <button> <x> <y>", "input motion <x> <y>" (with a button
//   held), "input wheel up|down <x> <y>", "input enter|leave <x> <y>",
//   "input key <character>", "input focus in|out".
// The whole editor is a vertical slider of parameter 1 ("Level"): the left
// button sets it from where it is pressed and dragged (top 1, bottom 0,
// clamped), as a framework's slider does. Each change is reported with
// audioMasterAutomate the way 32-bit builds of a common plug-in framework
// call their host: through a prototype whose value argument is 64 bits wide,
// so that on x86-32 the host reads the value from the wrong slot (0.0). A
// host hears of the edit; the value to trust is the plug-in's own.
// Variants: kx_editor_none has no editor (effFlagsHasEditor clear);
// kx_editor_hang stays 50 s in effEditOpen.
// With KESTRIX_TEST_FAULT="idle:hang" in its environment the editor never
// returns from its first idle (recorded first: "editor idle hang"), as an
// editor stuck in its own drawing would.
#include "KxEditorView.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vst;

namespace {

constexpr int kWidth = 400, kHeight = 300;
constexpr int kRequestedWidth = 700, kRequestedHeight = 500;
#if defined(KX_EDITOR_NONE)
const char kName[] = "kx_editor_none";
#elif defined(KX_EDITOR_HANG)
const char kName[] = "kx_editor_hang";
#else
const char kName[] = "kx_editor";
#endif

long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class KxEditor;

class Editor : public AEffEditor {
public:
    Editor(AudioEffect* effect, kxtest::PluginLog& log)
        : AEffEditor(effect), log_(log), view_(&Editor::firstPaint, this, &Editor::input) {}

    bool getRect(ERect** rect) override {
        *rect = &rect_;
        return true;
    }
    bool open(void* parent) override {
        log_.record("editor open %lld %llu", nowUs(),
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(parent)));
#if defined(KX_EDITOR_HANG)
        std::this_thread::sleep_for(std::chrono::seconds(50));
#endif
        AEffEditor::open(parent);
        return view_.open(parent, rect_.right - rect_.left, rect_.bottom - rect_.top);
    }
    void close() override {
        log_.record("editor close %llu", static_cast<unsigned long long>(view_.grandparent()));
        view_.close();
        AEffEditor::close();
    }
    void idle() override;

    std::atomic<bool> resizeRequested{false};

private:
    static void firstPaint(void* self) {
        static_cast<Editor*>(self)->log_.record("editor painted %lld", nowUs());
    }
    static void input(void* self, const kxtest::EditorInput& in) { static_cast<Editor*>(self)->onInput(in); }
    void onInput(const kxtest::EditorInput& in);
    void slide(int y);

    struct Press {
        int button = 0, x = 0, y = 0, clicks = 0;
        unsigned time = 0;
    } lastPress_;
    bool sliding_ = false;

    kxtest::PluginLog& log_;
    kxtest::EditorView view_;
    ERect rect_{0, 0, kHeight, kWidth};
};

class KxEditor : public kxtest::TestPluginBase {
public:
    explicit KxEditor(audioMasterCallback audioMaster) : TestPluginBase(audioMaster, kName, 1, 2) {
        setNumInputs(2);
        setNumOutputs(2);
        setUniqueID(fourCC('K', 'x', 'E', 'd'));
        canProcessReplacing();
#if !defined(KX_EDITOR_NONE)
        editor_ = new Editor(this, log_);
        setEditor(editor_);
#endif
    }

    void setParameter(int32 index, float value) override {
        if (index == 0) size_ = value;
        if (index == 1) level_ = value;
        if (index == 0 && value >= 0.5f && editor_) editor_->resizeRequested = true;
    }
    float getParameter(int32 index) override { return index == 0 ? size_ : index == 1 ? level_ : 0.0f; }
    void getParameterName(int32 index, char* text) override {
        std::strcpy(text, index == 0 ? "Size" : index == 1 ? "Level" : "");
    }

    // The editor's slider moved: the plug-in takes the value and tells the
    // host as that framework's 32-bit builds do (see the top of this file).
    void levelEdited(float value) {
        level_ = value;
        using WideValueCallback = VstIntPtr(VSTCALLBACK*)(AEffect*, int32, int32, std::int64_t, void*, float);
        const auto wide = reinterpret_cast<WideValueCallback>(reinterpret_cast<void (*)()>(audioMaster_));
        wide(getAeffect(), audioMasterAutomate, 1, 0, nullptr, value);
    }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * static_cast<size_t>(frames));
    }

    kxtest::PluginLog& log() { return log_; }

private:
    Editor* editor_ = nullptr;
    float size_ = 0.0f;
    float level_ = 0.5f;
};

void Editor::onInput(const kxtest::EditorInput& in) {
    using kxtest::EditorInput;
    switch (in.kind) {
        case EditorInput::Press: {
            // A second press of the same button, close in time and place, is a double click.
            const bool again = lastPress_.button == in.button && std::abs(lastPress_.x - in.x) <= 4 &&
                               std::abs(lastPress_.y - in.y) <= 4 && in.time - lastPress_.time <= 400;
            lastPress_ = Press{in.button, in.x, in.y, again ? lastPress_.clicks + 1 : 1, in.time};
            log_.record("input press %d %d %d %d", in.button, in.x, in.y, lastPress_.clicks);
            if (in.button == 1) {
                sliding_ = true;
                slide(in.y);
            }
            break;
        }
        case EditorInput::Release:
            log_.record("input release %d %d %d", in.button, in.x, in.y);
            if (in.button == 1) sliding_ = false;
            break;
        case EditorInput::Motion:
            log_.record("input motion %d %d", in.x, in.y);
            if (sliding_) slide(in.y);
            break;
        case EditorInput::WheelUp: log_.record("input wheel up %d %d", in.x, in.y); break;
        case EditorInput::WheelDown: log_.record("input wheel down %d %d", in.x, in.y); break;
        case EditorInput::Enter: log_.record("input enter %d %d", in.x, in.y); break;
        case EditorInput::Leave: log_.record("input leave %d %d", in.x, in.y); break;
        case EditorInput::Key: log_.record("input key %c", in.key); break;
        case EditorInput::FocusGained: log_.record("input focus in"); break;
        case EditorInput::FocusLost: log_.record("input focus out"); break;
    }
}

void Editor::slide(int y) {
    const int height = rect_.bottom - rect_.top;
    float value = height > 0 ? 1.0f - static_cast<float>(y) / static_cast<float>(height) : 0.0f;
    value = value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value;
    static_cast<KxEditor*>(effect_)->levelEdited(value);
}

void Editor::idle() {
    log_.record("editor idle %lld", nowUs());
    const char* fault = std::getenv("KESTRIX_TEST_FAULT");
    if (fault && std::strcmp(fault, "idle:hang") == 0) {
        log_.record("editor idle hang");
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (resizeRequested.exchange(false)) {
        const VstIntPtr answer = static_cast<KxEditor*>(effect_)->askHost(audioMasterSizeWindow, kRequestedWidth,
                                                                           kRequestedHeight);
        log_.record("editor size %d %d %lld", kRequestedWidth, kRequestedHeight, static_cast<long long>(answer));
        // The size is a parameter the user changed in the editor: the host hears of it.
        static_cast<KxEditor*>(effect_)->askHost(audioMasterAutomate, 0, 0, nullptr, 1.0f);
        rect_ = ERect{0, 0, static_cast<int16>(kRequestedHeight), static_cast<int16>(kRequestedWidth)};
        view_.resize(kRequestedWidth, kRequestedHeight);
    }
    view_.idle();
}

}  // namespace

VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) {
    if (!audioMaster || !audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f)) return nullptr;
    return (new KxEditor(audioMaster))->getAeffect();
}
