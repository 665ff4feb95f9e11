// Probe mode: a tool learns a plug-in's identity without a host. The tool
// writes the path into the memory "542", starts the tarrow with "ANALYZE" and
// waits on the semaphore "784567"; the tarrow writes the answer and releases it.
// A tagged probe ("ANALYZE-" + tag) uses the objects of its tag and also
// reports the plug-in's category, name and vendor, or why it did not load.
#include "TarrowApp.h"

#include "LinkNames.h"
#include "MissingLibrary.h"
#include "MLSemaphore.h"
#include "MLSharedMemory.h"
#include "MLThread.h"
#include "PluginBlock.h"
#include "PluginLoader.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Ends the process after 60 s whatever the probe is doing, so that a plug-in
// that hangs while loading cannot keep a probe alive.
class ProbeTimeoutThread : public MLThread {
public:
    void run() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(60000));
        std::_Exit(0);
    }
};

// Why the probe loader gave no effect for library, and what goes with it
// (probe::Failure).
kx::probe::RefusalCode refusalOf(const MLVSTLibrary& library, std::string* detail) {
    if (!library.isLoaded()) {
        *detail = tarrow::missingLibrary(library.path(), library.loadError());
        if (!detail->empty()) return kx::probe::kMissingLibrary;
        *detail = library.loadError();
        return kx::probe::kLoadFailed;
    }
    if (!library.entry()) return kx::probe::kNoEntryPoint;
    vst::AEffect* effect = library.effect();
    if (!effect) return kx::probe::kNoEffect;
    if (effect->magic != vst::kEffectMagic) return kx::probe::kNotAnEffect;
    // Asked again: the loader asked it before it refused it.
    if (effect->dispatcher(effect, vst::effGetPlugCategory, 0, 0, nullptr, 0.0f) == vst::kPlugCategShell)
        return kx::probe::kShell;
    if (effect->uniqueID == 0) return kx::probe::kNoUniqueId;
    return kx::probe::kNotRefused;
}

}  // namespace

int runProbe(const std::string& tag) {
    ProbeTimeoutThread* timeout = new ProbeTimeoutThread;  // lives until the process ends
    timeout->start();

    // A tagged probe has the longer record.
    const std::uint32_t size = tag.empty() ? kx::probe::kSize : kx::probe::kExtendedSize;
    MLSharedMemory memory;
    MLSemaphore done;
    if (!memory.open(kx::probeMemoryName(tag), static_cast<int>(size)) ||
        !done.open(kx::probeSemaphoreName(tag))) {
        // Nobody to report to: the timer ends the process.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    const kx::PluginBlockView probe(memory.data(), size);
    std::unique_ptr<MLVSTLibrary> kept;
    std::unique_ptr<MLVSTLibrary> library = loadProbePlugin(probe.text(kx::probe::PluginPath), &kept);
    vst::AEffect* effect = library ? library->effect() : nullptr;
    probe.set(kx::probe::Loaded, effect ? 1 : 0);
    if (effect) {
        probe.set(kx::probe::UniqueId, effect->uniqueID);
        probe.set(kx::probe::Flags, effect->flags);
        if (!tag.empty()) {
            probe.set(kx::probe::Category, static_cast<std::int32_t>(effect->dispatcher(
                                               effect, vst::effGetPlugCategory, 0, 0, nullptr, 0.0f)));
            // Room beyond what the plug-ins may write, and a NUL that ends
            // whatever they wrote.
            char name[256] = {};
            effect->dispatcher(effect, vst::effGetEffectName, 0, 0, name, 0.0f);
            name[sizeof(name) - 1] = 0;
            if (!name[0]) {
                effect->dispatcher(effect, vst::effGetProductString, 0, 0, name, 0.0f);
                name[sizeof(name) - 1] = 0;
            }
            probe.setText(kx::probe::Name, name);  // cut to the field
            char vendor[256] = {};
            effect->dispatcher(effect, vst::effGetVendorString, 0, 0, vendor, 0.0f);
            vendor[sizeof(vendor) - 1] = 0;
            probe.setText(kx::probe::Vendor, vendor);
            probe.set(kx::probe::Refusal, kx::probe::kNotRefused);
            probe.setText(kx::probe::Failure, "");
        }
        effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
    } else if (!tag.empty() && kept) {
        std::string detail;
        probe.set(kx::probe::Refusal, refusalOf(*kept, &detail));
        probe.setText(kx::probe::Failure, detail);  // cut to the field
    }
    library.reset();
    kept.reset();
    done.release();
    std::_Exit(0);
}
