// The bridged plug-in's host callbacks, end to end: the 32-bit test plug-in
// kx_caller calls its host's audioMaster from the thread a test chooses (the
// tarrow's main thread during effOpen, the tarrow's parameter thread, threads
// of its own) and records each answer; the 64-bit test host records every call
// that reaches it, with its thread. Each table row says what the plug-in asks,
// what it gets, and whether and how the host is asked.
#include "BridgedEffect.h"
#include "Bundle.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

// Bounds the wait for the plug-in's records; a hang fails instead of blocking.
const int kRecordWaitMs = 60000;

struct Answer {
    std::string where;
    int32 opcode = 0, index = 0;
    std::string result;  // the answer and its detail, as recorded
};

Answer parseAnswer(const std::string& line) {
    Answer a;
    std::istringstream in(line);
    std::string plugin, kind, value, opt;
    in >> plugin >> kind >> a.where >> a.opcode >> a.index >> value >> opt;
    std::getline(in, a.result);
    if (!a.result.empty() && a.result[0] == ' ') a.result.erase(0, 1);
    return a;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// One bridged kx_caller in a bundle of its own, with its records and messages.
class CallerSession {
public:
    // settings: the bundle's settings file (none when empty); openScript: the
    // requests run on the tarrow's main thread during effOpen.
    CallerSession(const HostConfig& config, const std::string& settings = "", const std::string& openScript = "")
        : bundle_("kx_caller"), script_(tempPath("kx-caller", ".txt")), openScript_(tempPath("kx-caller-open", ".txt")) {
        if (!bundle_.ok()) {
            ADD_FAILURE() << "no bundle";
            return;
        }
        if (!settings.empty()) writeText(bundle_.path("Z4.Kestrix"), settings);
        writeText(script_, "");
        setEnv("KESTRIX_CALLER_SCRIPT", script_.c_str());
        if (!openScript.empty()) {
            writeText(openScript_, openScript);
            setEnv("KESTRIX_CALLER_OPEN_SCRIPT", openScript_.c_str());
        }
        host_.reset(new TestHost(config));
        std::string error;
        if (!host_->load(bundle_.proxy(), &error)) {
            ADD_FAILURE() << error;
            host_.reset();
        }
        setEnv("KESTRIX_CALLER_OPEN_SCRIPT", nullptr);
        if (!host_) return;
        startupCallbacks_ = host_->callbacks();
        host_->clearCallbacks();
        host_->open();
        if (!openScript.empty()) waitFor({"main"}, 0);
    }
    ~CallerSession() {
        host_.reset();
        setEnv("KESTRIX_CALLER_SCRIPT", nullptr);
        removeFile(script_);
        removeFile(openScript_);
    }

    bool ok() const { return host_ != nullptr; }
    TestHost& host() { return *host_; }
    const std::vector<CallbackRecord>& startupCallbacks() const { return startupCallbacks_; }
    std::vector<MLLoggedMessage> messages() const { return messages_.messages(); }
    std::vector<std::string> records() const { return records_.lines(); }

    // Runs the requests through the trigger (a value of parameter 0, see
    // KxCaller.cpp) and waits until the runs named in done have ended.
    // Returns the answers recorded since the call.
    std::vector<Answer> run(const std::string& script, float trigger, const std::vector<std::string>& done) {
        writeText(script_, script);
        const std::size_t from = records_.lines().size();
        host_->setParameter(0, trigger);
        return waitFor(done, from);
    }
    // Starts a run without waiting for it.
    std::size_t start(const std::string& script, float trigger) {
        writeText(script_, script);
        const std::size_t from = records_.lines().size();
        host_->setParameter(0, trigger);
        return from;
    }
    bool ended(const std::vector<std::string>& done, std::size_t from) const {
        const std::vector<std::string> lines = records_.lines();
        for (const std::string& where : done) {
            const std::string mark = "kx_caller done " + where;
            if (std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end(),
                          mark) == lines.end())
                return false;
        }
        return true;
    }
    std::vector<Answer> waitFor(const std::vector<std::string>& done, std::size_t from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordWaitMs);
        while (!ended(done, from) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(ended(done, from)) << "the plug-in's run did not end";
        std::vector<Answer> answers;
        const std::vector<std::string> lines = records_.lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (startsWith(lines[i], "kx_caller answer ")) answers.push_back(parseAnswer(lines[i]));
        return answers;
    }

    // Delivers the queued automation to the host on this thread, as the
    // engine's editor does on the host's GUI thread.
    void drain() {
        AudioEffect* object = AudioEffect::fromAEffect(host_->effect());
        ASSERT_NE(object, nullptr);
        static_cast<BridgedEffect*>(object)->drainAutomationQueue();
    }

private:
    MessageCapture messages_;
    PluginRecords records_;
    Bundle bundle_;
    std::string script_, openScript_;
    std::unique_ptr<TestHost> host_;
    std::vector<CallbackRecord> startupCallbacks_;
};

// Trigger values of parameter 0.
const float kOnParameterThread = 0.1f;
const float kOnOwnThread = 0.3f;
const float kOnTwoOwnThreads = 0.5f;
const float kOnAudioThread = 0.7f;

std::string requestLine(int32 opcode, int32 index, long long value, float opt, const std::string& text,
                        int count = 1) {
    char line[256];
    std::snprintf(line, sizeof(line), "%d %d %lld %g %d %s\n", opcode, index, value, static_cast<double>(opt), count,
                  text.c_str());
    return line;
}

// A call that reached the host.
struct HostCall {
    int32 opcode, index;
    long long value;
    float opt;
    std::string text;
};

bool operator==(const HostCall& a, const CallbackRecord& b) {
    return a.opcode == b.opcode && a.index == b.index && a.value == b.value && a.opt == b.opt && a.text == b.text;
}

std::string describe(const CallbackRecord& r) {
    std::ostringstream out;
    out << "{" << r.opcode << ", " << r.index << ", " << r.value << ", " << r.opt << ", \"" << r.text << "\"}";
    return out.str();
}

