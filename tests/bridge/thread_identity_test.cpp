// The thread a plug-in's host callback reaches the host on, bridged and in
// the host's own process. A plug-in calls its host on the thread the host
// called it on, inside that call (audioMasterIOChanged inside effMainsChanged
// on the host's GUI thread, audioMasterProcessEvents inside processReplacing
// on its audio thread ...); hosts rely on it: many serve their callbacks only
// on the GUI thread or inside their own calls. The test plug-in
// kx_thread_probe (testing/plugins/KxThreadProbe.cpp) calls its host inside
// each kind of call, and from a thread of its own outside any call; the test
// host (kxhost threads, testing/host/kxhost.cpp) records for each callback the
// thread (gui, audio, other), whether it was inside one of the host's calls
// into the plug-in and which. The 32-bit kxhost loads the plug-in itself (the
// pattern of a plug-in in the host's process); the 64-bit one loads it
// bridged, over every GUI mode and PERFORMANCE_MODE. Each run is a process
// of its own with a bounded wait: a deadlock fails the row, it cannot hang
// the test.
#include "Bundle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kxtest;
using namespace vst;

namespace {

// Bounds one run of the host program (it ends in seconds).
const int kRunTimeoutMs = 180000;
// What kx_thread_probe does (see its file).
const int32 kPluginDelay = 77;
const char kProbeCanDo[] = "kxThreadProbe";
const int32 kOpenWidth = 480, kOwnWidth = 520;
// The host's block size (kxhost's default).
const int32 kHostBlockSize = 512;
// The host's answer to audioMasterGetAutomationState, one that nothing else gives.
const int kAutomationStateAnswer = 3;
// The bridge's time-outs of the host's calls: effEditOpen waits 1 s for the
// plug-in, the other calls 5 s or more. A call that took as long ran out its
// wait: something it waited for never came (a deadlock).
const double kEditOpenTimeoutMs = 1000;
const double kCallTimeoutMs = 5000;

struct Callback {
    std::string phase;
    int32 opcode = 0, index = 0;
    std::string thread;  // gui, audio, other
    bool inCall = false;
    std::string call;  // the host's call it came inside, "-" outside any
    bool refused = false;
    long long answer = 0;
    std::string text;
};

struct CallTime {
    int count = 0;
    double longestMs = 0;
};

// One run of "kxhost threads".
struct HostRun {
    int exitCode = 0;
    std::string output;
    bool done = false;
    bool editor = false;
    int32 delay = -1;
    std::vector<Callback> callbacks;
    std::map<std::string, CallTime> calls;
};

HostRun runHost(const std::string& program, const std::string& plugin, const std::vector<std::string>& hostOptions) {
    std::vector<std::string> argv = {program, "--can-do", std::string(kProbeCanDo) + "=1", "--answer",
                                     std::to_string(audioMasterGetAutomationState) + "=" +
                                         std::to_string(kAutomationStateAnswer)};
    argv.insert(argv.end(), hostOptions.begin(), hostOptions.end());
    argv.push_back("threads");
    argv.push_back(plugin);
    HostRun run;
    run.exitCode = runProcessCapturing(argv, kRunTimeoutMs, &run.output);
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "callback") {
            Callback c;
            std::string where, served;
            in >> c.phase >> c.opcode >> c.index >> c.thread >> where >> c.call >> served >> c.answer;
            std::getline(in, c.text);
            if (!c.text.empty() && c.text[0] == ' ') c.text.erase(0, 1);
            c.inCall = where == "in";
            c.refused = served == "refused";
            run.callbacks.push_back(c);
        } else if (kind == "call") {
            std::string name;
            CallTime t;
            in >> name >> t.count >> t.longestMs;
            run.calls[name] = t;
        } else if (kind == "delay") {
            in >> run.delay;
        } else if (kind == "editor") {
            std::string yes;
            in >> yes;
            run.editor = yes == "yes";
        } else if (kind == "done") {
            run.done = true;
        }
    }
    return run;
}

