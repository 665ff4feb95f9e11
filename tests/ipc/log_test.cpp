// The user's log (MLLog.h): the line format, the switch, the default file,
// the size limit, and several processes of both bitnesses appending at once.
#include "IpcTestUtil.h"
#include "MLLog.h"
#include "MLMessage.h"
#include "MLProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace kxtest;

namespace {

const std::regex kLine(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}) pid (\d+) (32|64)-bit (\S+) (.*)$)");

struct ParsedLine {
    unsigned pid = 0;
    int bits = 0;
    std::string link, text;
};

// Every line of the file, parsed; a line that does not have the format fails the test.
std::vector<ParsedLine> parse(const std::string& path) {
    std::vector<ParsedLine> out;
    for (const std::string& raw : readLines(path)) {
        std::smatch m;
        const std::string line = !raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw;
        if (!std::regex_match(line, m, kLine)) {
            ADD_FAILURE() << "malformed line in " << path << ": [" << line << "]";
            continue;
        }
        ParsedLine p;
        p.pid = static_cast<unsigned>(std::stoul(m[2]));
        p.bits = std::stoi(m[3]);
        p.link = m[4];
        p.text = m[5];
        out.push_back(p);
    }
    return out;
}

const int kOwnBits = static_cast<int>(sizeof(void*) * 8);

// KESTRIX_LOG for the life of the object (null: unset).
class LogSwitch {
public:
    explicit LogSwitch(const char* value) { setEnv(KESTRIX_LOG_ENV, value); }
    ~LogSwitch() { setEnv(KESTRIX_LOG_ENV, nullptr); }
};

std::string logProgram(bool otherBitness) {
    const std::string peer = peerProgram("kx_log_peer");
    return otherBitness && !peer.empty() ? peer : ownProgram("kx_log_peer");
}

}  // namespace

TEST(LogLine, Format) {
    struct Row {
        const char* link;
        const char* text;
        const char* expected;
    } rows[] = {
        {"12345600007f1a2b3c4d", "link started", "2026-12-13 07:40:01.123 pid 1234 64-bit 12345600007f1a2b3c4d link started\n"},
        {nullptr, "no link", "2026-12-13 07:40:01.123 pid 1234 64-bit - no link\n"},
        {"", "", "2026-12-13 07:40:01.123 pid 1234 64-bit - \n"},
        // One event stays one line, whatever its text holds.
        {"-", "\nDispatcher opcode 3 failed.\r\n", "2026-12-13 07:40:01.123 pid 1234 64-bit - \\nDispatcher opcode 3 failed.\\r\\n\n"},
        {"a b", "tab\there\x01 back\\slash", "2026-12-13 07:40:01.123 pid 1234 64-bit a b tab\\there\\x01 back\\slash\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(mlFormatLogLine("2026-12-13 07:40:01.123", 1234, 64, r.link, r.text), r.expected) << r.text;
    EXPECT_EQ(mlFormatLogLine("t", 7, 32, "x", "y"), "t pid 7 32-bit x y\n");
}

TEST(LogLine, TimeIsLocalTimeWithMilliseconds) {
    const std::string now = mlLogTimeText();
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})"))) << now;
    // 1970-01-01 00:00:00.250 UTC lies in 1969 or 1970 in any time zone; the milliseconds stay.
    const std::string epoch = mlLogTimeText(250);
    EXPECT_TRUE(epoch.compare(0, 4, "1970") == 0 || epoch.compare(0, 4, "1969") == 0) << epoch;
    EXPECT_EQ(epoch.substr(epoch.size() - 4), ".250") << epoch;
}

TEST(LogSwitch, ValuesThatTurnItOff) {
    struct Row {
        const char* value;
        bool off;
    } rows[] = {{"off", true}, {"OFF", true}, {"Off", true}, {"0", true}, {"none", true},
                {nullptr, false}, {"", false}, {"offline.log", false}, {"/tmp/k.log", false}, {"00", false}};
    for (const Row& r : rows) EXPECT_EQ(mlLogValueIsOff(r.value), r.off) << (r.value ? r.value : "(unset)");
}

