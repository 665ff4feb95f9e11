/*
 * Builds the fixtures that bridge tests run against. Bundle copies the proxy, the controller, a
 * peer tarrow program and an optional plug-in into a fresh temp folder under the bundle's fixed
 * names, and removes the folder when destroyed. CompanionFolder copies kx_companion into a
 * TempFolder. loadBundle and openBundle point a TestHost at a bundle's proxy. MessageCapture and
 * PluginRecords set an environment variable to a temp log file for their lifetime, then clear it
 * and delete the file.
 */
#include "Bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace kxtest {

// The separator follows the temp path: a path holding a backslash gets "\", otherwise "/". Each
// step runs only while ok_ is true, so the first failure stops the copying. The tarrow is always
// stored as Z4_core.exe and the plug-in as Z4_x64.dat.
Bundle::Bundle(const std::string& plugin, const std::string& tarrow) {
    folder_ = tempPath("kx-bundle", "");
    folder_ += folder_.find('\\') != std::string::npos ? "\\" : "/";
    ok_ = makeDirectory(folder_) && !peerBinDir().empty();
    ok_ = ok_ && copyFile(binDir() + pluginFile("Shim64"), proxy());
    ok_ = ok_ && copyFile(binDir() + "Z4_controller.bin", path("Z4_controller.bin"));
    ok_ = ok_ && copyFile(peerBinDir() + tarrow + ".exe", path("Z4_core.exe"));
    if (!plugin.empty()) ok_ = ok_ && copyFile(peerBinDir() + pluginFile(plugin), path("Z4_x64.dat"));
}

// Runs even after a partial build, removing whatever was copied.
Bundle::~Bundle() { removeTree(folder_); }

CompanionFolder::CompanionFolder(bool withCore) {
    ok_ = !folder_.path().empty() && !peerBinDir().empty() &&
          copyFile(peerBinDir() + pluginFile("kx_companion"), plugin()) &&
          (!withCore || copyFile(peerBinDir() + libraryFile("kx_companion_core"),
                                 folder_.file(libraryFile("kx_companion_core"))));
}

// Outputs start at -1 so an effect that never writes them shows -1, not ones or zeros. Scaling by
// 0.25 gives {0.25, 0.25}.
std::vector<float> firstSamplesOfOnes(kxhost::TestHost& host) {
    const int kFrames = 64;
    std::vector<float> in[2] = {std::vector<float>(kFrames, 1.0f), std::vector<float>(kFrames, 1.0f)};
    std::vector<float> out[2] = {std::vector<float>(kFrames, -1.0f), std::vector<float>(kFrames, -1.0f)};
    void* inputs[2] = {in[0].data(), in[1].data()};
    void* outputs[2] = {out[0].data(), out[1].data()};
    host.open();
    host.resume();
    host.process(kxhost::ProcessCall::Replacing, inputs, outputs, kFrames);
    return {out[0][0], out[1][0]};
}

std::unique_ptr<kxhost::TestHost> loadBundle(const Bundle& bundle, kxhost::HostConfig config) {
    std::unique_ptr<kxhost::TestHost> host(new kxhost::TestHost(config));
    std::string error;
    // A failed load adds a non-fatal failure naming the error, and the caller gets null while the
    // test goes on.
    if (!host->load(bundle.proxy(), &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return host;
}

std::unique_ptr<kxhost::TestHost> openBundle(const Bundle& bundle, kxhost::HostConfig config) {
    std::unique_ptr<kxhost::TestHost> host = loadBundle(bundle, config);
    if (host) host->open();
    return host;
}

MessageCapture::MessageCapture() : path_(tempPath("kx-messages", ".log")) {
    setEnv(KESTRIX_MESSAGE_LOG_ENV, path_.c_str());
}

MessageCapture::~MessageCapture() {
    setEnv(KESTRIX_MESSAGE_LOG_ENV, nullptr);
    removeFile(path_);
}

PluginRecords::PluginRecords() : path_(tempPath("kx-plugin", ".log")) {
    setEnv("KESTRIX_PLUGIN_LOG", path_.c_str());
}

PluginRecords::~PluginRecords() {
    setEnv("KESTRIX_PLUGIN_LOG", nullptr);
    removeFile(path_);
}

// Rereads the whole file on each call; only an exact whole-line match counts.
bool PluginRecords::has(const std::string& line) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

// Takes lines of the form "<name> load pid <n>", with a name of up to 63 non-space characters,
// e.g. "kx_effect load pid 4242" gives 4242; other lines are skipped.
std::vector<unsigned> PluginRecords::loadPids() const {
    std::vector<unsigned> pids;
    for (const std::string& line : lines()) {
        unsigned pid = 0;
        char name[64];
        if (std::sscanf(line.c_str(), "%63s load pid %u", name, &pid) == 2) pids.push_back(pid);
    }
    return pids;
}

}  // namespace kxtest