// The names of the callbacks this test meets, for its messages.
std::string opcodeName(int32 opcode) {
    switch (opcode) {
        case audioMasterAutomate: return "audioMasterAutomate";
        case audioMasterVersion: return "audioMasterVersion";
        case audioMasterIdle: return "audioMasterIdle";
        case audioMasterGetTime: return "audioMasterGetTime";
        case audioMasterProcessEvents: return "audioMasterProcessEvents";
        case audioMasterIOChanged: return "audioMasterIOChanged";
        case audioMasterSizeWindow: return "audioMasterSizeWindow";
        case audioMasterGetSampleRate: return "audioMasterGetSampleRate";
        case audioMasterGetBlockSize: return "audioMasterGetBlockSize";
        case audioMasterGetCurrentProcessLevel: return "audioMasterGetCurrentProcessLevel";
        case audioMasterGetAutomationState: return "audioMasterGetAutomationState";
        case audioMasterCanDo: return "audioMasterCanDo";
        case audioMasterUpdateDisplay: return "audioMasterUpdateDisplay";
        case audioMasterBeginEdit: return "audioMasterBeginEdit";
        case audioMasterEndEdit: return "audioMasterEndEdit";
        default: break;
    }
    return "opcode " + std::to_string(opcode);
}

// Whether the run ended as it should, with its output when not.
::testing::AssertionResult completed(const HostRun& run) {
    if (run.exitCode == 0 && run.done) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the host program ended with " << run.exitCode
                                         << (run.exitCode == kTimedOut ? " (stuck: killed after the bound)" : "")
                                         << ", output:\n"
                                         << run.output;
}

// The plug-in in the host's process: the same in every row.
const HostRun& inProcessRun() {
    static const HostRun run = runHost(peerProgram("kxhost"), peerBinDir() + pluginFile("kx_thread_probe"), {});
    return run;
}

// --- The kinds of callbacks ----------------------------------------------------------

const char* const kPhases[] = {"load", "open", "program", "param", "resume", "audio", "editor", "own", "close"};

int phaseNumber(const std::string& phase) {
    for (int i = 0; i < static_cast<int>(sizeof(kPhases) / sizeof(kPhases[0])); ++i)
        if (phase == kPhases[i]) return i;
    return -1;
}

// What the bridged host must see of one kind of callback.
enum class Expect {
    AsInProcess,    // the pattern of the plug-in in the host's process
    OtherOutside,   // on a thread of no host's call, outside any call
    GuiInEditIdle,  // on the GUI thread inside effEditIdle, or (the Win32 intermediate
                    // window's messages) in the host's own message loop, outside any call
    NotAtHost,      // never reaches the host
    NoEditor,       // the host sees no editor: the case does not arise
};

struct Kind {
    const char* name;
    int32 opcode;
    int32 index;           // -1: any
    const char* text;      // the canDo string, "" any
    const char* fromPhase;  // the phases it is looked for in
    const char* toPhase;
};

const Kind kKinds[] = {
    {"canDo(kxThreadProbe) from effOpen", audioMasterCanDo, -1, kProbeCanDo, "load", "close"},
    {"updateDisplay from effSetProgram", audioMasterUpdateDisplay, -1, "", "program", "editor"},
    {"automate(0) from setParameter on gui", audioMasterAutomate, 0, "", "load", "close"},
    {"ioChanged from effMainsChanged(1)", audioMasterIOChanged, -1, "", "load", "close"},
    {"automate(2) from setParameter on audio", audioMasterAutomate, 2, "", "load", "close"},
    {"getAutomationState from processReplacing", audioMasterGetAutomationState, -1, "", "load", "close"},
    {"processEvents from processReplacing", audioMasterProcessEvents, -1, "", "load", "close"},
    {"automate(3) from processReplacing", audioMasterAutomate, 3, "", "load", "close"},
    {"sizeWindow from effEditOpen", audioMasterSizeWindow, kOpenWidth, "", "load", "close"},
    {"sizeWindow from own thread", audioMasterSizeWindow, kOwnWidth, "", "load", "close"},
    {"updateDisplay from own thread", audioMasterUpdateDisplay, -1, "", "own", "close"},
    {"automate(4) from own thread", audioMasterAutomate, 4, "", "load", "close"},
};
const std::size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);
enum KindIndex {
    kCanDo, kProgramDisplay, kGuiParam, kIoChanged, kAudioParam, kAutomationState, kMidiOut, kAudioAutomate,
    kOpenSize, kOwnSize, kOwnDisplay, kOwnAutomate,
};

