// A 64-bit host loads the proxy of a bundle whose plug-in is a 32-bit test
// plug-in: the bridge starts a tarrow, presents the plug-in, and leaves no
// process and no named object behind once the host closes it. Every start-up
// failure ends in an effect with magic 0 and its exact message.
#include "Bundle.h"
#include "MLProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace kxhost;
using namespace kxtest;
using namespace vst;

namespace {

const char kVersionCaption[] = "Kestrix 1.75d3";
// Long enough for any start-up here, short enough that a hang fails.
const int kProcessEndMs = 15000;

std::string ownProcessText() { return std::to_string(mlCurrentProcessId()); }

// Loads a bundle whose start-up is expected to fail. Hosts drop such an
// effect without closing it, so the link must be gone while the effect is
// still held: no named object of it is left once its tarrow has ended (the
// tarrow of a failed load ends by itself at once). Then the effect is closed.
int32 magicOfFailedStart(const Bundle& bundle) {
    HostConfig config;
    config.keepInvalidEffect = true;
    TestHost host(config);
    std::string error;
    if (!host.load(bundle.proxy(), &error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    EXPECT_EQ(namedObjectsLeft(ownProcessText(), kProcessEndMs), std::vector<std::string>())
        << "the failed link's objects wait for effClose";
    return host.effect()->magic;
}

}  // namespace

struct PresentedPlugin {
    const char* plugin;
    int32 uniqueID, inputs, outputs, params, programs, flags;
};

class BridgedPlugin : public ::testing::TestWithParam<PresentedPlugin> {};

TEST_P(BridgedPlugin, ShowsThePluginsPropertiesAndLeavesNothingBehind) {
    const PresentedPlugin p = GetParam();
    MessageCapture messages;
    PluginRecords records;
    Bundle bundle(p.plugin);
    ASSERT_TRUE(bundle.ok());
    unsigned tarrowPid = 0;
    {
        auto host = loadBundle(bundle);
        ASSERT_TRUE(host);
        const AEffect* e = host->effect();
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(e->uniqueID, p.uniqueID);
        EXPECT_EQ(e->numInputs, p.inputs);
        EXPECT_EQ(e->numOutputs, p.outputs);
        EXPECT_EQ(e->numParams, p.params);
        EXPECT_EQ(e->numPrograms, p.programs);
        EXPECT_EQ(e->flags, p.flags);
        EXPECT_EQ(e->initialDelay, 0);
        EXPECT_EQ(e->version, 1100);
        host->open();
        EXPECT_TRUE(records.has(std::string(p.plugin) + " dispatcher 0 0 0 0")) << "effOpen did not arrive";

        const std::vector<unsigned> pids = records.loadPids();
        ASSERT_EQ(pids.size(), 1u);
        tarrowPid = pids[0];
        EXPECT_NE(tarrowPid, mlCurrentProcessId());
        EXPECT_TRUE(mlProcessAlive(tarrowPid));
    }
    EXPECT_TRUE(records.has(std::string(p.plugin) + " dispatcher 1 0 0 0")) << "effClose did not arrive";
    EXPECT_TRUE(waitForProcessEnd(tarrowPid, kProcessEndMs)) << "the tarrow outlived its link";
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    TestPlugins, BridgedPlugin,
    ::testing::Values(PresentedPlugin{"kx_effect", fourCC('K', 'x', 'E', 'f'), 2, 2, 3, 4,
                                      effFlagsCanReplacing | effFlagsCanDoubleReplacing},
                      PresentedPlugin{"kx_instrument", fourCC('K', 'x', 'I', 'n'), 0, 2, 1, 1,
                                      effFlagsIsSynth | effFlagsCanReplacing | effFlagsCanDoubleReplacing},
                      PresentedPlugin{"kx_state", fourCC('K', 'x', 'S', 't'), 2, 2, 4, 2,
                                      effFlagsCanReplacing | effFlagsProgramChunks},
                      PresentedPlugin{"kx_main_only", fourCC('K', 'x', 'V', 'a'), 2, 2, 1, 1, effFlagsCanReplacing}),
    [](const ::testing::TestParamInfo<PresentedPlugin>& info) { return std::string(info.param.plugin); });

// Hosts key plug-ins by their unique ID (scan lists, projects, preset files):
// two bridged plug-ins in one host process keep their own IDs apart, and a
// bundle's REPORT_BRIDGE_UNIQUE_ID=1 restores the bridge's "SWZ4".
struct IdentityCase {
    const char* name;
    const char* settings;  // null: no settings file
    int32 effectId, instrumentId;
};

class BridgedIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(BridgedIdentity, EachBundleReportsTheIdItsSettingsAskFor) {
    const IdentityCase c = GetParam();
    MessageCapture messages;
    Bundle effect("kx_effect"), instrument("kx_instrument");
    ASSERT_TRUE(effect.ok() && instrument.ok());
    if (c.settings) {
        ASSERT_TRUE(writeText(effect.path("Z4.Kestrix"), c.settings));
        ASSERT_TRUE(writeText(instrument.path("Z4.Kestrix"), c.settings));
    }
    auto first = loadBundle(effect);
    auto second = loadBundle(instrument);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->effect()->uniqueID, c.effectId);
    EXPECT_EQ(second->effect()->uniqueID, c.instrumentId);
    first->open();
    second->open();
    // The calls still reach their own plug-ins.
    EXPECT_EQ(first->info().effectName, "[Kestrix]kx_effect");
    EXPECT_EQ(second->info().effectName, "[Kestrix]kx_instrument");
    first.reset();
    second.reset();
    EXPECT_TRUE(messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BridgedIdentity,
    ::testing::Values(IdentityCase{"OwnIdsWithoutSettings", nullptr, fourCC('K', 'x', 'E', 'f'), fourCC('K', 'x', 'I', 'n')},
                      IdentityCase{"OwnIdsWhenTheKeyIsOff", "REPORT_BRIDGE_UNIQUE_ID=0\n", fourCC('K', 'x', 'E', 'f'),
                                   fourCC('K', 'x', 'I', 'n')},
                      IdentityCase{"BridgeIdWhenTheKeyIsOn", "REPORT_BRIDGE_UNIQUE_ID=1\n", fourCC('S', 'W', 'Z', '4'),
                                   fourCC('S', 'W', 'Z', '4')}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return std::string(info.param.name); });

TEST(BridgedPluginCalls, ParametersCrossTheBridge) {
    Bundle bundle("kx_effect");
    auto host = loadBundle(bundle);
    ASSERT_TRUE(host);
    host->open();
    EXPECT_EQ(host->getParameter(0), 0.5f);
    host->setParameter(1, 0.375f);
    EXPECT_EQ(host->getParameter(1), 0.375f);
}

// A run without a settings file (the normal case) that ends normally says
// nothing on the console: neither side warns about what is not a fault. The
// tarrow writes to the output it inherited from the host (Windows starts it
// without one: there the test sees the engine's output only).
TEST(BridgeStartup, ANormalRunPrintsNoWarnings) {
    PluginRecords records;
    Bundle bundle("kx_effect");
    testing::internal::CaptureStdout();
    {
        auto host = loadBundle(bundle);
        if (host) host->open();
    }
    const std::vector<unsigned> pids = records.loadPids();
    const bool ended = pids.size() == 1 && waitForProcessEnd(pids[0], kProcessEndMs);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(ended);
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

TEST(BridgeStartup, TwoInstancesGetTwoLinksAndTwoTarrows) {
    PluginRecords records;
    Bundle bundle("kx_effect");
    {
        auto first = loadBundle(bundle);
        auto second = loadBundle(bundle);
        ASSERT_TRUE(first && second);
        first->setParameter(0, 0.25f);
        EXPECT_EQ(first->getParameter(0), 0.25f);
        EXPECT_EQ(second->getParameter(0), 0.5f);
        const std::vector<unsigned> pids = records.loadPids();
        ASSERT_EQ(pids.size(), 2u);
        EXPECT_NE(pids[0], pids[1]);
    }
    for (unsigned pid : records.loadPids()) EXPECT_TRUE(waitForProcessEnd(pid, kProcessEndMs));
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
}

// Each bundle brings its own copy of the engine; a host that opens several
// bridged plug-ins at once has them all create their links side by side.
TEST(BridgeStartup, BundlesStartingSideBySideGetWorkingLinks) {
    MessageCapture messages;
    PluginRecords records;
    const int kBundles = 4, kRounds = 3;
    std::vector<std::unique_ptr<Bundle>> bundles;
    for (int i = 0; i < kBundles; ++i) bundles.emplace_back(new Bundle("kx_effect"));
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<TestHost>> hosts(kBundles);
        std::vector<std::string> errors(kBundles);
        std::vector<std::thread> starters;
        for (int i = 0; i < kBundles; ++i)
            starters.emplace_back([&, i] {
                hosts[i].reset(new TestHost);
                if (!hosts[i]->load(bundles[i]->proxy(), &errors[i])) hosts[i].reset();
            });
        for (std::thread& t : starters) t.join();
        for (int i = 0; i < kBundles; ++i) {
            ASSERT_TRUE(hosts[i]) << "round " << round << ", bundle " << i << ": " << errors[i];
            hosts[i]->open();
            hosts[i]->setParameter(0, 0.125f * (i + 1));
        }
        for (int i = 0; i < kBundles; ++i) EXPECT_EQ(hosts[i]->getParameter(0), 0.125f * (i + 1));
    }
    EXPECT_EQ(messages.messages(), std::vector<MLLoggedMessage>());
    const std::vector<unsigned> pids = records.loadPids();
    EXPECT_EQ(pids.size(), static_cast<size_t>(kBundles * kRounds));
    for (unsigned pid : pids) EXPECT_TRUE(waitForProcessEnd(pid, kProcessEndMs));
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
}

TEST(BridgeStartup, WithoutTheTarrowProgramTheHostIsToldWhichFileIsMissing) {
    MessageCapture messages;
    Bundle bundle("kx_effect");
    ASSERT_TRUE(bundle.remove("Z4_core.exe"));
    EXPECT_EQ(magicOfFailedStart(bundle), 0);
    const std::vector<MLLoggedMessage> expected = {
        {kVersionCaption, "Failed to wait for tarrow initialization"},
        {"Kestrix", "Could not initiate the tarrow. \n(" + bundle.path("Z4_core.exe") +
                        ")\n(Please make sure that your main host is running with administrative privileges.)"}};
    EXPECT_EQ(messages.messages(), expected);
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
}

struct LoadFailure {
    const char* name;
    const char* plugin;      // test plug-in copied as the bundle's plug-in, or null
    const char* fileText;    // else this text is the plug-in file
    bool message;            // "Could not load the plugin." expected
};

class BridgeLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(BridgeLoadFailure, EndsInAnInvalidEffect) {
    const LoadFailure f = GetParam();
    MessageCapture messages;
    Bundle bundle(f.plugin ? f.plugin : "");
    if (!f.plugin) {
        ASSERT_TRUE(writeText(bundle.path("Z4_x64.dat"), f.fileText));
    }
    EXPECT_EQ(magicOfFailedStart(bundle), 0);
    std::vector<MLLoggedMessage> expected;
    if (f.message) expected.push_back({"Kestrix", "Could not load the plugin. (" + bundle.path("Z4_x64.dat") + ")"});
    EXPECT_EQ(messages.messages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Plugins, BridgeLoadFailure,
                         ::testing::Values(LoadFailure{"not_a_library", nullptr, "not a plug-in\n", true},
                                           LoadFailure{"no_entry_point", "kx_noentry", nullptr, true},
                                           LoadFailure{"not_bridgeable", "kx_bootstrap", nullptr, false}),
                         [](const ::testing::TestParamInfo<LoadFailure>& info) { return std::string(info.param.name); });

// Which file the tarrow loads. A bundle's settings record the plug-in it was
// made from; the tarrow loads that source while it is the same file as the
// bundle's copy, else the copy. kx_companion finds its core in its own folder
// (only the source folder has one) and records the module it was loaded as.
enum class Recorded { Source, AnotherPluginThere, SourceByTooLongAPath, Nothing };

struct SourceCase {
    const char* name;
    Recorded recorded;
    bool loadsSource;
};

class BridgedSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(BridgedSource, TheTarrowLoadsTheSourceWhileItIsTheBundlesCopy) {
    const SourceCase c = GetParam();
    MessageCapture messages;
    PluginRecords records;
    CompanionFolder source;
    Bundle bundle("");
    ASSERT_TRUE(source.ok() && bundle.ok());
    ASSERT_TRUE(copyFile(source.plugin(), bundle.path("Z4_x64.dat")));
    std::string recorded = source.plugin();
    if (c.recorded == Recorded::AnotherPluginThere) {
        ASSERT_TRUE(copyFile(peerBinDir() + pluginFile("kx_effect"), source.plugin()));
    }
    if (c.recorded == Recorded::SourceByTooLongAPath) {
        std::filesystem::path longer = std::filesystem::u8path(source.path());
        while (longer.u8string().size() < 600) longer /= ".";
        recorded = (longer / pluginFile("kx_companion")).u8string();
    }
    if (c.recorded != Recorded::Nothing) {
        ASSERT_TRUE(writeText(bundle.path("Z4.Kestrix"), "# kestrix-source: " + recorded + "\n"));
    }

    HostConfig config;
    config.keepInvalidEffect = true;
    TestHost host(config);
    std::string error;
    ASSERT_TRUE(host.load(bundle.proxy(), &error)) << error;
    const std::string loaded = c.loadsSource ? source.plugin() : bundle.path("Z4_x64.dat");
    EXPECT_TRUE(records.has("kx_companion module " + loaded)) << testing::PrintToString(records.lines());
    if (c.loadsSource) {
        EXPECT_EQ(host.effect()->magic, kEffectMagic);
        EXPECT_EQ(host.info().effectName, "[Kestrix]kx_companion");
        EXPECT_EQ(firstSamplesOfOnes(host), (std::vector<float>{0.25f, 0.25f}));
        EXPECT_EQ(messages.messages(), std::vector<MLLoggedMessage>());
    } else {
        EXPECT_EQ(host.effect()->magic, 0);
        EXPECT_EQ(messages.messages(),
                  (std::vector<MLLoggedMessage>{{"Kestrix", "Could not load the plugin. (" + loaded + ")"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BridgedSource,
    ::testing::Values(SourceCase{"TheSourceItself", Recorded::Source, true},
                      SourceCase{"AnotherPluginAtTheSourcesPath", Recorded::AnotherPluginThere, false},
                      SourceCase{"ASourcePathTooLongForTheLink", Recorded::SourceByTooLongAPath, false},
                      SourceCase{"NoSettingsFile", Recorded::Nothing, false}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(BridgeStartup, ATarrowOfAnotherVersionWarnsAndWorks) {
    MessageCapture messages;
    Bundle bundle("kx_effect", "Z4_core_other_version");
    {
        auto host = loadBundle(bundle);
        ASSERT_TRUE(host);
        EXPECT_EQ(host->effect()->magic, kEffectMagic);
        EXPECT_EQ(host->getParameter(0), 0.5f);
    }
    const std::vector<MLLoggedMessage> expected = {
        {"tarrow warning",
         "\nVersion mismatch!\nTarrow: Kestrix 0.0test \nProxy: Kestrix 1.75d3 \nPlease reinstall Kestrix!"}};
    EXPECT_EQ(messages.messages(), expected);
}

TEST(Proxy, ReturnsNullWithoutTheEngine) {
    Bundle bundle("kx_effect");
    ASSERT_TRUE(bundle.remove("Z4_controller.bin"));
    TestHost host;
    std::string error;
    EXPECT_FALSE(host.load(bundle.proxy(), &error));
    EXPECT_EQ(error, "the entry point returned null");
}

TEST(Proxy, ReturnsNullToAHostOfVersionZero) {
    PluginRecords records;
    Bundle bundle("kx_effect");
    HostConfig config;
    config.answers[audioMasterVersion] = 0;
    TestHost host(config);
    std::string error;
    EXPECT_FALSE(host.load(bundle.proxy(), &error));
    EXPECT_EQ(error, "the entry point returned null");
    EXPECT_TRUE(records.loadPids().empty()) << "no tarrow may start";
}

namespace {
// What BridgeMain asked of its host (it is given this callback directly).
struct BridgeMainCall {
    AEffect* effect;
    int32 opcode, index;
    VstIntPtr value;
    void* ptr;
    float opt;
};
std::vector<BridgeMainCall> gBridgeMainCalls;
VstIntPtr VSTCALLBACK recordingHost(AEffect* effect, int32 opcode, int32 index, VstIntPtr value, void* ptr,
                                    float opt) {
    gBridgeMainCalls.push_back({effect, opcode, index, value, ptr, opt});
    return opcode == audioMasterVersion ? 2400 : 0;
}
}  // namespace

TEST(Proxy, BridgeMainAsksTheVersionAndCreatesNothing) {
    PluginRecords records;
    Bundle bundle("kx_effect");
    MLLibrary proxy(bundle.proxy());
    ASSERT_TRUE(proxy.isLoaded());
    auto bridgeMain = reinterpret_cast<VstPluginEntry>(proxy.getProcAddress("BridgeMain"));
    ASSERT_NE(bridgeMain, nullptr);
    gBridgeMainCalls.clear();
    // Null although the host answers the version.
    EXPECT_EQ(bridgeMain(&recordingHost), nullptr);
    // Exactly the version query: null effect, index 0, value 0, null, 0.0.
    ASSERT_EQ(gBridgeMainCalls.size(), 1u);
    const BridgeMainCall& c = gBridgeMainCalls[0];
    EXPECT_EQ(c.effect, nullptr);
    EXPECT_EQ(c.opcode, audioMasterVersion);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(c.ptr, nullptr);
    EXPECT_EQ(c.opt, 0.0f);
    EXPECT_TRUE(records.loadPids().empty()) << "a tarrow started";
    EXPECT_EQ(namedObjectsLeft(ownProcessText()), std::vector<std::string>());
}
