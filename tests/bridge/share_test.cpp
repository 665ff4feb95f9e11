// Several bridged plug-ins in one tarrow: links of one host process and one
// group share a tarrow process, other groups and other hosts get their own,
// a tarrow outlives its last link by about 5 s and is then replaced, the
// host's death ends it, a crash takes the whole group down at once without
// taking the host, a tarrow whose listener stopped is no longer joined, and
// effects that start while a group tarrow decides to end each start.
#include "Bundle.h"
#include "KxEffectFormula.h"
#include "LinkNames.h"
#include "MLMachineLock.h"
#include "MLPipe.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

// Long enough for any start-up or ending here, short enough that a hang fails.
const int kProcessEndMs = 30000;

std::string shareSettings(int group, const std::string& more = "") {
    return "RUN_IN_EXISTING_TARROW 1\nRUN_IN_SAME_TARROW_GROUP " + std::to_string(group) + "\n" + more;
}

struct SharedBundle {
    explicit SharedBundle(int group, const char* plugin = "kx_effect", const std::string& more = "")
        : bundle(plugin) {
        ok = bundle.ok() && writeText(bundle.path("Z4.Kestrix"), shareSettings(group, more));
    }
    Bundle bundle;
    bool ok = false;
};

std::unique_ptr<TestHost> openShared(const Bundle& bundle) {
    std::unique_ptr<TestHost> host = loadBundle(bundle);
    if (!host) return nullptr;
    if (host->effect()->magic != kEffectMagic) {
        ADD_FAILURE() << "the effect did not start";
        return nullptr;
    }
    host->open();
    return host;
}

// The tarrow process ids that plug-ins recorded at load, once n are there.
std::vector<unsigned> waitForLoads(const PluginRecords& records, size_t n, int ms = 20000) {
    std::vector<unsigned> pids = records.loadPids();
    for (int waited = 0; pids.size() < n && waited < ms; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pids = records.loadPids();
    }
    return pids;
}

size_t distinct(const std::vector<unsigned>& pids) { return std::set<unsigned>(pids.begin(), pids.end()).size(); }

bool linkBroken(TestHost& host) { return host.dispatch(effVendorSpecific, 654987, 998723, nullptr, 0.5f) == 1; }

// One block of a ramp through kx_effect; true when the output is the
// plug-in's formula of the input (with the parameters the plug-in reports).
bool processesLikeTheEffect(TestHost& host, bool* bypassed = nullptr) {
    const int32 frames = 64;
    float in[2][frames], out[2][frames];
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
            in[c][i] = static_cast<float>((i % 16) - 8) / 10.0f + 0.05f * static_cast<float>(c);
            out[c][i] = 99.0f;
        }
    float* ins[] = {in[0], in[1]};
    float* outs[] = {out[0], out[1]};
    float params[kEffectNumParams];
    for (int p = 0; p < kEffectNumParams; ++p) params[p] = host.getParameter(p);
    host.process(ProcessCall::Replacing, reinterpret_cast<void**>(ins), reinterpret_cast<void**>(outs), frames);
    const EffectGains<float> gains(params);
    bool processed = true, bypass = true;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
            processed = processed && std::fabs(out[c][i] - gains.apply(in[c][i], c)) < 1e-5f;
            bypass = bypass && out[c][i] == in[c][i];
        }
    if (bypassed) *bypassed = bypass;
    return processed;
}

// A test host program in the background: "hold" with count instances; it is
// killed when killAfterMs passes first.
class HostProgram {
public:
    HostProgram(const Bundle& bundle, int seconds, int count, int killAfterMs) {
        const std::vector<std::string> argv = {binDir() + programFile("kxhost"), "hold", bundle.proxy(),
                                               std::to_string(seconds), std::to_string(count)};
        thread_ = std::thread([this, argv, killAfterMs] { exit_ = runProcess(argv, killAfterMs); });
    }
    ~HostProgram() {
        if (thread_.joinable()) thread_.join();
    }
    int wait() {
        thread_.join();
        return exit_;
    }

private:
    std::thread thread_;
    std::atomic<int> exit_{-3};
};

// One of the machine-wide share locks, held by the test as another tarrow or
// engine would hold it.
class HeldLock {
public:
    explicit HeldLock(const char* name) {
        held_ = lock_.openOrCreate(name) && lock_.wait(10000) == MLMachineLock::Taken;
    }
    ~HeldLock() { let(); }
    void let() {
        if (held_) lock_.release();
        held_ = false;
    }
    bool held() const { return held_; }

private:
    MLMachineLock lock_;
    bool held_ = false;
};