bool matches(const Kind& k, const Callback& c) {
    const int phase = phaseNumber(c.phase);
    return c.opcode == k.opcode && (k.index < 0 || c.index == k.index) && (!k.text[0] || c.text == k.text) &&
           phase >= phaseNumber(k.fromPhase) && phase <= phaseNumber(k.toPhase);
}

// The kind's pattern in a run: each different "thread:call" once, in the
// order they first came ("call" is "-" outside any call); "(none)" when the
// callback never reached the host.
std::string pattern(const HostRun& run, const Kind& k) {
    std::vector<std::string> seen;
    for (const Callback& c : run.callbacks) {
        if (!matches(k, c)) continue;
        const std::string p = c.thread + ":" + (c.inCall ? c.call : "-");
        bool known = false;
        for (const std::string& s : seen) known = known || s == p;
        if (!known) seen.push_back(p);
    }
    if (seen.empty()) return "(none)";
    std::string joined;
    for (const std::string& s : seen) joined += (joined.empty() ? "" : " + ") + s;
    return joined;
}

// The pattern of the plug-in in the host's process, as its calls make it.
const char* const kInProcessPatterns[kKindCount] = {
    "gui:effOpen",
    "gui:effSetProgram",
    "gui:setParameter",
    "gui:effMainsChanged",
    "audio:setParameter",
    "audio:processReplacing",
    "audio:processReplacing",
    "audio:processReplacing",
    "gui:effEditOpen",
    "other:-",
    "other:-",
    "other:-",
};

// --- The GUI modes and performance modes --------------------------------------------

enum class GuiMode { Legacy, Integrated, Separated, None };

struct Mode {
    std::string name;
    GuiMode gui;
    int performance;
};

// The row's name in gtest's messages.
void PrintTo(const Mode& m, std::ostream* out) { *out << m.name; }

std::string settingsOf(const Mode& m) {
    std::string s;
    switch (m.gui) {
        case GuiMode::Legacy: break;
        case GuiMode::Integrated: s = "LEGACY_INTEGRATED_MODE=0\n"; break;
        case GuiMode::Separated: s = "USE_SEPARATED_GUI=1\nGUI_AUTOCLOSE=1\n"; break;
        case GuiMode::None: s = "REPORT_NO_GUI=1\n"; break;
    }
    return s + "PERFORMANCE_MODE=" + std::to_string(m.performance) + "\n";
}

// What the bridged host must see of a kind of callback in a mode.
Expect expected(const Mode& m, std::size_t kind) {
    const bool ownThread = kind == kOwnSize || kind == kOwnDisplay || kind == kOwnAutomate;
    const bool sizing = kind == kOpenSize || kind == kOwnSize;
    const bool editor = sizing || ownThread;
    if (editor && m.gui == GuiMode::None) return Expect::NoEditor;
    // The separated mode's host window holds nothing: it is never sized. In
    // the legacy mode the tarrow's window sits in the host's directly: the
    // host is asked for a size only inside effEditOpen, as in-process, and
    // later requests are the tarrow window's own.
    if (sizing && m.gui == GuiMode::Separated) return Expect::NotAtHost;
    if (kind == kOwnSize && m.gui == GuiMode::Legacy) return Expect::NotAtHost;
    // Nothing of the host's runs when the plug-in's own thread calls: the
    // host hears of it on its GUI thread at its next editor idle.
    if (ownThread) return Expect::GuiInEditIdle;
    // In a performance mode the plug-in processes a block while the host goes
    // on: its question is answered outside the host's audio call (what it
    // sends out, MIDI and automation, still reaches the host inside one, a
    // block later).
    if (kind == kAutomationState && m.performance != 0) return Expect::OtherOutside;
    return Expect::AsInProcess;
}

