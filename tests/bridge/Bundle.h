// A bundle in a scratch folder: the proxy and the engine of this tree, the
// tarrow and a test plug-in of the other bitness, under the bundle's names;
// plus the switches that make the bridge's messages and the plug-ins'
// records readable by a test.
#pragma once

#include "MLMessage.h"
#include "TestHost.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace kxtest {

class Bundle {
public:
    // plugin: a test plug-in of the other bitness ("kx_effect"); tarrow: the
    // tarrow program's file name without ".exe" in the other tree.
    explicit Bundle(const std::string& plugin, const std::string& tarrow = "Z4_core");
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    const std::string& folder() const { return folder_; }
    std::string proxy() const { return folder_ + pluginFile("Shim64"); }
    std::string path(const std::string& file) const { return folder_ + file; }
    bool remove(const std::string& file) const { return removeFile(path(file)); }
    bool ok() const { return ok_; }

private:
    std::string folder_;
    bool ok_ = true;
};

// A folder of its own holding kx_companion as a vendor installs such a
// plug-in: with the core library that it loads from its own folder, or
// (withCore false) without it.
class CompanionFolder {
public:
    explicit CompanionFolder(bool withCore = true);
    bool ok() const { return ok_; }
    const std::string& path() const { return folder_.path(); }
    std::string plugin() const { return folder_.file(pluginFile("kx_companion")); }

private:
    TempFolder folder_;
    bool ok_ = false;
};

// kx_companion with its core scales its input by 0.25: opens and resumes the
// host's effect, processes a stereo block of ones and returns the first
// sample of each output.
std::vector<float> firstSamplesOfOnes(kxhost::TestHost& host);

// A test host that has loaded the bundle's proxy; null, with a test failure
// that names the error, when the load failed.
std::unique_ptr<kxhost::TestHost> loadBundle(const Bundle& bundle, kxhost::HostConfig config = kxhost::HostConfig());
// loadBundle, then effOpen.
std::unique_ptr<kxhost::TestHost> openBundle(const Bundle& bundle, kxhost::HostConfig config = kxhost::HostConfig());

// Routes message boxes to a file for the life of the object.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    std::vector<MLLoggedMessage> messages() const { return mlReadMessageLog(path_); }

private:
    std::string path_;
};

// Routes the test plug-ins' records to a file for the life of the object.
class PluginRecords {
public:
    PluginRecords();
    ~PluginRecords();
    std::vector<std::string> lines() const { return readLines(path_); }
    bool has(const std::string& line) const;
    // The process ids that plug-ins recorded at load, in order.
    std::vector<unsigned> loadPids() const;

private:
    std::string path_;
};

}  // namespace kxtest