HostConfig tableHost() {
    HostConfig config;
    config.answers[audioMasterGetAutomationState] = 2;
    config.answers[audioMasterOfflineGetCurrentPass] = 7;
    config.answers[audioMasterOfflineGetCurrentMetaPass] = 3;
    return config;
}

// --- Every audioMaster opcode ------------------------------------------------------

struct OpcodeRow {
    const char* name;
    int32 opcode, index;
    long long value;
    float opt;
    const char* text;      // "-" the usual pointer, "null" none, else a string
    const char* answer;    // as recorded; "AUTOMATION" is 1 after effOpen, 0 before; "INCALL" is the
                           // host's answer inside a call of the host, 0 outside any
    bool hostAsked;        // the host is asked at once with (opcode, index, value, opt, text)
    HostCall hostCall;
};

const OpcodeRow kOpcodeRows[] = {
    {"Automate", audioMasterAutomate, 1, 0, 0.5f, "-", "AUTOMATION", false, {}},
    {"Version", audioMasterVersion, 0, 0, 0, "-", "2400", false, {}},
    {"CurrentId", audioMasterCurrentId, 0, 0, 0, "-", "0", false, {}},
    {"Idle", audioMasterIdle, 0, 0, 0, "-", "0", false, {}},
    {"PinConnected", audioMasterPinConnected, 0, 0, 0, "-", "0", false, {}},
    {"Opcode5", 5, 0, 0, 0, "-", "0", false, {}},
    {"WantMidi", audioMasterWantMidi, 0, 1, 0, "-", "1", false, {}},
    {"GetTime", audioMasterGetTime, 0, 0, 0, "-", "1 44100 120 4/4", false, {}},
    {"ProcessEvents", audioMasterProcessEvents, 0, 0, 0, "-", "1", false, {}},
    {"SetTime", audioMasterSetTime, 4096, 0, 98.0f, "-", "SETTIME", false, {}},
    {"TempoAt", audioMasterTempoAt, 0, 0, 0, "-", "1200000", false, {}},
    {"GetNumAutomatableParameters", 11, 0, 0, 0, "-", "0", false, {}},
    {"GetParameterQuantization", 12, 0, 0, 0, "-", "0", false, {}},
    {"IOChanged", audioMasterIOChanged, 0, 0, 0, "-", "1", false, {}},
    {"NeedIdle", audioMasterNeedIdle, 0, 0, 0, "-", "1", false, {}},
    {"SizeWindow", audioMasterSizeWindow, 320, 240, 0, "-", "1", false, {}},
    {"GetSampleRate", audioMasterGetSampleRate, 0, 0, 0, "-", "44100", false, {}},
    {"GetBlockSize", audioMasterGetBlockSize, 0, 0, 0, "-", "512", false, {}},
    {"GetInputLatency", audioMasterGetInputLatency, 0, 0, 0, "-", "0", false, {}},
    {"GetOutputLatency", audioMasterGetOutputLatency, 0, 0, 0, "-", "0", false, {}},
    {"GetPreviousPlug", 20, 0, 0, 0, "-", "0", false, {}},
    {"GetNextPlug", 21, 0, 0, 0, "-", "0", false, {}},
    {"WillReplaceOrAccumulate", 22, 0, 0, 0, "-", "0", false, {}},
    {"GetCurrentProcessLevel", audioMasterGetCurrentProcessLevel, 0, 0, 0, "-", "1", false, {}},
    {"GetAutomationState", audioMasterGetAutomationState, 0, 0, 0, "-", "2", true,
     {audioMasterGetAutomationState, 0, 0, 0, ""}},
    {"OfflineStart", audioMasterOfflineStart, 0, 0, 0, "-", "0", false, {}},
    {"OfflineRead", audioMasterOfflineRead, 0, 0, 0, "-", "0", false, {}},
    {"OfflineWrite", audioMasterOfflineWrite, 0, 0, 0, "-", "0", false, {}},
    {"OfflineGetCurrentPass", audioMasterOfflineGetCurrentPass, 0, 0, 0, "-", "7", true,
     {audioMasterOfflineGetCurrentPass, 0, 0, 0, ""}},
    {"OfflineGetCurrentMetaPass", audioMasterOfflineGetCurrentMetaPass, 0, 0, 0, "-", "3", true,
     {audioMasterOfflineGetCurrentMetaPass, 0, 0, 0, ""}},
    {"SetOutputSampleRate", 30, 0, 0, 0, "-", "0", false, {}},
    {"GetOutputSpeakerArrangement", 31, 0, 0, 0, "-", "0", false, {}},
    {"GetVendorString", audioMasterGetVendorString, 0, 0, 0, "-", "1 Kestrix", false, {}},
    {"GetVendorStringNoBuffer", audioMasterGetVendorString, 0, 0, 0, "null", "0", false, {}},
    {"GetProductString", audioMasterGetProductString, 0, 0, 0, "-", "1 Kestrix Test Host", false, {}},
    {"GetVendorVersion", audioMasterGetVendorVersion, 0, 0, 0, "-", "1000", false, {}},
    {"VendorSpecific", 35, 1, 2, 0, "-", "0", false, {}},
    {"SetIcon", 36, 0, 0, 0, "-", "0", false, {}},
    {"CanDoAnswered", audioMasterCanDo, 0, 0, 0, "sendVstEvents", "1", false, {}},
    {"CanDoForwarded", audioMasterCanDo, 0, 0, 0, "kxUnknownThing", "0", true,
     {audioMasterCanDo, 0, 0, 0, "kxUnknownThing"}},
    {"GetLanguage", audioMasterGetLanguage, 0, 0, 0, "-", "1", false, {}},
    {"OpenWindow", 39, 0, 0, 0, "-", "0", false, {}},
    {"CloseWindow", 40, 0, 0, 0, "-", "0", false, {}},
    {"GetDirectory", audioMasterGetDirectory, 0, 0, 0, "-", "DIRECTORY", false, {}},
    {"UpdateDisplay", audioMasterUpdateDisplay, 0, 0, 0, "-", "INCALL", false, {}},
    {"BeginEdit", audioMasterBeginEdit, 1, 0, 0, "-", "AUTOMATION", false, {}},
    {"EndEdit", audioMasterEndEdit, 1, 0, 0, "-", "AUTOMATION", false, {}},
    {"OpenFileSelector", 45, 0, 0, 0, "-", "0", false, {}},
    {"CloseFileSelector", 46, 0, 0, 0, "-", "0", false, {}},
    {"EditFile", 47, 0, 0, 0, "-", "0", false, {}},
    {"GetChunkFile", 48, 0, 0, 0, "-", "0", false, {}},
    {"GetInputSpeakerArrangement", 49, 0, 0, 0, "-", "0", false, {}},
    {"BeyondTheTable", 50, 0, 0, 0, "-", "0", false, {}},
    {"Negative", -1, 0, 0, 0, "-", "0", false, {}},
};