std::string expectedPattern(Expect e, const std::string& inProcess) {
    switch (e) {
        case Expect::AsInProcess: return inProcess;
        case Expect::OtherOutside: return "other:-";
        case Expect::GuiInEditIdle: return "gui:effEditIdle|gui:-";
        case Expect::NotAtHost: return "(none)";
        case Expect::NoEditor: break;
    }
    return "(no editor)";
}

std::string pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

std::vector<Mode> allModes() {
    std::vector<Mode> modes;
    const struct {
        const char* name;
        GuiMode gui;
    } guis[] = {{"Legacy", GuiMode::Legacy},
                {"Integrated", GuiMode::Integrated},
                {"Separated", GuiMode::Separated},
                {"NoGui", GuiMode::None}};
    for (const auto& g : guis)
        for (int performance = 0; performance <= 2; ++performance)
            modes.push_back(Mode{std::string(g.name) + "_Performance" + std::to_string(performance), g.gui, performance});
    return modes;
}

std::string modeName(const ::testing::TestParamInfo<Mode>& info) { return info.param.name; }

// A bridged run in a bundle of its own; the plug-in's records are routed to
// records for the life of the object that holds them.
HostRun runBridged(const Mode& m, const std::vector<std::string>& hostOptions) {
    Bundle bundle("kx_thread_probe");
    if (!bundle.ok() || !writeText(bundle.path("Z4.Kestrix"), settingsOf(m))) {
        ADD_FAILURE() << "no bundle";
        return HostRun();
    }
    return runHost(ownProgram("kxhost"), bundle.proxy(), hostOptions);
}

// --- In the host's process ---------------------------------------------------------

// The pattern the bridged rows are compared with: each callback on the
// thread of the call it was made in, inside that call; the plug-in's own
// thread outside any.
TEST(ThreadIdentityInProcess, EachCallbackComesInsideTheCallItWasMadeIn) {
    const HostRun& run = inProcessRun();
    ASSERT_TRUE(completed(run));
    EXPECT_TRUE(run.editor);
    for (std::size_t k = 0; k < kKindCount; ++k)
        EXPECT_EQ(pattern(run, kKinds[k]), kInProcessPatterns[k]) << kKinds[k].name;
    EXPECT_EQ(run.delay, kPluginDelay);
    for (const Callback& c : run.callbacks) EXPECT_FALSE(c.refused);
}

// A host whose GUI objects belong to its GUI thread refuses exactly the
// callbacks that come neither on that thread nor inside one of its calls:
// in the host's process, those of the plug-in's own thread.
TEST(ThreadIdentityInProcess, GuiAffineHostRefusesOnlyThePluginsOwnThread) {
    PluginRecords records;
    const HostRun run = runHost(peerProgram("kxhost"), peerBinDir() + pluginFile("kx_thread_probe"), {"--gui-affine"});
    ASSERT_TRUE(completed(run));
    std::set<std::string> refused, served;
    for (const Callback& c : run.callbacks) {
        const std::string what = c.phase + " " + std::to_string(c.opcode) + " " + std::to_string(c.index);
        (c.refused ? refused : served).insert(what);
    }
    const std::string own = "own ";
    EXPECT_EQ(refused, (std::set<std::string>{own + std::to_string(audioMasterSizeWindow) + " " + std::to_string(kOwnWidth),
                                              own + std::to_string(audioMasterUpdateDisplay) + " 0",
                                              own + std::to_string(audioMasterAutomate) + " 4"}));
    EXPECT_TRUE(records.has("kx_thread_probe answer open " + std::to_string(audioMasterCanDo) + " 1"));
    EXPECT_TRUE(records.has("kx_thread_probe answer own " + std::to_string(audioMasterSizeWindow) + " 0"))
        << "a refused callback is answered 0";
}

// --- Bridged ---------------------------------------------------------------------------

class ThreadIdentity : public ::testing::TestWithParam<Mode> {};

