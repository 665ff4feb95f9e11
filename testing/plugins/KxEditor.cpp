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
// Variants: kx_editor_none has no editor (effFlagsHasEditor clear);
// kx_editor_hang stays 50 s in effEditOpen.
#include "KxEditorView.h"
#include "TestPluginBase.h"
#include "VstExport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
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
        : AEffEditor(effect), log_(log), view_(&Editor::firstPaint, this) {}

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

    kxtest::PluginLog& log_;
    kxtest::EditorView view_;
    ERect rect_{0, 0, kHeight, kWidth};
};

class KxEditor : public kxtest::TestPluginBase {
public:
    explicit KxEditor(audioMasterCallback audioMaster) : TestPluginBase(audioMaster, kName, 1, 1) {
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
        if (index == 0 && value >= 0.5f && editor_) editor_->resizeRequested = true;
    }
    float getParameter(int32 index) override { return index == 0 ? size_ : 0.0f; }
    void getParameterName(int32 index, char* text) override { std::strcpy(text, index == 0 ? "Size" : ""); }

    void processReplacing(float** inputs, float** outputs, int32 frames) override {
        for (int c = 0; c < 2; ++c) std::memcpy(outputs[c], inputs[c], sizeof(float) * static_cast<size_t>(frames));
    }

    kxtest::PluginLog& log() { return log_; }

private:
    Editor* editor_ = nullptr;
    float size_ = 0.0f;
};

void Editor::idle() {
    log_.record("editor idle %lld", nowUs());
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