enum class CallerThread { Main, Parameter, Own };

class AudioMasterOpcodes : public ::testing::TestWithParam<CallerThread> {};

TEST_P(AudioMasterOpcodes, AnswerAndHostCallPerOpcode) {
    std::string script;
    for (const OpcodeRow& row : kOpcodeRows) script += requestLine(row.opcode, row.index, row.value, row.opt, row.text);
    const CallerThread thread = GetParam();
    const bool atOpen = thread == CallerThread::Main;
    // Inside effOpen or setParameter: what reaches the host does so at once,
    // on the host's thread of that call.
    const bool inCall = thread != CallerThread::Own;
    CallerSession session(tableHost(), "", atOpen ? script : "");
    ASSERT_TRUE(session.ok());

    std::vector<Answer> answers;
    std::vector<CallbackRecord> calls;
    if (atOpen) {
        answers = session.waitFor({"main"}, 0);
        calls = session.host().callbacks();
    } else {
        answers = session.run(script, thread == CallerThread::Own ? kOnOwnThread : kOnParameterThread,
                              {thread == CallerThread::Own ? "own" : "param"});
        calls = session.host().callbacks();
    }
    ASSERT_EQ(answers.size(), sizeof(kOpcodeRows) / sizeof(kOpcodeRows[0]));

    // The notifications the tarrow only marks pending (I/O change, display
    // update, idle, MIDI) are passed on by the engine's dispatcher at its own
    // moments, not by the host-callback frame: they are not counted here.
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [](const CallbackRecord& r) {
                                   return r.opcode == audioMasterIOChanged || r.opcode == audioMasterUpdateDisplay ||
                                          r.opcode == audioMasterNeedIdle || r.opcode == audioMasterWantMidi;
                               }),
                calls.end());

    std::vector<HostCall> expectedCalls;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const OpcodeRow& row = kOpcodeRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(answers[i].opcode, row.opcode);
        const std::string expected = row.answer;
        if (expected == "AUTOMATION") {
            // Automation is held back until the host has opened the plug-in;
            // after that, with no editor open, it reaches the host at once.
            EXPECT_EQ(answers[i].result, atOpen ? "0" : "1");
            if (!atOpen) expectedCalls.push_back(HostCall{row.opcode, row.index, row.value, row.opt, ""});
        } else if (expected == "SETTIME") {
            // Inside a call the host hears of it at once; from a thread of the
            // plug-in's own it waits for the host's next audio call.
            EXPECT_EQ(answers[i].result, "0");
            if (inCall) expectedCalls.push_back(HostCall{audioMasterSetTime, 0, 0, 0, "4096 98"});
        } else if (expected == "INCALL") {
            EXPECT_EQ(answers[i].result, inCall ? "1" : "0");
        } else if (expected == "DIRECTORY") {
            EXPECT_TRUE(startsWith(answers[i].result, "1 ")) << answers[i].result;
            EXPECT_NE(answers[i].result.find("kx-bundle"), std::string::npos) << answers[i].result;
        } else {
            EXPECT_EQ(answers[i].result, expected);
        }
        if (row.hostAsked) expectedCalls.push_back(row.hostCall);
    }

    // Only the forwarded calls and the automation reach the host, in order:
    // inside a call on the host's thread of that call (this one), from the
    // plug-in's own thread on the engine's host-callback thread.
    std::string received;
    for (const CallbackRecord& r : calls) received += describe(r) + " ";
    ASSERT_EQ(calls.size(), expectedCalls.size()) << received;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_TRUE(expectedCalls[i] == calls[i]) << "host call " << i << ": " << describe(calls[i]);
        if (inCall)
            EXPECT_EQ(calls[i].thread, std::this_thread::get_id()) << describe(calls[i]);
        else
            EXPECT_NE(calls[i].thread, std::this_thread::get_id()) << describe(calls[i]);
    }

    const char kOfflineText[] =
        "\nAudiomaster opcode %d not implemented, please report, refering the host and the plugin you are using.";
    std::vector<MLLoggedMessage> expectedMessages;
    for (int opcode = audioMasterOfflineStart; opcode <= audioMasterOfflineWrite; ++opcode) {
        char text[200];
        std::snprintf(text, sizeof(text), kOfflineText, opcode);
        expectedMessages.push_back({"tarrow", text});
    }
    EXPECT_EQ(session.messages(), expectedMessages);
}

INSTANTIATE_TEST_SUITE_P(FromEachThread, AudioMasterOpcodes,
                         ::testing::Values(CallerThread::Main, CallerThread::Parameter, CallerThread::Own),
                         [](const ::testing::TestParamInfo<CallerThread>& info) {
                             switch (info.param) {
                                 case CallerThread::Main: return std::string("TarrowMainThreadDuringOpen");
                                 case CallerThread::Parameter: return std::string("TarrowParameterThread");
                                 default: return std::string("PluginsOwnThread");
                             }
                         });

// --- canDo -------------------------------------------------------------------------

struct CanDoRow {
    const char* name;
    const char* text;
    const char* answer;
    bool hostAsked;
};