// Every kind of callback reaches the bridged host on the thread and inside
// the call the plug-in made it in, as in the host's process; the rows that
// differ by design say so (see expected()).
TEST_P(ThreadIdentity, BridgedCallbacksComeWhereTheyWouldInProcess) {
    const Mode& m = GetParam();
    const HostRun& local = inProcessRun();
    ASSERT_TRUE(completed(local));
    const HostRun bridged = runBridged(m, {});
    ASSERT_TRUE(completed(bridged));
    EXPECT_EQ(bridged.editor, m.gui != GuiMode::None);

    std::ostringstream table;
    table << "callback kinds in mode " << m.name << ":\n"
          << pad("callback", 44) << pad("in-process", 26) << pad("bridged", 34) << "expected bridged\n";
    bool differs = false;
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const Expect e = expected(m, k);
        const std::string inProcess = pattern(local, kKinds[k]);
        const std::string got = pattern(bridged, kKinds[k]);
        const std::string want = expectedPattern(e, inProcess);
        const bool ok = e == Expect::NoEditor || got == want ||
                        (e == Expect::GuiInEditIdle && (got == "gui:effEditIdle" || got == "gui:-"));
        differs = differs || !ok;
        table << (ok ? "  " : "X ") << pad(kKinds[k].name, 42) << pad(inProcess, 26) << pad(got, 34) << want
              << "\n";
    }
    if (!differs) std::printf("%s", table.str().c_str());
    EXPECT_FALSE(differs) << table.str() << "(X: the bridged host saw the callback elsewhere; thread:call, "
                          << "call \"-\" outside any call of the host)";
    // The change of latency the plug-in told the host of is what the host
    // reads when told (a performance mode adds a block).
    EXPECT_EQ(bridged.delay, local.delay + (m.performance != 0 ? kHostBlockSize : 0));
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadIdentity, ::testing::ValuesIn(allModes()), modeName);

// A host that serves callbacks only on its GUI thread or inside its own
// calls into the plug-in: bridged, it must refuse none of them, and none of
// its calls may wait out its time-out (as a call would that waits for a
// callback that waits for the host's thread). In a performance mode the
// plug-in's question from its block comes outside the host's calls (see
// expected()): such a host serves that question from any thread.
class GuiAffineHost : public ::testing::TestWithParam<Mode> {};

TEST_P(GuiAffineHost, BridgedServesEveryCallbackWithoutRunningOutAWait) {
    const Mode& m = GetParam();
    PluginRecords records;
    std::vector<std::string> options = {"--gui-affine"};
    if (m.performance != 0) options.insert(options.end(), {"--any-thread", std::to_string(audioMasterGetAutomationState)});
    const HostRun run = runBridged(m, options);
    ASSERT_TRUE(completed(run));

    std::ostringstream refused;
    for (const Callback& c : run.callbacks)
        if (c.refused)
            refused << "  phase " << c.phase << ": " << opcodeName(c.opcode) << " index " << c.index << " on " << c.thread
                    << " " << (c.inCall ? "inside " + c.call : std::string("outside any call")) << "\n";
    EXPECT_TRUE(refused.str().empty()) << "refused callbacks:\n" << refused.str();

    for (const auto& call : run.calls) {
        const double bound = call.first == "effEditOpen" ? kEditOpenTimeoutMs : kCallTimeoutMs;
        EXPECT_LT(call.second.longestMs, bound)
            << call.first << " took as long as the bridge waits for it: a wait ran out";
    }
    // The questions that only the host can answer got its answers.
    EXPECT_TRUE(records.has("kx_thread_probe answer open " + std::to_string(audioMasterCanDo) + " 1"))
        << "canDo(\"" << kProbeCanDo << "\") was not answered by the host";
    if (m.performance == 0) {
        EXPECT_TRUE(records.has("kx_thread_probe answer audio " + std::to_string(audioMasterGetAutomationState) + " " +
                                std::to_string(kAutomationStateAnswer)))
            << "getAutomationState was not answered by the host";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, GuiAffineHost, ::testing::ValuesIn(allModes()), modeName);

}  // namespace