// A tarrow checks whether to end about 5 s after its last link went; within
// that check it waits for the tarrows' lock "tarrowOP32" (at most 10 s) and
// only then counts its links. Closes an effect of the bundle and holds that
// lock until the check waits for it; the caller then starts effects and lets
// the lock go, so that the check counts no link while their requests are
// written or handed on. Returns the tarrow's process id (0 on failure).
unsigned closeLastLinkAndHoldItsExitCheck(const Bundle& bundle, const PluginRecords& records,
                                          std::unique_ptr<HeldLock>* tarrowsLock) {
    { auto last = openShared(bundle); if (!last) return 0; }
    const std::vector<unsigned> pids = waitForLoads(records, 1);
    tarrowsLock->reset(new HeldLock(kx::kTarrowShareLockName));
    if (pids.size() != 1 || !(*tarrowsLock)->held()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    return mlProcessAlive(pids[0]) ? pids[0] : 0;
}

std::string ownProcessText() { return std::to_string(mlCurrentProcessId()); }

// Resumes two effects; each then processes like the effect.
void expectBothProcess(TestHost& first, TestHost& second) {
    first.resume();
    second.resume();
    EXPECT_TRUE(processesLikeTheEffect(first)) << "the first effect";
    EXPECT_TRUE(processesLikeTheEffect(second)) << "the second effect";
}

}  // namespace

// Each case routes message boxes and the plug-ins' records to files of its own.
class SharedTarrow : public ::testing::Test {
protected:
    MessageCapture messages;
    PluginRecords records;
};

TEST_F(SharedTarrow, TwoEffectsOfOneGroupRunInOneTarrowAndLeaveNothingBehind) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    std::vector<unsigned> pids;
    {
        auto first = openShared(shared.bundle);
        auto second = openShared(shared.bundle);
        ASSERT_TRUE(first && second);
        pids = waitForLoads(records, 2);
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_EQ(pids[0], pids[1]) << "the second effect started a tarrow of its own";
        // Two links, two plug-in instances: their state is their own.
        first->setParameter(0, 0.25f);
        second->setParameter(0, 0.75f);
        EXPECT_EQ(first->getParameter(0), 0.25f);
        EXPECT_EQ(second->getParameter(0), 0.75f);
        expectBothProcess(*first, *second);
    }
    EXPECT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs)) << "the shared tarrow outlived its links";
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
    EXPECT_EQ(namedObjectsLeft("tarrowOP"), std::vector<std::string>());
    EXPECT_TRUE(messages.messages().empty());
    // No file of the share pipe is left where the pipe is one (a socket in a folder).
    if (!dravik::MLPipe::pipeFolder().empty()) {
        const std::string pipe = dravik::MLPipe::pipeFolder() + "/" + kx::sharePipeName(3, mlCurrentProcessId());
        EXPECT_FALSE(std::filesystem::exists(pipe)) << pipe;
        EXPECT_FALSE(std::filesystem::exists(pipe + ".lock")) << pipe;
    }
}