TEST(AudioMasterCanDo, TablePrefixesOwnAnswersAndTheHost) {
    const CanDoRow rows[] = {
        {"table entry", "sendVstEvents", "1", false},
        {"table entry the host denies", "offline", "0", false},
        {"prefix of an entry", "receiveVstTime", "1", false},
        {"prefix of an entry the host denies", "async", "0", false},
        {"prefix answered by the first entry", "shell", "1", false},
        {"hasCockosExtensions whatever the host says", "hasCockosExtensions", "0", false},
        {"hasCockosViewAsConfig whatever the host says", "hasCockosViewAsConfig", "0", false},
        {"prefix of hasCockosExtensions is the host's", "hasCockos", "1", false},
        {"editFile without asking", "editFile", "0", false},
        {"openFileSelector without asking", "openFileSel", "0", false},
        {"closeFileSelector without asking", "closeFileSelector", "0", false},
        {"supportShell", "supportShell", "1", false},
        {"unknown, host says yes", "kxYes", "1", true},
        {"unknown, host says no", "kxNo", "0", true},
        {"longer than an entry", "sendVstEventsAndMore", "0", true},
    };
    HostConfig config;
    config.canDo = {{"sendVstEvents", 1},       {"receiveVstTimeInfo", 1}, {"shellCategory", 1},
                    {"hasCockosExtensions", 1}, {"hasCockosViewAsConfig", 1}, {"editFile", 1},
                    {"openFileSelector", 1},    {"closeFileSelector", 1}, {"supportShell", 1},
                    {"kxYes", 1}};
    CallerSession session(config);
    ASSERT_TRUE(session.ok());
    std::string script;
    for (const CanDoRow& row : rows) script += requestLine(audioMasterCanDo, 0, 0, 0, row.text);
    const std::vector<Answer> answers = session.run(script, kOnParameterThread, {"param"});
    ASSERT_EQ(answers.size(), sizeof(rows) / sizeof(rows[0]));

    std::vector<std::string> asked, expectedAsked;
    for (const CallbackRecord& r : session.host().callbacks()) {
        EXPECT_EQ(r.opcode, audioMasterCanDo);
        EXPECT_EQ(r.thread, std::this_thread::get_id()) << "asked inside setParameter: on the thread that called it";
        asked.push_back(r.text);
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(answers[i].result, rows[i].answer);
        if (rows[i].hostAsked) expectedAsked.push_back(rows[i].text);
    }
    EXPECT_EQ(asked, expectedAsked) << "only unknown strings reach the host, as written";
}

// --- Automation --------------------------------------------------------------------

std::vector<CallbackRecord> automationCalls(const std::vector<CallbackRecord>& calls) {
    std::vector<CallbackRecord> out;
    for (const CallbackRecord& r : calls)
        if (r.opcode == audioMasterAutomate || r.opcode == audioMasterBeginEdit || r.opcode == audioMasterEndEdit)
            out.push_back(r);
    return out;
}

std::string editScript(int32 index) {
    return requestLine(audioMasterAutomate, index, 0, 0.25f, "-") + requestLine(audioMasterBeginEdit, index, 0, 0, "-") +
           requestLine(audioMasterAutomate, index, 0, 0.5f, "-") + requestLine(audioMasterEndEdit, index, 0, 0, "-");
}

// The automation calls that reached the host, once there are count of them
// (or the wait ended).
std::vector<CallbackRecord> awaitAutomation(CallerSession& session, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordWaitMs);
    while (automationCalls(session.host().callbacks()).size() < count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return automationCalls(session.host().callbacks());
}

const std::vector<HostCall> kEditOfFive = {{audioMasterAutomate, 5, 0, 0.25f, ""},
                                           {audioMasterBeginEdit, 5, 0, 0, ""},
                                           {audioMasterAutomate, 5, 0, 0.5f, ""},
                                           {audioMasterEndEdit, 5, 0, 0, ""}};

::testing::AssertionResult deliveredInOrder(const std::vector<CallbackRecord>& delivered,
                                            const std::vector<HostCall>& expected) {
    if (delivered.size() != expected.size())
        return ::testing::AssertionFailure() << delivered.size() << " calls reached the host, not " << expected.size();
    for (std::size_t i = 0; i < delivered.size(); ++i)
        if (!(expected[i] == delivered[i]))
            return ::testing::AssertionFailure() << "call " << i << " was " << describe(delivered[i]);
    return ::testing::AssertionSuccess();
}

TEST(Automation, HeldBackUntilOpenThenDeliveredOnceInOrder) {
    CallerSession session(HostConfig(), "", editScript(2));
    ASSERT_TRUE(session.ok());
    std::vector<Answer> atOpen = session.waitFor({"main"}, 0);
    ASSERT_EQ(atOpen.size(), 4u);
    for (const Answer& a : atOpen) EXPECT_EQ(a.result, "0") << "automation during effOpen must be dropped";

    const std::vector<Answer> answers = session.run(editScript(5), kOnParameterThread, {"param"});
    ASSERT_EQ(answers.size(), 4u);
    for (const Answer& a : answers) EXPECT_EQ(a.result, "1");
    // No editor is open: nothing else would drain, so the automation reaches
    // the host by itself.
    EXPECT_TRUE(deliveredInOrder(awaitAutomation(session, 4), kEditOfFive));

    session.host().clearCallbacks();
    session.drain();
    EXPECT_TRUE(automationCalls(session.host().callbacks()).empty()) << "a delivered entry is delivered once";
}

// With the editor open in the host's window (legacy mode), the host's
// effEditIdle drains what the plug-in's own threads automate: the automation
// reaches the host on that thread.
TEST(Automation, WithTheEditorOpenTheHostsIdleDelivers) {
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    // The plug-in has no editor of its own: the bridge's editor opens empty.
    ASSERT_EQ(session.host().dispatch(effEditOpen, 0, 0, nullptr), 1);
    session.run(editScript(5), kOnOwnThread, {"own"});
    EXPECT_TRUE(automationCalls(session.host().callbacks()).empty()) << "automation waits for the host's idle";
    session.host().dispatch(effEditIdle);
    const std::vector<CallbackRecord> delivered = automationCalls(session.host().callbacks());
    EXPECT_TRUE(deliveredInOrder(delivered, kEditOfFive));
    for (const CallbackRecord& r : delivered)
        EXPECT_EQ(r.thread, std::this_thread::get_id()) << "delivered on the thread of effEditIdle";
    session.host().dispatch(effEditClose);
}