TEST(UserLog, LinesDiagnosticsAndMessagesGoToTheNamedFile) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("named.log");
    LogSwitch log(path.c_str());
    kxipctest::MessageLog messages;
    mlLog("link-a", "two\nlines");
    {
        MLLogLinkScope scope("link-b");
        mlDiagnostic("\nWARNING! %s %d\n", "diagnostic", 5);
        mlShowMessage("\nDispatcher opcode 3 failed (kx/1).", "Kestrix");
    }
    mlDiagnostic("after the scope");
    // Each line's link and text.
    const std::pair<std::string, std::string> written[] = {
        {"link-a", "two\\nlines"},
        {"link-b", "WARNING! diagnostic 5"},
        {"link-b", "message box [Kestrix] \\nDispatcher opcode 3 failed (kx/1)."},
        {"-", "after the scope"},
    };
    const std::vector<ParsedLine> lines = parse(path);
    ASSERT_EQ(lines.size(), std::size(written));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].pid, mlCurrentProcessId()) << "line " << i;
        EXPECT_EQ(lines[i].bits, kOwnBits) << "line " << i;
        EXPECT_EQ(lines[i].link, written[i].first) << "line " << i;
        EXPECT_EQ(lines[i].text, written[i].second) << "line " << i;
    }
    // The routed message reached its own log as before.
    ASSERT_EQ(messages.read().size(), 1u);
    EXPECT_EQ(messages.read()[0].second, "\nDispatcher opcode 3 failed (kx/1).");
}

// The default file: made with its folder, private to the user; the values
// that turn the log off leave no trace.
TEST(UserLog, DefaultFileAndTheValuesThatTurnItOff) {
    struct Row {
        const char* value;  // KESTRIX_LOG (null: unset)
        bool written;
    } rows[] = {{nullptr, true}, {"", true}, {"off", false}, {"OFF", false}, {"0", false}, {"none", false}};
    for (const Row& r : rows) {
        const std::string name = r.value ? r.value : "(unset)";
        TempFolder root;
        ASSERT_FALSE(root.path().empty());
        const std::string expected = pointDefaultLogInto(root.path());
        {
            LogSwitch log(r.value);
            if (r.written) {
                EXPECT_EQ(mlLogPath(), expected) << name;
            } else {
                EXPECT_EQ(mlLogPath(), "") << name;
            }
            mlLog("-", "default file");
            mlDiagnostic("a diagnostic\n");
        }
        restoreDefaultLog();
        if (r.written) {
            const std::vector<ParsedLine> lines = parse(expected);
            ASSERT_EQ(lines.size(), 2u) << name;
            EXPECT_EQ(lines[0].text, "default file");
            EXPECT_EQ(lines[1].text, "a diagnostic");
            std::string why;
            EXPECT_TRUE(logFileIsPrivate(expected, &why)) << why;
        } else {
            // Not even the folder is made.
            EXPECT_TRUE(std::filesystem::is_empty(root.path())) << name;
        }
    }
}

TEST(UserLog, AFileThatCannotBeOpenedIsSilentlySkipped) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("missing-folder") + "/kestrix.log";
    LogSwitch log(path.c_str());
    mlLog("-", "goes nowhere");
    mlDiagnostic("goes to standard output only\n");
    EXPECT_FALSE(mlAppendLogRecord(path, "x\n", kMLLogMaxBytes));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// A file past the limit is moved to "<file>.1" (replacing the older one)