TEST_F(SharedTarrow, EachGroupAndEachHostProcessHasItsOwnTarrow) {
    SharedBundle group3(3), group4(4);
    ASSERT_TRUE(group3.ok && group4.ok);
    {
        auto a = openShared(group3.bundle);
        auto b = openShared(group4.bundle);
        auto c = openShared(group3.bundle);
        ASSERT_TRUE(a && b && c);
        const std::vector<unsigned> pids = waitForLoads(records, 3);
        ASSERT_EQ(pids.size(), 3u);
        EXPECT_NE(pids[0], pids[1]) << "groups 3 and 4 share a tarrow";
        EXPECT_EQ(pids[0], pids[2]) << "group 3 has two tarrows";
    }
    // Two host processes, group 3 each: the pipe's name holds the host's id.
    PluginRecords hostRecords;
    {
        HostProgram one(group3.bundle, 6, 1, 60000), two(group3.bundle, 6, 1, 60000);
        const std::vector<unsigned> pids = waitForLoads(hostRecords, 2);
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_NE(pids[0], pids[1]) << "two host processes share a tarrow";
        EXPECT_EQ(one.wait(), 0);
        EXPECT_EQ(two.wait(), 0);
        for (unsigned pid : pids) EXPECT_TRUE(waitForProcessEnd(pid, kProcessEndMs));
    }
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(SharedTarrow, ANewEffectSoonAfterTheLastOneReusesTheTarrowLaterOneStartsAnew) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    { auto only = openShared(shared.bundle); ASSERT_TRUE(only); }
    std::vector<unsigned> pids = waitForLoads(records, 1);
    ASSERT_EQ(pids.size(), 1u);
    {
        // Right after the close: the tarrow still takes requests.
        auto soon = openShared(shared.bundle);
        ASSERT_TRUE(soon);
        pids = waitForLoads(records, 2);
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_EQ(pids[1], pids[0]) << "the waiting tarrow was not reused";
        soon->resume();
        EXPECT_TRUE(processesLikeTheEffect(*soon));
    }
    ASSERT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs)) << "the tarrow outlived its last link";
    {
        auto later = openShared(shared.bundle);
        ASSERT_TRUE(later);
        pids = waitForLoads(records, 3);
        ASSERT_EQ(pids.size(), 3u);
        EXPECT_NE(pids[2], pids[0]);
        later->resume();
        EXPECT_TRUE(processesLikeTheEffect(*later));
    }
    EXPECT_TRUE(waitForProcessEnd(pids[2], kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(SharedTarrow, TheHostsDeathEndsTheSharedTarrow) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    // Holds two effects for 120 s, killed after 8 s.
    HostProgram host(shared.bundle, 120, 2, 8000);
    const std::vector<unsigned> pids = waitForLoads(records, 2);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids[0], pids[1]);
    EXPECT_EQ(host.wait(), -2) << "the host was not killed";
    // Heartbeat (about 15 s), then EPT (about 5 s).
    EXPECT_TRUE(waitForProcessEnd(pids[0], 60000));
}