// The plug-in reports the value the host has just set (parameter 0 at the
// trigger's value, inside that setParameter). The host hears of it once,
// however many idles follow: the report only tells the host, it is never set
// back into the plug-in (which would report it again, for ever).
TEST(Automation, EachEditReachesTheHostOnceAcrossIdles) {
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    ASSERT_EQ(session.host().dispatch(effEditOpen, 0, 0, nullptr), 1);
    session.run(requestLine(audioMasterAutomate, 0, 0, kOnParameterThread, "-"), kOnParameterThread, {"param"});
    for (int i = 0; i < 50; ++i) session.host().dispatch(effEditIdle);
    const std::vector<CallbackRecord> delivered = automationCalls(session.host().callbacks());
    EXPECT_TRUE(deliveredInOrder(delivered, {{audioMasterAutomate, 0, 0, kOnParameterThread, ""}}));
    const std::vector<std::string> records = session.records();
    EXPECT_EQ(std::count(records.begin(), records.end(), "kx_caller done param"), 1)
        << "the host's value was set into the plug-in once";
    session.host().dispatch(effEditClose);
}

// Automation reaches the host in every GUI mode without an open editor in
// the host's window, without anything else asking for it.
struct NoEditorRow {
    const char* name;
    const char* settings;
};

class AutomationWithoutEditor : public ::testing::TestWithParam<NoEditorRow> {};

TEST_P(AutomationWithoutEditor, ReachesTheHostByItself) {
    CallerSession session(HostConfig(), GetParam().settings);
    ASSERT_TRUE(session.ok());
    session.run(editScript(5), kOnOwnThread, {"own"});
    EXPECT_TRUE(deliveredInOrder(awaitAutomation(session, 4), kEditOfFive));
}

INSTANTIATE_TEST_SUITE_P(Modes, AutomationWithoutEditor,
                         ::testing::Values(NoEditorRow{"Legacy", ""},
                                           NoEditorRow{"Intermediate", "LEGACY_INTEGRATED_MODE=0\n"},
                                           NoEditorRow{"Separated", "USE_SEPARATED_GUI=1\n"},
                                           NoEditorRow{"NoGui", "REPORT_NO_GUI=1\n"}),
                         [](const ::testing::TestParamInfo<NoEditorRow>& info) { return info.param.name; });

TEST(Automation, SluggishGuiFixDropsIt) {
    CallerSession session(HostConfig(), "SLUGGISH_GUI_FIX=1\n");
    ASSERT_TRUE(session.ok());
    const std::vector<Answer> answers = session.run(editScript(5), kOnParameterThread, {"param"});
    ASSERT_EQ(answers.size(), 4u);
    for (const Answer& a : answers) EXPECT_EQ(a.result, "0");
    session.drain();
    EXPECT_TRUE(automationCalls(session.host().callbacks()).empty());
}

TEST(Automation, BeyondCapacityEntriesAreDroppedAndTheQueueGoesOn) {
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    // With the editor open in legacy mode only the host's idle drains what
    // the plug-in's own threads automate, so the queue fills.
    ASSERT_EQ(session.host().dispatch(effEditOpen, 0, 0, nullptr), 1);
    session.run(requestLine(audioMasterAutomate, 10, 0, 0.0f, "-", 600), kOnOwnThread, {"own"});
    const std::vector<std::string> records = session.records();
    EXPECT_NE(std::find(records.begin(), records.end(), "kx_caller calls own 0 600 600"), records.end())
        << "every call is answered 1, kept or dropped";
    session.drain();
    const std::vector<CallbackRecord> delivered = automationCalls(session.host().callbacks());
    ASSERT_EQ(delivered.size(), 511u);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        ASSERT_EQ(delivered[i].index, static_cast<int32>(10 + i));
        ASSERT_FLOAT_EQ(delivered[i].opt, static_cast<float>(i) / 1000.0f);
    }

    session.host().clearCallbacks();
    session.run(editScript(7), kOnParameterThread, {"param"});
    session.drain();
    EXPECT_EQ(automationCalls(session.host().callbacks()).size(), 4u);
}

// Two plug-in threads automate at once while the host drains: every entry
// arrives exactly once, whole, and in each thread's order.
TEST(Automation, TwoPluginThreadsWhileTheHostDrains) {
    // Both threads together fill the queue to just below its capacity, so no
    // entry may be dropped however late the drains come.
    const int kPerThread = 250;
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        session.host().clearCallbacks();
        const std::size_t from =
            session.start(requestLine(audioMasterAutomate, 100, 0, 0.0f, "-", kPerThread), kOnTwoOwnThreads);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordWaitMs);
        while (!session.ended({"pair0", "pair1"}, from) && std::chrono::steady_clock::now() < end) session.drain();
        ASSERT_TRUE(session.ended({"pair0", "pair1"}, from));
        session.drain();

        const std::vector<CallbackRecord> delivered = automationCalls(session.host().callbacks());
        std::map<int, int> next = {{100, 100}, {1100, 1100}};
        for (const CallbackRecord& r : delivered) {
            const int base = r.index >= 1100 ? 1100 : 100;
            ASSERT_EQ(r.opcode, audioMasterAutomate);
            ASSERT_EQ(r.index, next[base]) << "lost, repeated or reordered entry";
            ASSERT_FLOAT_EQ(r.opt, static_cast<float>(r.index - base) / 1000.0f) << "torn entry";
            ++next[base];
        }
        EXPECT_EQ(next[100], 100 + kPerThread);
        EXPECT_EQ(next[1100], 1100 + kPerThread);
        EXPECT_EQ(delivered.size(), 2u * kPerThread);
    }
}

// --- Answers that depend on the host -------------------------------------------------

struct HostRow {
    const char* name;
    int32 hostVersion;
    double sampleRate;
    const char* vendor;
    const char* product;
    int32 shellId;  // the host's answer to audioMasterCurrentId
    std::string version, sampleRates, vendorAnswer, productAnswer;
};

