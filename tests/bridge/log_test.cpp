// The user's log of a real bridged run: the 64-bit host process (engine) and
// the 32-bit tarrow both write to it. A link logs its start and end on both
// sides, message boxes appear with their text, a link that breaks logs why
// and the last calls that crossed it, and "off" leaves no file anywhere.
#include "Bundle.h"
#include "MLLibrary.h"
#include "MLLog.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

const int kProcessEndMs = 15000;
// How soon a tarrow with nothing to serve is gone.
const int kPromptEndMs = 5000;

struct LogLine {
    unsigned pid = 0;
    int bits = 0;
    std::string link, text;
};

std::vector<LogLine> parseLog(const std::string& path) {
    static const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} pid (\d+) (32|64)-bit (\S+) (.*)$)");
    std::vector<LogLine> out;
    for (std::string raw : readLines(path)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::smatch m;
        if (!std::regex_match(raw, m, line)) {
            ADD_FAILURE() << "malformed log line: [" << raw << "]";
            continue;
        }
        out.push_back({static_cast<unsigned>(std::stoul(m[1])), std::stoi(m[2]), m[3], m[4]});
    }
    return out;
}

// The bridge's log goes to a scratch file for the life of the object.
class UserLog {
public:
    UserLog() : path_(tempPath("kx-user", ".log")) { setEnv(KESTRIX_LOG_ENV, path_.c_str()); }
    ~UserLog() {
        setEnv(KESTRIX_LOG_ENV, nullptr);
        removeFile(path_);
        removeFile(path_ + ".1");
    }
    std::vector<LogLine> lines() const { return parseLog(path_); }

private:
    std::string path_;
};

// The index of the first line from (pid, link) whose text starts with text, at
// or after from; -1 when there is none.
int find(const std::vector<LogLine>& lines, unsigned pid, const std::string& link, const std::string& text,
         int from = 0) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (lines[i].pid == pid && (link.empty() || lines[i].link == link) && lines[i].text.compare(0, text.size(), text) == 0)
            return i;
    return -1;
}

std::string dump(const std::vector<LogLine>& lines) {
    std::string out;
    for (const LogLine& l : lines)
        out += "  pid " + std::to_string(l.pid) + " " + std::to_string(l.bits) + "-bit " + l.link + " " + l.text + "\n";
    return out;
}

// The engine's first line of a start names the link; the link of the run.
std::string linkOfRun(const std::vector<LogLine>& lines) {
    const int i = find(lines, mlCurrentProcessId(), "", "link starting: ");
    return i < 0 ? std::string() : lines[i].link;
}

// A message text as the log shows it: line breaks as "\n".
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

}  // namespace

// Both sides log the link's start and end; the tarrow's message box (the
// version warning) is logged by the 32-bit tarrow with its text.
TEST(UserLog, ALinkLogsItsStartAndEndOnBothSides) {
    UserLog log;
    MessageCapture messages;
    PluginRecords records;
    Bundle bundle("kx_effect", "Z4_core_other_version");
    {
        TestHost host;
        std::string error;
        ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
        host.open();
        host.setParameter(0, 0.25f);
        EXPECT_EQ(host.getParameter(0), 0.25f);
    }
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs));
    const unsigned engine = mlCurrentProcessId(), tarrow = pids[0];

    const std::vector<LogLine> lines = log.lines();
    const std::string link = linkOfRun(lines);
    ASSERT_FALSE(link.empty()) << dump(lines);
    const std::string plugin = bundle.path("Z4_x64.dat");
    struct Expected {
        unsigned pid;
        int bits;
        std::string text;
    } expected[] = {
        // In this order.
        {engine, 64, "link starting: plug-in " + plugin + ", host Kestrix Test Host"},
        {tarrow, 32, "tarrow attached to the link of host pid " + std::to_string(engine)},
        {tarrow, 32, "plug-in loaded in the tarrow: " + plugin + " (kx_effect)"},
        {engine, 64, "link started: plug-in " + plugin + ", tarrow pid " + std::to_string(tarrow)},
        {tarrow, 32, "link end in the tarrow"},
        {engine, 64, "link end"},
    };
    int at = 0;
    for (const Expected& e : expected) {
        const int i = find(lines, e.pid, link, e.text, at);
        ASSERT_GE(i, 0) << "missing, or out of order: " << e.text << "\n" << dump(lines);
        EXPECT_EQ(lines[i].text, e.text);
        EXPECT_EQ(lines[i].bits, e.bits) << e.text;
        at = i + 1;
    }
    const std::string warning =
        "\nVersion mismatch!\nTarrow: Kestrix 0.0test \nProxy: Kestrix 1.75d3 \nPlease reinstall Kestrix!";
    const int shown = find(lines, tarrow, "", "message box [tarrow warning] " + escaped(warning));
    ASSERT_GE(shown, 0) << dump(lines);
    EXPECT_EQ(lines[shown].text, "message box [tarrow warning] " + escaped(warning));
    EXPECT_EQ(lines[shown].bits, 32);
    EXPECT_EQ(messages.messages(), (std::vector<MLLoggedMessage>{{"tarrow warning", warning}}));
    // Nothing broke: no report of a break.
    EXPECT_LT(find(lines, engine, "", "link broken"), 0) << dump(lines);
}

