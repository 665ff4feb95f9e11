// Fuzz target of the settings file reader: the input is a settings file, read
// as the option list (every value type), as the extra keys, and whole by
// loadSettings into a block.
//
// Input: one byte choosing the plug-in path and host product that the block
// holds (some of them switch on adjustments for particular hosts and
// plug-ins; the last choice takes both slots raw, unterminated, from the
// input), then the file's bytes.
#include "FuzzInput.h"
#include "PluginBlock.h"
#include "SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Origin {
    const char* pluginPath;
    const char* hostProduct;
};
const Origin kOrigins[] = {
    {"C:\\Plugins\\Synth.dll", "Some Host"},
    {"C:\\Plugins\\WaveShell-VST 9.2.dll", "Kore2"},
    {"/plugins/waveshell-vst 7.dll", "Juce VST Wrapper"},
    {"C:\\x\\ChineeLiuQin.dll", ""},
    {"", ""},
    {"no-folder-no-extension", "Kore2 Player"},
    {"C:\\Plugins\\WaveShell-VST.dll", "Juce VST"},
};
const std::size_t kOriginCount = sizeof(kOrigins) / sizeof(kOrigins[0]);

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxfuzz::setUpFuzzProcess();
    static const std::string path = kxfuzz::scratchPath(".Kestrix");

    kxfuzz::FuzzInput in(data, size);
    std::vector<unsigned char> blockBytes(kx::block::kBlockSize, 0);
    const kx::PluginBlockView block = kx::PluginBlockView::overBlock(blockBytes.data());
    const std::size_t choice = in.byte() % (kOriginCount + 1);
    if (choice < kOriginCount) {
        block.setText(kx::block::PluginPath, kOrigins[choice].pluginPath);
        block.setText(kx::block::HostProduct, kOrigins[choice].hostProduct);
    } else {
        const std::vector<std::uint8_t> slot = in.bytes(kx::block::PluginPath.width);
        block.write(kx::block::PluginPath, slot.data(), slot.size());
        const std::vector<std::uint8_t> product = in.bytes(kx::block::HostProduct.width);
        block.write(kx::block::HostProduct, product.data(), product.size());
    }

    const std::vector<std::uint8_t> file = in.rest();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    check(file.empty() || std::fwrite(file.data(), 1, file.size(), f) == file.size());
    check(std::fclose(f) == 0);

    std::vector<kx::SettingsOption> options = kx::makeBooleanOptionList();
    options.emplace_back("INT_OPTION", "", kx::SettingType::Int32);
    options.emplace_back("FLOAT_OPTION", "", kx::SettingType::Float32);
    options.emplace_back("DOUBLE_OPTION", "", kx::SettingType::Float64);
    options.emplace_back("TEXT_OPTION", "", kx::SettingType::Text);
    options.emplace_back("", "", kx::SettingType::Text);
    const bool any = kx::readOptionList(path, options);
    bool found = false;
    for (const kx::SettingsOption& o : options) {
        found = found || o.found;
        if (o.type == kx::SettingType::Boolean) check(o.value.size() == 1 && o.value[0] <= o.maxValue);
        if (o.type == kx::SettingType::Text) check(o.value.size() == 1024 && o.value.back() == 0);
        check(o.textValue().size() < 1024 || o.type != kx::SettingType::Text);
    }
    check(any == found);

    std::vector<unsigned char> extraBytes(kx::block::kBlockSize, 0);
    check(kx::readExtraKeys(path, kx::PluginBlockView::overBlock(extraBytes.data())));

    const kx::EngineSettings settings = kx::loadSettings(block, path);
    check(settings.booleanOptions.size() == kx::kBooleanOptionCount);
    for (std::size_t i = 0; i < kx::kBooleanOptionCount; ++i)
        check(block.get(kx::kBooleanOptions[i].field) <= kx::kBooleanOptions[i].maxValue);
    (void)kx::upperCaseStem(block.text(kx::block::PluginPath));
    (void)kx::settingsFileNameFor(block.text(kx::block::PluginPath));
    return 0;
}