class HostAnswers : public ::testing::TestWithParam<HostRow> {};

TEST_P(HostAnswers, AsThePluginSeesThem) {
    const HostRow row = GetParam();
    HostConfig config;
    config.answers[audioMasterVersion] = row.hostVersion;
    config.sampleRate = row.sampleRate;
    config.vendorString = row.vendor;
    config.productString = row.product;
    config.answers[audioMasterCurrentId] = row.shellId;
    CallerSession session(config);
    ASSERT_TRUE(session.ok());
    const std::string script = requestLine(audioMasterVersion, 0, 0, 0, "-") +
                               requestLine(audioMasterGetSampleRate, 0, 0, 0, "-") +
                               requestLine(audioMasterGetSampleRate, 0, 0, 0, "-") +
                               requestLine(audioMasterGetVendorString, 0, 0, 0, "-") +
                               requestLine(audioMasterGetProductString, 0, 0, 0, "-") +
                               requestLine(audioMasterCurrentId, 0, 0, 0, "-");
    const std::vector<Answer> answers = session.run(script, kOnParameterThread, {"param"});
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].result, row.version);
    EXPECT_EQ(answers[1].result + " " + answers[2].result, row.sampleRates);
    EXPECT_EQ(answers[3].result, row.vendorAnswer);
    EXPECT_EQ(answers[4].result, row.productAnswer);
    EXPECT_EQ(answers[5].result, std::to_string(row.shellId));
    EXPECT_TRUE(session.host().callbacks().empty()) << "answered in the tarrow";
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostAnswers,
    ::testing::Values(HostRow{"Usual", 2400, 44100.0, "Acme", "Acme Studio", 0, "2400", "44100 44100", "1 Acme",
                              "1 Acme Studio"},
                      HostRow{"OldHost", 1000, 48000.0, "Acme", "Acme Studio", 0, "2400", "48000 48000", "1 Acme",
                              "1 Acme Studio"},
                      HostRow{"Host2300", 2300, 96000.0, "Acme", "Acme Studio", 0, "2300", "96000 96000", "1 Acme",
                              "1 Acme Studio"},
                      HostRow{"ShellHost", 2400, 44100.0, "Acme", "Acme Studio", 1234, "2400", "44100 44100",
                              "1 Acme", "1 Acme Studio"},
                      HostRow{"NoSampleRateNoNames", 2400, 0.0, "", "", 0, "2400", "48000 48000", "1 ?", "1 ?"}),
    [](const ::testing::TestParamInfo<HostRow>& info) { return std::string(info.param.name); });

TEST(NeedIdle, AnsweredOnlyWithDeprecatedOpcodes) {
    const struct {
        const char* settings;
        const char* answer;
    } rows[] = {{"", "1"}, {"USE_DEPRECATED_OPCODES=1\n", "1"}, {"USE_DEPRECATED_OPCODES=0\n", "0"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings);
        CallerSession session(HostConfig(), row.settings);
        ASSERT_TRUE(session.ok());
        const std::vector<Answer> answers =
            session.run(requestLine(audioMasterNeedIdle, 0, 0, 0, "-"), kOnParameterThread, {"param"});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].result, row.answer);
        EXPECT_TRUE(session.host().callbacks().empty());
    }
}

// From a thread of the plug-in's own, outside any call of the host.
TEST(SetTime, HeldPendingUntilTheNextAudioCall) {
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    const std::vector<Answer> answers =
        session.run(requestLine(audioMasterSetTime, 4096, kVstTempoValid, 98.0f, "-") +
                        requestLine(audioMasterGetTime, 0, 0, 0, "-"),
                    kOnOwnThread, {"own"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].result, "0");
    EXPECT_EQ(answers[1].result, "1 44100 120 4/4") << "the request must not become the plug-in's time information";
    for (const CallbackRecord& r : session.host().callbacks())
        EXPECT_NE(r.opcode, audioMasterSetTime) << "set-time reaches the host only from the audio thread";
}

// --- Changes of the plug-in's inputs and outputs ------------------------------------------

// The plug-in tells of a change of its inputs and outputs from a thread of its
// own. Hosts handle audioMasterIOChanged on their GUI thread, never inside
// their audio processing: the MIDI the host hands over on its audio thread
// does not carry it; the host's next other call does, on its own thread.
TEST(IoChanged, NeverReachesTheHostInsideItsAudioCalls) {
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    session.host().resume();
    session.host().clearCallbacks();
    session.run(requestLine(audioMasterIOChanged, 0, 0, 0, "-"), kOnOwnThread, {"own"});
    std::thread::id audioThread;
    std::thread audio([&] {
        audioThread = std::this_thread::get_id();
        VstEvents events{};
        session.host().dispatch(effProcessEvents, 0, 0, &events);
    });
    audio.join();
    session.host().dispatch(effEditIdle);
    std::vector<std::thread::id> threads;
    for (const CallbackRecord& r : session.host().callbacks())
        if (r.opcode == audioMasterIOChanged) threads.push_back(r.thread);
    ASSERT_EQ(threads.size(), 1u) << "the change reaches the host once";
    EXPECT_NE(threads[0], audioThread) << "not from inside effProcessEvents";
    EXPECT_EQ(threads[0], std::this_thread::get_id()) << "on the thread of the host's next other call";
}

// --- A host that answers late --------------------------------------------------------