// Closing an effect with dirty close on ends an unshared tarrow by force; a
// shared one is never ended by force: the other link goes on.
TEST_F(SharedTarrow, NoForcedTerminationHitsASharedTarrow) {
    SharedBundle shared(3, "kx_effect", "DIRTY_CLOSE=1\n");
    ASSERT_TRUE(shared.ok);
    auto stays = openShared(shared.bundle);
    ASSERT_TRUE(stays);
    {
        auto goes = openShared(shared.bundle);
        ASSERT_TRUE(goes);
    }
    const std::vector<unsigned> pids = waitForLoads(records, 2);
    ASSERT_EQ(pids.size(), 2u);
    ASSERT_EQ(pids[0], pids[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(mlProcessAlive(pids[0])) << "the shared tarrow was ended by force";
    stays->setParameter(0, 0.125f);
    EXPECT_EQ(stays->getParameter(0), 0.125f);
    EXPECT_FALSE(linkBroken(*stays));
    stays.reset();
    EXPECT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(SharedTarrow, EightEffectsOpenedAtOnceFromFourThreadsShareOneTarrow) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    std::vector<std::unique_ptr<TestHost>> hosts(8);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            for (int k = 0; k < 2; ++k) {
                std::unique_ptr<TestHost> host(new TestHost());
                std::string error;
                if (host->load(shared.bundle.proxy(), &error)) host->open();
                hosts[static_cast<size_t>(2 * t + k)] = std::move(host);
            }
        });
    for (auto& t : threads) t.join();
    const std::vector<unsigned> pids = waitForLoads(records, 8);
    ASSERT_EQ(pids.size(), 8u);
    EXPECT_EQ(distinct(pids), 1u) << "the eight effects run in " << distinct(pids) << " tarrows";
    for (size_t i = 0; i < hosts.size(); ++i) {
        ASSERT_EQ(hosts[i]->effect()->magic, kEffectMagic) << "effect " << i;
        hosts[i]->setParameter(0, 0.1f * static_cast<float>(i + 1));
        hosts[i]->resume();
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_TRUE(processesLikeTheEffect(*hosts[i])) << "effect " << i;
        EXPECT_EQ(hosts[i]->getParameter(0), 0.1f * static_cast<float>(i + 1)) << "effect " << i;
    }
    hosts.clear();
    EXPECT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(SharedTarrow, ACrashTakesTheWholeGroupDownAtOnceAndTheNextEffectStartsAFreshTarrow) {
    SharedBundle effects(3), faulty(3, "kx_fault");
    ASSERT_TRUE(effects.ok && faulty.ok);
    setEnv("KESTRIX_TEST_FAULT", "dispatch:crash");  // kx_fault crashes in effGetProgram
    auto first = openShared(effects.bundle);
    auto second = openShared(effects.bundle);
    auto fault = openShared(faulty.bundle);
    setEnv("KESTRIX_TEST_FAULT", nullptr);
    ASSERT_TRUE(first && second && fault);
    std::vector<unsigned> pids = waitForLoads(records, 3);
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_EQ(distinct(pids), 1u);
    first->resume();
    second->resume();
    ASSERT_TRUE(processesLikeTheEffect(*first));

    fault->dispatch(effGetProgram);  // the whole tarrow goes
    ASSERT_TRUE(waitForProcessEnd(pids[0], 10000));
    // Every link of the group is broken at once, not after its own heartbeat
    // time-outs (20 s): a bounded wait well below them.
    bool allBroken = false;
    for (int waited = 0; waited < 3000 && !allBroken; waited += 50) {
        allBroken = linkBroken(*first) && linkBroken(*second) && linkBroken(*fault);
        if (!allBroken) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(allBroken);
    bool bypassed = false;
    processesLikeTheEffect(*second, &bypassed);
    EXPECT_TRUE(bypassed) << "a broken link's audio is passed through";
    EXPECT_EQ(second->getParameter(0), 0.0f);

    // The next effect of the group starts a tarrow of its own.
    auto next = openShared(effects.bundle);
    ASSERT_TRUE(next);
    pids = waitForLoads(records, 4);
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_NE(pids[3], pids[0]);
    next->resume();
    EXPECT_TRUE(processesLikeTheEffect(*next));
    EXPECT_FALSE(linkBroken(*next));
    first.reset();
    second.reset();
    fault.reset();
    next.reset();
    EXPECT_TRUE(waitForProcessEnd(pids[3], kProcessEndMs));
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(SharedTarrow, ATarrowWhoseListenerStoppedIsNotJoined) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    auto first = openShared(shared.bundle);
    ASSERT_TRUE(first);
    // An empty request stops the listener, and sharing with it: the pipe goes.
    const std::string pipe = kx::sharePipeName(3, mlCurrentProcessId());
    ASSERT_TRUE(dravik::MLPipe::sendEmptyMessage(pipe));
    bool gone = false;
    for (int waited = 0; waited < 10000 && !gone; waited += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = !dravik::MLPipe::sendEmptyMessage(pipe);
    }
    ASSERT_TRUE(gone) << "the pipe outlived its listener";
    auto second = openShared(shared.bundle);
    ASSERT_TRUE(second);
    const std::vector<unsigned> pids = waitForLoads(records, 2);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_NE(pids[0], pids[1]);
    expectBothProcess(*first, *second);
    first.reset();
    second.reset();
    for (unsigned pid : pids) EXPECT_TRUE(waitForProcessEnd(pid, kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

// Records that are not share requests of this host and group are dropped by
// the tarrow: nothing is loaded, the tarrow and its listener go on.
TEST_F(SharedTarrow, MalformedRequestsAreDroppedAndSharingGoesOn) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    auto first = openShared(shared.bundle);
    ASSERT_TRUE(first);
    const std::uint32_t self = mlCurrentProcessId();
    const std::string pipe = kx::sharePipeName(3, self);
    char path[512] = {};
    std::snprintf(path, sizeof path, "%s", shared.bundle.path("Z4_x64.dat").c_str());
    const std::string ownName = kx::formatLinkName(self, 0x00AB000000001234ull);
    std::vector<std::vector<unsigned char>> bad;
    auto record = [&](const std::string& link, std::int32_t group) {
        const kx::ShareRequestBytes r = kx::makeShareRequest(path, link, group);
        return std::vector<unsigned char>(r.bytes, r.bytes + sizeof r.bytes);
    };
    bad.push_back(record(ownName, 4));                                        // another group
    bad.push_back(record(kx::formatLinkName(self + 1, 0x1234ull), 3));       // another host
    bad.push_back(record("../../" + ownName, 3));                             // not a link name
    bad.push_back(record(kx::kProbeArgument, 3));                             // probe mode
    bad.push_back(record(ownName, 3));
    bad.back().resize(2000);                                                  // short
    bad.push_back(record(ownName, 3));
    std::memset(bad.back().data() + 1024, '1', 1028);                         // unterminated
    for (const auto& r : bad) {
        dravik::MLPipe client;
        ASSERT_TRUE(client.openForWriting(pipe));
        EXPECT_TRUE(client.write(r.data(), static_cast<int>(r.size())));
    }
    auto second = openShared(shared.bundle);
    ASSERT_TRUE(second);
    const std::vector<unsigned> pids = waitForLoads(records, 2);
    ASSERT_EQ(pids.size(), 2u) << "a malformed request loaded a plug-in";
    EXPECT_EQ(pids[0], pids[1]) << "the listener stopped on a malformed request";
    expectBothProcess(*first, *second);
    first.reset();
    second.reset();
    EXPECT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

// The tarrow is started as the host's child. One that has ended must not stay
// a zombie of a host that lives on for hours and opens hundreds of plug-ins,
// nor of a host whose last bridged plug-in is gone: a shared tarrow ends after
// its linger, long after its last link released it, a private one right after
// its link; each is reaped soon after its end without a next launch, and a
// next launch finds none left either.
TEST_F(SharedTarrow, EndedTarrowsAreNotLeftAsZombiesOfTheHost) {
    if (!systemKeepsUnreapedChildren()) GTEST_SKIP() << "Windows keeps no ended child processes to reap";
    SharedBundle shared(5);
    Bundle own("kx_effect");
    ASSERT_TRUE(shared.ok && own.ok());
    const auto isUnreaped = [](unsigned pid) {
        const std::vector<unsigned> zombies = unreapedChildren();
        return std::find(zombies.begin(), zombies.end(), pid) != zombies.end();
    };
    const auto reapedSoon = [&](unsigned pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (isUnreaped(pid) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !isUnreaped(pid);
    };
    { auto sharedOne = openShared(shared.bundle); ASSERT_TRUE(sharedOne); }
    std::vector<unsigned> pids = waitForLoads(records, 1);
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(waitForProcessEnd(pids[0], kProcessEndMs)) << "the shared tarrow outlived its linger";
    EXPECT_TRUE(reapedSoon(pids[0])) << "the shared tarrow stayed a zombie while no plug-in was open";
    {
        auto next = openShared(own);
        ASSERT_TRUE(next);
        EXPECT_FALSE(isUnreaped(pids[0])) << "the shared tarrow was left a zombie";
    }
    pids = waitForLoads(records, 2);
    ASSERT_EQ(pids.size(), 2u);
    ASSERT_TRUE(waitForProcessEnd(pids[1], kProcessEndMs)) << "the tarrow outlived its link";
    EXPECT_TRUE(reapedSoon(pids[1])) << "the private tarrow stayed a zombie while no plug-in was open";
    {
        auto next = openShared(own);
        ASSERT_TRUE(next);
        EXPECT_FALSE(isUnreaped(pids[1])) << "the private tarrow was left a zombie";
        pids = waitForLoads(records, 3);
        ASSERT_EQ(pids.size(), 3u);
    }
    EXPECT_TRUE(waitForProcessEnd(pids[2], kProcessEndMs));
}

// The last effect of a group closes; while its tarrow decides to end, two
// effects of the group start at once: both requests are written before the
// tarrow stops taking them, the first is being handed on when the check
// counts no link. Each request is served (or refused, and its engine launches
// a tarrow of its own): both effects start, without a message.
TEST_F(SharedTarrow, TwoEffectsStartingWhileTheLastOneClosesBothStart) {
    SharedBundle shared(6);
    ASSERT_TRUE(shared.ok);
    std::unique_ptr<HeldLock> tarrowsLock;
    const unsigned first = closeLastLinkAndHoldItsExitCheck(shared.bundle, records, &tarrowsLock);
    ASSERT_NE(first, 0u);
    std::vector<std::unique_ptr<TestHost>> hosts(2);
    std::vector<std::thread> starting;
    for (size_t i = 0; i < hosts.size(); ++i)
        starting.emplace_back([&, i] {
            std::unique_ptr<TestHost> host(new TestHost());
            std::string error;
            if (host->load(shared.bundle.proxy(), &error)) host->open();
            hosts[i] = std::move(host);
        });
    // The engines' lock is free: both requests are written at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    tarrowsLock->let();
    for (auto& t : starting) t.join();
    for (size_t i = 0; i < hosts.size(); ++i)
        ASSERT_TRUE(hosts[i]->effect() && hosts[i]->effect()->magic == kEffectMagic) << "effect " << i << " did not start";
    const std::vector<unsigned> pids = waitForLoads(records, 3);
    ASSERT_EQ(pids.size(), 3u);
    expectBothProcess(*hosts[0], *hosts[1]);
    EXPECT_FALSE(linkBroken(*hosts[0]) || linkBroken(*hosts[1]));
    hosts.clear();
    for (unsigned pid : pids) EXPECT_TRUE(waitForProcessEnd(pid, kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

// As above with one effect whose plug-in takes longer to load than the tarrow
// waits for its listener to stop (as one that shows a modal dialog at load):
// the listener is given up while it hands that request on. It is kept, with
// the pipe it reads, until it ends: the tarrow goes on serving the effect and
// ends after it. Freed memory is poisoned in the tarrow where the system can
// (glibc), so that a listener freed while it runs faults at once.
TEST_F(SharedTarrow, AListenerGivenUpWhileItHandsARequestOnIsKeptUntilItEnds) {
    struct Env {
        Env() {
            setEnv("MALLOC_PERTURB_", "255");
            setEnv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0");
            // Longer than the 10 s stop wait and its 1 s join.
            setEnv("KESTRIX_TEST_FAULT", "load:wait14000");
        }
        ~Env() {
            setEnv("MALLOC_PERTURB_", nullptr);
            setEnv("GLIBC_TUNABLES", nullptr);
            setEnv("KESTRIX_TEST_FAULT", nullptr);
        }
    } env;
    SharedBundle effects(7), slow(7, "kx_fault");
    ASSERT_TRUE(effects.ok && slow.ok);
    std::unique_ptr<HeldLock> tarrowsLock;
    const unsigned tarrow = closeLastLinkAndHoldItsExitCheck(effects.bundle, records, &tarrowsLock);
    ASSERT_NE(tarrow, 0u);
    std::unique_ptr<TestHost> joined;
    std::thread starting([&] { joined = openShared(slow.bundle); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    tarrowsLock->let();
    starting.join();
    ASSERT_TRUE(joined);
    const std::vector<unsigned> pids = waitForLoads(records, 2);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids[1], tarrow) << "the request was not served by the tarrow that took it";
    // The listener ends once it is back: sharing ends with it.
    const std::string pipe = kx::sharePipeName(7, mlCurrentProcessId());
    bool gone = false;
    for (int waited = 0; waited < 10000 && !gone; waited += 50) {
        gone = !dravik::MLPipe::sendEmptyMessage(pipe);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the listener did not end";
    EXPECT_FALSE(waitForProcessEnd(tarrow, 2000)) << "the tarrow ended while its link lives";
    EXPECT_EQ(joined->getParameter(0), 0.5f) << "the plug-in does not answer (kx_fault answers 0.5)";
    EXPECT_FALSE(linkBroken(*joined));
    joined.reset();
    EXPECT_TRUE(waitForProcessEnd(tarrow, kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}

// A client of the share pipe that connects and sends nothing, and keeps its
// connection or closes it, costs only its own request: the next effect of the
// group still joins the tarrow.
TEST_F(SharedTarrow, AClientThatSendsNothingCostsOnlyItsOwnRequest) {
    SharedBundle shared(3);
    ASSERT_TRUE(shared.ok);
    auto first = openShared(shared.bundle);
    ASSERT_TRUE(first);
    const std::string pipe = kx::sharePipeName(3, mlCurrentProcessId());
    std::vector<std::unique_ptr<TestHost>> joined;
    for (const bool keepsItsConnection : {true, false}) {
        SCOPED_TRACE(keepsItsConnection ? "a client that keeps its connection" : "a client that closes at once");
        dravik::MLPipe silent;
        ASSERT_TRUE(silent.openForWriting(pipe));
        if (!keepsItsConnection) silent.close();
        auto next = openShared(shared.bundle);
        ASSERT_TRUE(next);
        const std::vector<unsigned> pids = waitForLoads(records, joined.size() + 2);
        ASSERT_EQ(pids.size(), joined.size() + 2);
        EXPECT_EQ(pids.back(), pids[0]) << "the effect did not join the tarrow";
        joined.push_back(std::move(next));
    }
    first->resume();
    EXPECT_TRUE(processesLikeTheEffect(*first)) << "the first effect";
    for (auto& next : joined) {
        next->resume();
        EXPECT_TRUE(processesLikeTheEffect(*next)) << "a joined effect";
    }
    const std::vector<unsigned> pids = records.loadPids();
    first.reset();
    joined.clear();
    for (unsigned pid : pids) EXPECT_TRUE(waitForProcessEnd(pid, kProcessEndMs));
    EXPECT_TRUE(messages.messages().empty());
}
