// The peer program of the protocol tests, built in every tree. A 64-bit test
// starts the 32-bit build of it (from KESTRIX_PEER_BIN) to check that the other
// bitness reads and writes the same bytes.
//
//   kx_protocol_peer layout-write NAME SEED   write the pattern into the block in
//                                             the shared memory segment NAME
//   kx_protocol_peer layout-check NAME SEED   check it; exit 0 when every field matches
//   kx_protocol_peer share-check NAME LINK GROUP PATHCHAR
//       check a share request in segment NAME: link name LINK, group GROUP, a
//       path slot of 512 times PATHCHAR without terminator, zeros elsewhere
// The test process creates the segment and holds it while the peer runs.
// Exit codes: 0 success, 1 mismatch (printed), 2 usage or mapping failure.
#include "BlockPattern.h"
#include "LinkNames.h"

#include "MLSharedMemory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string name = argv[2];
    if ((mode == "layout-write" || mode == "layout-check") && argc == 4) {
        const std::uint32_t seed = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        MLSharedMemory m;
        if (!m.open(name, static_cast<int>(kx::block::kBlockSize))) return 2;
        const kx::PluginBlockView b = kx::PluginBlockView::overBlock(m.data());
        if (mode == "layout-write") {
            kxtest::writeBlockPattern(b, seed);
            return 0;
        }
        const auto bad = kxtest::checkBlockPattern(b, seed);
        for (const std::string& s : bad) std::printf("%s\n", s.c_str());
        return bad.empty() ? 0 : 1;
    }
    if (mode == "share-check" && argc == 6) {
        MLSharedMemory m;
        if (!m.open(name, static_cast<int>(kx::share_request::kSize))) return 2;
        const kx::PluginBlockView r(m.data(), kx::share_request::kSize);
        int bad = 0;
        const std::string link = kx::shareRequestLinkName(m.data(), kx::share_request::kSize);
        if (link != argv[3]) { std::printf("link name '%s'\n", link.c_str()); ++bad; }
        if (r.get(kx::share_request::Group) != std::atoi(argv[4])) {
            std::printf("group %d\n", r.get(kx::share_request::Group));
            ++bad;
        }
        for (std::uint32_t k = 0; k < kx::share_request::PluginPath.width; ++k)
            if (m.data()[k] != static_cast<unsigned char>(argv[5][0])) { std::printf("path byte %u\n", k); ++bad; break; }
        for (std::uint32_t k = kx::share_request::Reserved.offset; k < kx::share_request::Reserved.end(); ++k)
            if (m.data()[k] != 0) { std::printf("reserved byte %u\n", k); ++bad; break; }
        for (std::uint32_t k = kx::share_request::LinkName.offset + static_cast<std::uint32_t>(link.size());
             k < kx::share_request::LinkName.end(); ++k)
            if (m.data()[k] != 0) { std::printf("byte %u after the link name\n", k); ++bad; break; }
        return bad ? 1 : 0;
    }
    return 2;
}