// The host answers the plug-in's first question only after the tarrow has
// stopped waiting for it (the tarrow waits 5 s), and takes a moment for each
// of the others. The late answer belongs to that question alone: the questions after it get their own answers, and the
// set-time record the plug-in sends next reaches the host as it sent it.
TEST(LateHostAnswer, IsNeverTakenForTheNextQuestion) {
    // The first question is answered after 6.5 s, the others each after
    // 0.3 s, so the late answer is there before the next one.
    std::atomic<bool> armed{false}, late{true};
    HostConfig config;
    config.canDo["kxYes"] = 1;
    config.beforeAnswer = [&](int32 opcode) {
        if (opcode != audioMasterCanDo || !armed) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(late.exchange(false) ? 6500 : 300));
    };
    CallerSession session(config);
    ASSERT_TRUE(session.ok());
    session.host().clearCallbacks();
    armed = true;
    const std::vector<Answer> answers =
        session.run(requestLine(audioMasterCanDo, 0, 0, 0, "kxYes") + requestLine(audioMasterCanDo, 0, 0, 0, "kxNo") +
                        requestLine(audioMasterCanDo, 0, 0, 0, "kxYes") +
                        requestLine(audioMasterSetTime, 4096, kVstTempoValid, 98.0f, "-"),
                    kOnParameterThread, {"param"});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].result, "0") << "a question answered after the wait counts as not answered";
    EXPECT_EQ(answers[1].result, "0") << "the host's answer to this question, not the late one";
    EXPECT_EQ(answers[2].result, "1");

    // The set-time request reaches the host with the next audio call.
    const int32 kFrames = 64;
    session.host().resume();
    std::vector<float> in(2 * kFrames, 0.0f), out(2 * kFrames, 0.0f);
    void* inputs[2] = {in.data(), in.data() + kFrames};
    void* outputs[2] = {out.data(), out.data() + kFrames};
    session.host().process(ProcessCall::Replacing, inputs, outputs, kFrames);
    std::vector<std::string> asked, setTimes;
    for (const CallbackRecord& r : session.host().callbacks()) {
        if (r.opcode == audioMasterCanDo) asked.push_back(r.text);
        if (r.opcode == audioMasterSetTime) setTimes.push_back(r.text);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"kxYes", "kxNo", "kxYes"}));
    EXPECT_EQ(setTimes, std::vector<std::string>{"4096 98"}) << "the record the plug-in sent, read before it was put back";
}

// --- From the plug-in's audio thread ---------------------------------------------------

TEST(AudioThread, CallsFromProcessReplacing) {
    const int32 kFrames = 256;
    CallerSession session{HostConfig()};
    ASSERT_TRUE(session.ok());
    session.host().resume();
    std::vector<float> in(2 * kFrames, 0.25f), out(2 * kFrames, 0.0f);
    void* inputs[2] = {in.data(), in.data() + kFrames};
    void* outputs[2] = {out.data(), out.data() + kFrames};

    const std::string script = requestLine(audioMasterSetTime, 4096, kVstTempoValid, 98.0f, "-") +
                               requestLine(audioMasterGetTime, 0, 0, 0, "-") +
                               requestLine(audioMasterGetCurrentProcessLevel, 0, 0, 0, "-") +
                               requestLine(audioMasterGetBlockSize, 0, 0, 0, "-") +
                               requestLine(audioMasterAutomate, 3, 0, 0.75f, "-") +
                               requestLine(audioMasterCanDo, 0, 0, 0, "kxAudioThing");
    session.host().clearCallbacks();
    const std::size_t from = session.start(script, kOnAudioThread);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordWaitMs);
    while (!session.ended({"audio"}, from) && std::chrono::steady_clock::now() < end)
        session.host().process(ProcessCall::Replacing, inputs, outputs, kFrames);
    session.host().process(ProcessCall::Replacing, inputs, outputs, kFrames);
    const std::vector<Answer> answers = session.waitFor({"audio"}, from);
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0].result, "0");
    EXPECT_EQ(answers[1].result, "1 44100 120 4/4") << "the host's time information of the block";
    EXPECT_EQ(answers[2].result, std::to_string(kVstProcessLevelRealtime));
    EXPECT_EQ(answers[3].result, std::to_string(kFrames));
    EXPECT_EQ(answers[4].result, "1");
    EXPECT_EQ(answers[5].result, "0");

    int setTimes = 0, canDos = 0;
    for (const CallbackRecord& r : session.host().callbacks()) {
        if (r.opcode == audioMasterSetTime) {
            ++setTimes;
            EXPECT_EQ(r.value, kVstTempoValid) << "the filter travels with the request";
            EXPECT_EQ(r.thread, std::this_thread::get_id()) << "set-time reaches the host on its audio thread";
        } else if (r.opcode == audioMasterCanDo) {
            ++canDos;
            EXPECT_EQ(r.text, "kxAudioThing");
        }
        // Made inside processReplacing, as in-process: on the host's audio
        // thread, inside its call.
        if (r.opcode == audioMasterCanDo || r.opcode == audioMasterAutomate) {
            EXPECT_EQ(r.thread, std::this_thread::get_id()) << describe(r);
        }
    }
    EXPECT_EQ(setTimes, 1);
    EXPECT_EQ(canDos, 1);
}

// --- Start-up rules that depend on the host's name ------------------------------------

struct NamedHostRow {
    const char* name;
    const char* product;
    bool readsTime;
    bool loadMessage;
};

class HostNames : public ::testing::TestWithParam<NamedHostRow> {};