// before the next record; the record that finds it so starts the new file.
TEST(LogRotation, MovesTheFullFileAsideBeforeTheNextRecord) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("rotating.log");
    const std::uint64_t limit = 100;
    const std::string record(59, 'r');
    auto numbered = [&](int i) { return std::to_string(i) + record.substr(std::to_string(i).size()) + "\n"; };
    // Each record is 60 bytes: the third finds 120 > 100 bytes.
    struct Step {
        int record;
        std::vector<std::string> current, old;
    } steps[] = {
        {1, {numbered(1)}, {}},
        {2, {numbered(1), numbered(2)}, {}},
        {3, {numbered(3)}, {numbered(1), numbered(2)}},
        {4, {numbered(3), numbered(4)}, {numbered(1), numbered(2)}},
        {5, {numbered(5)}, {numbered(3), numbered(4)}},
    };
    auto content = [](const std::vector<std::string>& records) {
        std::string all;
        for (const std::string& r : records) all += r;
        return std::vector<unsigned char>(all.begin(), all.end());
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(mlAppendLogRecord(path, numbered(s.record), limit));
        EXPECT_EQ(readBytes(path), content(s.current)) << "after record " << s.record;
        EXPECT_EQ(readBytes(path + ".1"), content(s.old)) << "after record " << s.record;
    }
}

// Two processes of this tree's peer bitness and this process write into one
// log at once: every line arrives whole, once, in each writer's order.
TEST(LogAcrossProcesses, NoLineIsLostOrMixed) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("shared.log");
    LogSwitch log(path.c_str());
    const int kLines = 4000;
    ChildProcess a, b;
    ASSERT_TRUE(a.start({logProgram(true), "lines", "writer-a", std::to_string(kLines)}));
    ASSERT_TRUE(b.start({logProgram(false), "lines", "writer-b", std::to_string(kLines)}));
    for (int i = 1; i <= kLines; ++i) mlLogf("writer-c", "line %d of %d", i, kLines);
    EXPECT_EQ(a.wait(60000), 0);
    EXPECT_EQ(b.wait(60000), 0);

    std::map<std::string, int> next = {{"writer-a", 1}, {"writer-b", 1}, {"writer-c", 1}};
    std::map<std::string, unsigned> pids = {{"writer-a", a.pid()}, {"writer-b", b.pid()},
                                            {"writer-c", mlCurrentProcessId()}};
    for (const ParsedLine& l : parse(path)) {
        ASSERT_TRUE(next.count(l.link)) << l.link;
        EXPECT_EQ(l.pid, pids[l.link]);
        const std::string expected = "line " + std::to_string(next[l.link]) + " of " + std::to_string(kLines);
        ASSERT_EQ(l.text, expected) << l.link;
        ++next[l.link];
    }
    for (const auto& w : next) EXPECT_EQ(w.second, kLines + 1) << w.first << " lost lines";
}

// Writers that find the file full at the same moment both move it aside or
// find it moved: none fails to write, no line is cut, and the file stays
// near its limit.
TEST(LogAcrossProcesses, RotationRaceKeepsEveryWriterWriting) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string path = folder.file("racing.log");
    const int kLines = 1500;
    const std::uint64_t limit = 2048;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back(new ChildProcess);
        ASSERT_TRUE(writers.back()->start({logProgram(w % 2 == 0), "append", path, "racer-" + std::to_string(w),
                                           std::to_string(kLines), std::to_string(limit)}));
    }
    for (auto& w : writers) EXPECT_EQ(w->wait(60000), 0) << "a writer failed to append";
    const std::vector<ParsedLine> current = parse(path);
    const std::vector<ParsedLine> old = parse(path + ".1");
    EXPECT_FALSE(current.empty());
    EXPECT_FALSE(old.empty());
    // What was moved aside is a full generation, never a fresh file that a
    // second writer moved over it.
    EXPECT_GT(readBytes(path + ".1").size(), limit);
    // Each writer checks the size before its write: the file passes the limit by
    // at most one record per writer (about 80 bytes each).
    EXPECT_LE(readBytes(path).size(), limit + 3 * 100);
    for (const std::vector<ParsedLine>* file : {&current, &old})
        for (const ParsedLine& l : *file) EXPECT_EQ(l.link.compare(0, 6, "racer-"), 0) << l.link;
}