// The engine's message box and the break of a start whose plug-in does not
// load, the tarrow's line with the loader's reason; the tarrow of the failed
// load ends at once (not after a linger: a host that reads a scanner's output
// to its end waits for every holder of it).
struct FailedStart {
    const char* name;
    const char* plugin;  // a test plug-in alone in the bundle, or null: a text file
    const char* reason;  // the tarrow's reason, or null: the loader's own message for the file
};

class FailedStartLog : public ::testing::TestWithParam<FailedStart> {};

TEST_P(FailedStartLog, TellsTheMessageTheBreakAndTheLoadersReasonAndTheTarrowEndsAtOnce) {
    const FailedStart c = GetParam();
    UserLog log;
    MessageCapture messages;
    Bundle bundle(c.plugin ? c.plugin : "");
    const std::string plugin = bundle.path("Z4_x64.dat");
    if (!c.plugin) {
        ASSERT_TRUE(writeText(plugin, "not a plug-in\n"));
    }
    const std::string reason = c.reason ? c.reason : MLLibrary(plugin).loadError();
    ASSERT_FALSE(reason.empty());
    {
        HostConfig config;
        config.keepInvalidEffect = true;
        TestHost host(config);
        std::string error;
        ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
        EXPECT_EQ(host.effect()->magic, 0);
    }
    const std::vector<LogLine> lines = log.lines();
    const std::string link = linkOfRun(lines);
    ASSERT_FALSE(link.empty()) << dump(lines);
    const unsigned engine = mlCurrentProcessId();
    const std::string text = "Could not load the plugin. (" + plugin + ")";
    const int shown = find(lines, engine, link, "message box [Kestrix] " + text);
    ASSERT_GE(shown, 0) << dump(lines);
    const std::string brokenText = "link broken: the plug-in could not be loaded (tarrow pid ";
    const int broken = find(lines, engine, link, brokenText, shown);
    ASSERT_GE(broken, 0) << dump(lines);
    ASSERT_LT(broken + 1, static_cast<int>(lines.size()));
    EXPECT_EQ(lines[broken + 1].text, "no calls crossed the link");
    EXPECT_GT(find(lines, engine, link, "link start failed", broken), broken) << dump(lines);
    EXPECT_EQ(messages.messages(), (std::vector<MLLoggedMessage>{{"Kestrix", text}}));

    const unsigned tarrow = static_cast<unsigned>(std::stoul(lines[broken].text.substr(brokenText.size())));
    const int why = find(lines, tarrow, link, "the plug-in could not be loaded: ");
    ASSERT_GE(why, 0) << dump(lines);
    EXPECT_EQ(lines[why].text, "the plug-in could not be loaded: " + plugin + ": " + reason);
    EXPECT_EQ(lines[why].bits, 32);
    // Gone within a few seconds: it lingered about 10 s.
    EXPECT_TRUE(waitForProcessEnd(tarrow, kPromptEndMs)) << "the tarrow of the failed load lingers";
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, FailedStartLog,
    ::testing::Values(FailedStart{"NotALibrary", nullptr, nullptr},
                      FailedStart{"CompanionWithoutItsCore", "kx_companion", "its entry point returned no effect"}),
    [](const ::testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.name); });