TEST_P(HostNames, TimeInformationAndLoadMessage) {
    const NamedHostRow row = GetParam();
    HostConfig config;
    config.productString = row.product;
    {
        Bundle bundle("kx_caller");
        ASSERT_TRUE(bundle.ok());
        TestHost host(config);
        std::string error;
        ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
        bool asked = false;
        for (const CallbackRecord& r : host.callbacks())
            if (r.opcode == audioMasterGetTime) asked = true;
        EXPECT_EQ(asked, row.readsTime);
    }
    MessageCapture messages;
    Bundle broken("");
    ASSERT_TRUE(writeText(broken.path("Z4_x64.dat"), "not a plug-in\n"));
    config.keepInvalidEffect = true;
    TestHost host(config);
    std::string error;
    ASSERT_TRUE(host.load(broken.proxy(), &error)) << error;
    EXPECT_EQ(host.effect()->magic, 0);
    std::vector<MLLoggedMessage> expected;
    if (row.loadMessage)
        expected.push_back({"Kestrix", "Could not load the plugin. (" + broken.path("Z4_x64.dat") + ")"});
    EXPECT_EQ(messages.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostNames,
                         ::testing::Values(NamedHostRow{"Usual", "Kestrix Test Host", true, true},
                                           NamedHostRow{"SAWStudio", "SAWStudio", false, true},
                                           NamedHostRow{"Audition", "Audition 3.0", true, false},
                                           NamedHostRow{"Gold", "GoldWave", true, false}),
                         [](const ::testing::TestParamInfo<NamedHostRow>& info) {
                             return std::string(info.param.name);
                         });

// The host program's own file name: a host run as "bbw.exe" or "RealBand.exe"
// is not told that the plug-in could not be loaded.
struct HostFileRow {
    const char* name;
    const char* file;
    bool loadMessage;
};

class HostFiles : public ::testing::TestWithParam<HostFileRow> {};

TEST_P(HostFiles, LoadMessage) {
    const HostFileRow row = GetParam();
    MessageCapture messages;
    Bundle broken("");
    ASSERT_TRUE(writeText(broken.path("Z4_x64.dat"), "not a plug-in\n"));
    const std::string program = broken.path(row.file);
    ASSERT_TRUE(copyFile(binDir() + programFile("kxhost"), program));
    EXPECT_NE(runProcess({program, "info", broken.proxy()}, kRecordWaitMs), 0) << "the load fails";
    std::vector<MLLoggedMessage> expected;
    if (row.loadMessage)
        expected.push_back({"Kestrix", "Could not load the plugin. (" + broken.path("Z4_x64.dat") + ")"});
    EXPECT_EQ(messages.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, HostFiles,
                         ::testing::Values(HostFileRow{"Usual", "kxhost_copy.exe", true},
                                           HostFileRow{"Bbw", "bbw.exe", false},
                                           HostFileRow{"RealBand", "RealBand.exe", false}),
                         [](const ::testing::TestParamInfo<HostFileRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

// --- Closing while the host holds an answer back -------------------------------------

// The host answers a forwarded call only once the thread that closes the
// plug-in is done (it takes a lock that the closing thread holds, as hosts
// do). The close must still end within its bounds (the plug-in's effClose
// waits for its own threads, which wait for that answer: the tarrow's 30 s
// close limit applies) and nothing may deadlock; the held call is answered
// after the close.
TEST(ClosingDuringAHostCall, TheCloseEndsAndTheHeldAnswerComesAfterIt) {
    std::mutex hostLock;  // held by the closing thread, wanted by the answer
    std::atomic<bool> answerWaiting{false};
    HostConfig config;
    config.beforeAnswer = [&](int32 opcode) {
        if (opcode != audioMasterGetAutomationState) return;
        answerWaiting = true;
        // Bounded, so that a deadlock fails the test instead of hanging it.
        std::unique_lock<std::mutex> lock(hostLock, std::defer_lock);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!lock.try_lock() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    CallerSession session(config);
    ASSERT_TRUE(session.ok());
    {
        // Taken before the plug-in's threads start, so that the first call to
        // reach the host is the one held (the second waits behind it in the
        // tarrow and comes after the close, when no call reaches the host).
        std::lock_guard<std::mutex> closing(hostLock);
        session.start(requestLine(audioMasterGetAutomationState, 0, 0, 0, "-"), kOnTwoOwnThreads);
        for (int i = 0; i < 1000 && !answerWaiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(answerWaiting) << "the forwarded call did not reach the host";
        const auto t0 = std::chrono::steady_clock::now();
        session.host().close();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 45.0) << "the close waited for the host's held answer";
    }
    // The held answer goes through once the closing thread lets go; the rest
    // of the effect ends behind it.
    auto answered = [&] {
        for (const CallbackRecord& r : session.host().callbacks())
            if (r.opcode == audioMasterGetAutomationState) return true;
        return false;
    };
    for (int i = 0; i < 500 && !answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(answered());
    // The held call records itself just before it returns from the host's
    // callback: the host is not destroyed under its last steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// --- The host's calls inside a callback ----------------------------------------------

// A host that calls the plug-in from inside a callback the plug-in made in
// one of the host's calls (it reads the parameter the plug-in automates, the
// program whose display it updates): each such call reaches the plug-in
// while the callback waits, on the plug-in's thread that made it, and the
// host gets the plug-in's own answer, as in-process; the call it is nested
// in gets its reply too.
TEST(NestedCalls, TheHostsCallsInsideACallbackReachThePluginAndAreAnswered) {
    Bundle bundle("kx_thread_probe");
    ASSERT_TRUE(bundle.ok());
    std::atomic<TestHost*> host{nullptr};
    std::mutex lock;
    std::vector<float> parameterRead;
    std::vector<VstIntPtr> programRead;
    HostConfig config;
    config.beforeAnswer = [&](int32 opcode) {
        TestHost* h = host.load();
        if (!h) return;
        if (opcode == audioMasterAutomate) {
            // The same frame as the setParameter it is made in, and the other.
            const float value = h->getParameter(0);
            const VstIntPtr program = h->dispatch(effGetProgram);
            std::lock_guard<std::mutex> guard(lock);
            parameterRead.push_back(value);
            programRead.push_back(program);
        } else if (opcode == audioMasterUpdateDisplay) {
            const VstIntPtr program = h->dispatch(effGetProgram);
            std::lock_guard<std::mutex> guard(lock);
            programRead.push_back(program);
        }
    };
    std::unique_ptr<TestHost> owner = openBundle(bundle, config);
    ASSERT_TRUE(owner);
    host = owner.get();

    owner->setParameter(0, 0.625f);
    EXPECT_FLOAT_EQ(owner->getParameter(0), 0.625f) << "the call the callback was nested in was answered";
    owner->dispatch(effSetProgram, 0, 1);
    EXPECT_EQ(owner->dispatch(effGetProgram), 1);
    host = nullptr;

    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(parameterRead, std::vector<float>{0.625f}) << "getParameter inside audioMasterAutomate";
    EXPECT_EQ(programRead, (std::vector<VstIntPtr>{0, 1}))
        << "effGetProgram inside audioMasterAutomate, then inside audioMasterUpdateDisplay";
}