// A plug-in that crashes in effGetProgram: the break is logged when the call
// returns, with the calls before it, oldest first, effGetProgram the last.
TEST(UserLog, ACrashLogsTheBreakAndTheLastCalls) {
    UserLog log;
    MessageCapture messages;
    PluginRecords records;
    Bundle bundle("kx_fault");
    ASSERT_TRUE(writeText(bundle.path("kx_fault.txt"), "dispatch:crash\n"));
    auto host = openBundle(bundle);
    ASSERT_TRUE(host);
    host->resume();
    host->setParameter(1, 0.75f);
    EXPECT_EQ(host->dispatch(effGetProgram), 0);
    const std::vector<unsigned> pids = records.loadPids();
    ASSERT_EQ(pids.size(), 1u);
    const unsigned engine = mlCurrentProcessId(), tarrow = pids[0];

    // Written before the host closes the plug-in.
    std::vector<LogLine> lines = log.lines();
    const std::string link = linkOfRun(lines);
    ASSERT_FALSE(link.empty()) << dump(lines);
    const int broken = find(lines, engine, link, "link broken: ");
    ASSERT_GE(broken, 0) << dump(lines);
    EXPECT_EQ(lines[broken].text, "link broken: the tarrow process ended during a dispatcher call (tarrow pid " +
                                      std::to_string(tarrow) + ")");
    ASSERT_LT(broken + 1, static_cast<int>(lines.size())) << dump(lines);
    const std::regex header(R"(the last (\d+) calls across the link, oldest first:)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[broken + 1].text, m, header)) << dump(lines);
    const int count = std::stoi(m[1]);
    ASSERT_GE(count, 4);
    ASSERT_LE(broken + 1 + count, static_cast<int>(lines.size()) - 1) << dump(lines);
    const std::regex call(R"(call (\d+) \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (dispatcher opcode|parameter kind) (-?\d+)( \([^)]+\))? index (-?\d+) value (\S+): (answered|no reply|waiting|not sent))");
    std::vector<std::string> calls;
    unsigned last = 0;
    for (int k = 0; k < count; ++k) {
        const LogLine& l = lines[broken + 2 + k];
        EXPECT_EQ(l.link, link);
        EXPECT_EQ(l.pid, engine);
        ASSERT_TRUE(std::regex_match(l.text, m, call)) << l.text;
        const unsigned serial = static_cast<unsigned>(std::stoul(m[1]));
        EXPECT_GT(serial, last) << "not oldest first: " << l.text;
        last = serial;
        calls.push_back(l.text.substr(l.text.find(m[2].str())));
    }
    // effOpen was the first call of the link; the parameter call and the crash the last two.
    EXPECT_EQ(calls.front(), "dispatcher opcode 0 (effOpen) index 0 value 0: answered") << dump(lines);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "parameter kind 0 (setParameter) index 1 value 0.75: answered");
    EXPECT_EQ(calls.back(), "dispatcher opcode 3 (effGetProgram) index 0 value 0: no reply");

    host.reset();
    lines = log.lines();
    const int end = find(lines, engine, link, "link end", broken);
    EXPECT_GT(end, broken) << dump(lines);
    // Reported once only.
    EXPECT_LT(find(lines, engine, link, "link broken: ", broken + 1), 0) << dump(lines);
    EXPECT_EQ(messages.messages(), std::vector<MLLoggedMessage>());
}

// The default file (in a scratch folder standing for the user's state or
// application-data folder) gets the lines of both processes; with the log off
// no file or folder is made by either.
TEST(UserLog, TheDefaultFileOrNothing) {
    struct Row {
        const char* value;  // KESTRIX_LOG; null: unset
        bool written;
    } rows[] = {{nullptr, true}, {"off", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        PluginRecords records;
        TempFolder root;
        ASSERT_FALSE(root.path().empty());
        const std::string file = pointDefaultLogInto(root.path());
        setEnv(KESTRIX_LOG_ENV, r.value);
        {
            Bundle bundle("kx_effect");
            TestHost host;
            std::string error;
            ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
            host.open();
        }
        setEnv(KESTRIX_LOG_ENV, nullptr);
        restoreDefaultLog();
        const std::vector<unsigned> pids = records.loadPids();
        ASSERT_EQ(pids.size(), 1u);
        ASSERT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs));
        if (r.written) {
            const std::vector<LogLine> lines = parseLog(file);
            EXPECT_GE(find(lines, mlCurrentProcessId(), "", "link end"), 0) << dump(lines);
            EXPECT_GE(find(lines, pids[0], "", "link end in the tarrow"), 0) << dump(lines);
            std::string why;
            EXPECT_TRUE(logFileIsPrivate(file, &why)) << why;
        } else {
            EXPECT_TRUE(std::filesystem::is_empty(root.path()));
        }
    }
}
