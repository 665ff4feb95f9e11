// kxhost: the test host on the command line.
//
//   kxhost [host options] info PLUGIN
//   kxhost [host options] render PLUGIN OUT.wav|OUT.raw [render options]
//   kxhost [host options] get-chunk PLUGIN FILE [--preset]
//   kxhost [host options] set-chunk PLUGIN FILE [--preset]
//   kxhost [host options] dispatch PLUGIN OPCODE [INDEX [VALUE [OPT]]]
//   kxhost [host options] hold PLUGIN SECONDS [COUNT]
//                                    (opens and resumes it, COUNT instances in all, then waits)
//   kxhost [host options] edit PLUGIN [--seconds S] [--shot FILE] [--param INDEX=VALUE]
//       shows the plug-in's editor in a window of its own for S seconds (default
//       10, or until the window is closed), calling effEditIdle 30 times a second
//       and following the plug-in's size requests; --shot saves the window's
//       pixels (the editor drawn inside included; on Windows what the screen
//       shows of the window, nothing under Wine's null display driver) as a PPM
//       file at the end;
//       --param sets a parameter once the editor is open (repeatable);
//       prints every audioMasterAutomate ("automate: INDEX VALUE") and, at the
//       end, every parameter's value ("parameter INDEX: VALUE")
//   kxhost [host options] threads PLUGIN
//       drives kx_thread_probe (testing/plugins/KxThreadProbe.cpp) through its
//       phases, the audio on a thread of the host's own:
//         load      the entry point
//         open      effOpen, effSetSampleRate, effSetBlockSize
//         program   effSetProgram(1)
//         param     setParameter(0, 0.75)
//         resume    effMainsChanged(1), effStartProcess
//         audio     on the audio thread: setParameter(2, 0.6), then blocks of
//                   256 frames through processReplacing at the pace of real
//                   time, at least 12, until 4 audioMasterProcessEvents and
//                   4 audioMasterAutomate(3) have come (at most 1000), and 4 more
//         editor    (with an editor) effEditGetRect, effEditOpen in a window
//                   of its own, then 300 ms of the host's GUI loop (events,
//                   effEditIdle every 20 ms, size requests followed)
//         own       setParameter(1, 1), then the GUI loop until
//                   audioMasterUpdateDisplay and audioMasterAutomate(4) have
//                   come (at most 5 s), and 300 ms more
//         close     effEditClose, effStopProcess, effMainsChanged(0), effClose
//       and prints each callback with the phase it came in:
//         callback PHASE OPCODE INDEX THREAD in|out CALL served|refused ANSWER TEXT
//       (THREAD gui, audio or other; in/out: inside a call of the host into
//       the plug-in or not; CALL the innermost such call, "-" outside; TEXT
//       the record's text, see CallbackRecord, to the end of the line), then
//       "delay N" (initialDelay after the resume), "editor yes|no", one line
//       "call NAME COUNT LONGEST_MS" per kind of call, and "done"
//
// host options: --product S --vendor S --vendor-version N --rate HZ --block N
//               --process-level N --can-do NAME=ANSWER --no-time-info
//               --answer OPCODE=ANSWER (a fixed answer to a callback)
//               --gui-affine (callbacks served only on the GUI thread or
//               inside a call into the plug-in, see HostConfig::guiAffine)
//               --any-thread OPCODE (with --gui-affine: served from any thread)
// render options: --in FILE | --signal silence|impulse|saw|sine|noise
//                 --frames N | --seconds S   --double | --accumulate
//                 --note KEY,VELOCITY,START,LENGTH (frames; repeatable)
//                 --param INDEX=VALUE (repeatable)  --program N
//                 --midi-out FILE (one line per event: frame status data1 data2)
//                 --raw-channels N (for a raw --in file)
//                 --lengths N,N,... (the frames of each call in turn, as a
//                 cycle; each at most the block size)
#include "AudioFile.h"
#include "HostWindow.h"
#include "Render.h"
#include "TestHost.h"

#include <chrono>
#include <cinttypes>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: kxhost [host options] info|render|get-chunk|set-chunk|dispatch|hold|edit|threads PLUGIN ...\n"
                 "see the comment at the top of testing/host/kxhost.cpp\n");
    return 2;
}

std::string fourCCText(int32 id) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((id >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

void printInfo(TestHost& host) {
    const PluginInfo i = host.info();
    std::printf("effect name:    %s\n", i.effectName.c_str());
    std::printf("vendor:         %s\n", i.vendorString.c_str());
    std::printf("product:        %s\n", i.productString.c_str());
    std::printf("vendor version: %d\n", i.vendorVersion);
    std::printf("unique id:      %s (%d)\n", fourCCText(i.uniqueID).c_str(), i.uniqueID);
    std::printf("version:        %d\n", i.version);
    std::printf("vst version:    %d\n", i.vstVersion);
    std::printf("category:       %d\n", i.category);
    std::printf("flags:          0x%x%s%s%s%s%s\n", static_cast<unsigned>(i.flags),
                i.flags & vst::effFlagsHasEditor ? " editor" : "",
                i.flags & vst::effFlagsCanReplacing ? " replacing" : "",
                i.flags & vst::effFlagsCanDoubleReplacing ? " double" : "",
                i.flags & vst::effFlagsProgramChunks ? " chunks" : "",
                i.flags & vst::effFlagsIsSynth ? " synth" : "");
    std::printf("inputs:         %d\n", i.numInputs);
    std::printf("outputs:        %d\n", i.numOutputs);
    std::printf("latency:        %d\n", i.initialDelay);
    std::printf("parameters:     %d\n", i.numParams);
    for (size_t p = 0; p < i.parameters.size(); ++p)
        std::printf("  %2zu %-10s %8s %-4s (%.4f)\n", p, i.parameters[p].name.c_str(),
                    i.parameters[p].display.c_str(), i.parameters[p].label.c_str(),
                    static_cast<double>(i.parameters[p].value));
    std::printf("programs:       %d\n", i.numPrograms);
    for (size_t p = 0; p < i.programNames.size(); ++p)
        std::printf("  %2zu %s\n", p, i.programNames[p].c_str());
}

bool readFile(const std::string& path, std::vector<unsigned char>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out->insert(out->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// The edit command: a real top-level window with the plug-in's editor inside.
int runEditor(TestHost& host, const std::vector<std::string>& options) {
    double seconds = 10;
    std::string shot;
    std::vector<std::pair<int32, float>> params;
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string& o = options[i];
        if (i + 1 >= options.size()) return usage();
        const std::string v = options[++i];
        if (o == "--seconds") seconds = std::atof(v.c_str());
        else if (o == "--shot") shot = v;
        else if (o == "--param") {
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return usage();
            params.emplace_back(std::atoi(v.c_str()), static_cast<float>(std::atof(v.c_str() + eq + 1)));
        } else return usage();
    }
    if (!(host.effect()->flags & vst::effFlagsHasEditor)) {
        std::fprintf(stderr, "kxhost: the plug-in has no editor\n");
        return 1;
    }
    vst::ERect* rect = nullptr;
    host.dispatch(vst::effEditGetRect, 0, 0, &rect);
    int width = rect ? rect->right - rect->left : 0, height = rect ? rect->bottom - rect->top : 0;
    if (width <= 0 || height <= 0) width = 400, height = 300;
    HostWindow window;
    if (!window.create(width, height, host.info().effectName.c_str())) {
        std::fprintf(stderr, "kxhost: no window (is there a display?)\n");
        return 1;
    }
    host.resume();
    const long long startUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    const auto start = std::chrono::steady_clock::now();
    const VstIntPtr opened = host.dispatch(vst::effEditOpen, 0, 0, window.parentPointer());
    const double openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The wall-clock time of the call (microseconds), to compare with what a
    // plug-in records, in this process or in another one.
    std::printf("effEditOpen: %" PRIdPTR " after %.1f ms (called at %lld us)\n", opened, openMs, startUs);
    // Some plug-ins know their size only once the editor is open.
    rect = nullptr;
    host.dispatch(vst::effEditGetRect, 0, 0, &rect);
    if (rect && rect->right - rect->left > 0 && rect->bottom - rect->top > 0 &&
        (rect->right - rect->left != width || rect->bottom - rect->top != height)) {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        window.resize(width, height);
    }
    for (const auto& p : params) host.setParameter(p.first, p.second);
    std::fflush(stdout);
    const auto end = start + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end && window.pump()) {
        host.dispatch(vst::effEditIdle);
        for (const CallbackRecord& c : host.callbacks()) {
            if (c.opcode == vst::audioMasterAutomate) std::printf("automate: %d %g\n", c.index, c.opt);
            if (c.opcode != vst::audioMasterSizeWindow) continue;
            std::printf("size request: %d x %d\n", c.index, static_cast<int>(c.value));
            window.resize(c.index, static_cast<int>(c.value));
        }
        host.clearCallbacks();
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    window.pump();
    int status = 0;
    if (!shot.empty()) {
        Image image;
        if (HostWindow::canCapture() && HostWindow::capture(window.handle(), &image) && image.savePpm(shot)) {
            std::printf("shot: %s (%d x %d)\n", shot.c_str(), image.width, image.height);
        } else {
            std::fprintf(stderr, "kxhost: no screenshot of the window here\n");
            status = 1;
        }
    }
    for (int32 i = 0; i < host.effect()->numParams; ++i) std::printf("parameter %d: %g\n", i, host.getParameter(i));
    host.dispatch(vst::effEditClose);
    window.destroy();
    host.suspend();
    return status;
}

// The threads command (see the top of this file). Returns the exit status.
int runThreadProbe(TestHost& host) {
    const int kAudioTimeoutMs = 120000;
    const int kAwaitMs = 5000;
    const int kTrailMs = 300;
    const int32 kFrames = 256;
    const int kProbeCallingBlocks = 4;  // the plug-in calls in its first 4 blocks
    std::string phase = "load";
    std::size_t followed = 0;  // size requests of the phase already followed
    auto endPhase = [&](const char* next) {
        for (const CallbackRecord& c : host.callbacks())
            std::printf("callback %s %d %d %s %s %s %s %" PRIdPTR " %s\n", phase.c_str(), c.opcode, c.index,
                        hostThreadName(c.threadKind), c.inCall ? "in" : "out", c.call.c_str(),
                        c.refused ? "refused" : "served", c.answer, c.text.c_str());
        std::fflush(stdout);
        host.clearCallbacks();
        followed = 0;
        phase = next;
    };
    endPhase("open");
    host.open();
    endPhase("program");
    host.dispatch(vst::effSetProgram, 0, 1);
    endPhase("param");
    host.setParameter(0, 0.75f);
    endPhase("resume");
    host.resume();
    const int32 delay = host.effect()->initialDelay;
    endPhase("audio");
    std::vector<float> buffers[4];
    for (std::vector<float>& b : buffers) b.assign(static_cast<size_t>(kFrames), 0.25f);
    void* inputs[2] = {buffers[0].data(), buffers[1].data()};
    void* outputs[2] = {buffers[2].data(), buffers[3].data()};
    // Blocks at the pace of real time, at least 12, until what the plug-in
    // sends out from its first blocks (MIDI and automation) has come (a
    // bridge in a performance mode hands it over later), at most 1000.
    auto sentOut = [&] {
        int midi = 0, automation = 0;
        for (const CallbackRecord& c : host.callbacks()) {
            midi += c.opcode == vst::audioMasterProcessEvents;
            automation += c.opcode == vst::audioMasterAutomate && c.index == 3;
        }
        return midi >= kProbeCallingBlocks && automation >= kProbeCallingBlocks;
    };
    const bool audioEnded = host.runOnAudioThread(
        [&] {
            host.setParameter(2, 0.6f);
            const auto blockTime = std::chrono::microseconds(static_cast<long long>(kFrames * 1e6 / host.config().sampleRate));
            int more = -1;
            for (int block = 0; block < 1000 && more != 0; ++block) {
                host.process(ProcessCall::Replacing, inputs, outputs, kFrames);
                std::this_thread::sleep_for(blockTime);
                if (more > 0) --more;
                if (more < 0 && block >= 11 && sentOut()) more = 4;
            }
        },
        kAudioTimeoutMs);
    if (!audioEnded) {
        std::printf("kxhost: the audio thread is stuck\n");
        std::fflush(stdout);
        std::_Exit(3);
    }

    const bool hasEditor = (host.effect()->flags & vst::effFlagsHasEditor) != 0;
    HostWindow window;
    auto guiLoop = [&](const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            window.pump();
            host.dispatch(vst::effEditIdle);
            const std::vector<CallbackRecord> calls = host.callbacks();
            for (; followed < calls.size(); ++followed)
                if (calls[followed].opcode == vst::audioMasterSizeWindow && !calls[followed].refused)
                    window.resize(calls[followed].index, static_cast<int>(calls[followed].value));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto never = [] { return false; };
    if (hasEditor) {
        endPhase("editor");
        vst::ERect* rect = nullptr;
        host.dispatch(vst::effEditGetRect, 0, 0, &rect);
        int width = rect ? rect->right - rect->left : 0, height = rect ? rect->bottom - rect->top : 0;
        if (width <= 0 || height <= 0) width = 400, height = 300;
        if (!window.create(width, height, "kxhost threads")) {
            std::printf("kxhost: no window (is there a display?)\n");
            return 1;
        }
        host.dispatch(vst::effEditOpen, 0, 0, window.parentPointer());
        guiLoop(never, kTrailMs);

        endPhase("own");
        host.setParameter(1, 1.0f);
        guiLoop(
            [&] {
                bool display = false, automate = false;
                for (const CallbackRecord& c : host.callbacks()) {
                    display = display || c.opcode == vst::audioMasterUpdateDisplay;
                    automate = automate || (c.opcode == vst::audioMasterAutomate && c.index == 4);
                }
                return display && automate;
            },
            kAwaitMs);
        guiLoop(never, kTrailMs);
    }
    endPhase("close");
    if (hasEditor) host.dispatch(vst::effEditClose);
    window.destroy();
    host.close();
    endPhase("");
    std::printf("delay %d\n", delay);
    std::printf("editor %s\n", hasEditor ? "yes" : "no");
    for (const CallTime& t : host.callTimes()) std::printf("call %s %d %.1f\n", t.call.c_str(), t.count, t.longestMs);
    std::printf("done\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HostConfig config;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t a = 0;
    auto next = [&](const char* what) -> std::string {
        if (a + 1 >= args.size()) {
            std::fprintf(stderr, "kxhost: %s needs a value\n", what);
            std::exit(2);
        }
        return args[++a];
    };
    for (; a < args.size() && args[a].rfind("--", 0) == 0; ++a) {
        const std::string& o = args[a];
        if (o == "--product") config.productString = next("--product");
        else if (o == "--vendor") config.vendorString = next("--vendor");
        else if (o == "--vendor-version") config.vendorVersion = std::atoi(next("--vendor-version").c_str());
        else if (o == "--rate") config.sampleRate = std::atof(next("--rate").c_str());
        else if (o == "--block") config.blockSize = std::atoi(next("--block").c_str());
        else if (o == "--process-level") config.processLevel = std::atoi(next("--process-level").c_str());
        else if (o == "--no-time-info") config.provideTimeInfo = false;
        else if (o == "--gui-affine") config.guiAffine = true;
        else if (o == "--any-thread") config.anyThreadOpcodes.insert(std::atoi(next("--any-thread").c_str()));
        else if (o == "--answer") {
            const std::string v = next("--answer");
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return usage();
            config.answers[std::atoi(v.c_str())] = static_cast<VstIntPtr>(std::atoll(v.c_str() + eq + 1));
        }
        else if (o == "--can-do") {
            const std::string v = next("--can-do");
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return usage();
            config.canDo[v.substr(0, eq)] = std::atoi(v.c_str() + eq + 1);
        } else return usage();
    }
    if (args.size() < a + 2) return usage();
    const std::string command = args[a], pluginPath = args[a + 1];
    std::vector<std::string> rest(args.begin() + static_cast<long>(a) + 2, args.end());

    TestHost host(config);
    std::string error;
    if (!host.load(pluginPath, &error)) {
        std::fprintf(stderr, "kxhost: %s\n", error.c_str());
        return 1;
    }
    if (command == "threads") return runThreadProbe(host);
    host.open();

    if (command == "info") {
        printInfo(host);
        return 0;
    }
    if (command == "edit") return runEditor(host, rest);
    if (command == "hold") {
        if (rest.empty()) return usage();
        host.resume();
        std::vector<std::unique_ptr<TestHost>> more;
        for (int i = 1; rest.size() > 1 && i < std::atoi(rest[1].c_str()); ++i) {
            more.emplace_back(new TestHost(config));
            if (!more.back()->load(pluginPath, &error)) {
                std::fprintf(stderr, "kxhost: %s\n", error.c_str());
                return 1;
            }
            more.back()->open();
            more.back()->resume();
        }
        std::printf("holding\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(rest[0].c_str())));
        return 0;
    }
    if (command == "dispatch") {
        if (rest.empty()) return usage();
        const int32 opcode = std::atoi(rest[0].c_str());
        const int32 index = rest.size() > 1 ? std::atoi(rest[1].c_str()) : 0;
        const VstIntPtr value = rest.size() > 2 ? static_cast<VstIntPtr>(std::strtoll(rest[2].c_str(), nullptr, 0)) : 0;
        const float opt = rest.size() > 3 ? static_cast<float>(std::atof(rest[3].c_str())) : 0.0f;
        char text[1024] = {};
        const VstIntPtr result = host.dispatch(opcode, index, value, text, opt);
        std::printf("result: %" PRIdPTR "\n", result);
        if (text[0]) std::printf("text: %s\n", text);
        return 0;
    }
    if (command == "get-chunk" || command == "set-chunk") {
        if (rest.empty()) return usage();
        const bool preset = rest.size() > 1 && rest[1] == "--preset";
        if (command == "get-chunk") {
            const std::vector<unsigned char> chunk = host.getChunk(preset);
            if (!writeFile(rest[0], chunk)) {
                std::fprintf(stderr, "kxhost: cannot write %s\n", rest[0].c_str());
                return 1;
            }
            std::printf("chunk: %zu bytes\n", chunk.size());
            return 0;
        }
        std::vector<unsigned char> chunk;
        if (!readFile(rest[0], &chunk)) {
            std::fprintf(stderr, "kxhost: cannot read %s\n", rest[0].c_str());
            return 1;
        }
        std::printf("result: %" PRIdPTR "\n", host.setChunk(chunk, preset));
        return 0;
    }
    if (command != "render" || rest.empty()) return usage();

    const std::string outPath = rest[0];
    RenderOptions options;
    options.blockSize = config.blockSize;
    std::string inPath, signal, midiOutPath;
    int64_t frames = static_cast<int64_t>(config.sampleRate);
    int rawChannels = 2;
    for (size_t i = 1; i < rest.size(); ++i) {
        const std::string& o = rest[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= rest.size()) {
                std::fprintf(stderr, "kxhost: %s needs a value\n", o.c_str());
                std::exit(2);
            }
            return rest[++i];
        };
        if (o == "--in") inPath = value();
        else if (o == "--signal") signal = value();
        else if (o == "--frames") frames = std::atoll(value().c_str());
        else if (o == "--seconds") frames = static_cast<int64_t>(std::atof(value().c_str()) * config.sampleRate);
        else if (o == "--double") options.call = ProcessCall::DoubleReplacing;
        else if (o == "--accumulate") options.call = ProcessCall::Accumulating;
        else if (o == "--midi-out") midiOutPath = value();
        else if (o == "--raw-channels") rawChannels = std::atoi(value().c_str());
        else if (o == "--lengths") {
            const std::string v = value();
            for (size_t at = 0; at < v.size();) {
                const size_t comma = v.find(',', at);
                const std::string part = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                if (std::atoi(part.c_str()) <= 0) return usage();
                options.blockLengths.push_back(std::atoi(part.c_str()));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
        else if (o == "--program") host.dispatch(vst::effSetProgram, 0, std::atoi(value().c_str()));
        else if (o == "--param") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return usage();
            host.setParameter(std::atoi(v.c_str()), static_cast<float>(std::atof(v.c_str() + eq + 1)));
        } else if (o == "--note") {
            Note n;
            long long key, velocity, start, length;
            if (std::sscanf(value().c_str(), "%lld,%lld,%lld,%lld", &key, &velocity, &start, &length) != 4)
                return usage();
            n.key = static_cast<int>(key);
            n.velocity = static_cast<int>(velocity);
            n.start = start;
            n.length = length;
            options.notes.push_back(n);
        } else return usage();
    }

    Audio input;
    if (!inPath.empty()) {
        if (!readAudioFile(inPath, &input, rawChannels, config.sampleRate, &error)) {
            std::fprintf(stderr, "kxhost: %s\n", error.c_str());
            return 1;
        }
    } else if (!makeSignal(signal.empty() ? "silence" : signal, host.effect()->numInputs, frames,
                           config.sampleRate, &input)) {
        std::fprintf(stderr, "kxhost: unknown signal %s\n", signal.c_str());
        return 2;
    }
    if (input.channels.empty()) input.channels.assign(1, std::vector<double>(static_cast<size_t>(frames)));

    printInfo(host);
    host.resume();
    const Audio output = render(host, input, options);
    host.suspend();

    double peak = 0;
    for (const auto& ch : output.channels)
        for (double v : ch) peak = std::max(peak, v < 0 ? -v : v);
    if (!writeAudioFile(outPath, output, &error)) {
        std::fprintf(stderr, "kxhost: %s\n", error.c_str());
        return 1;
    }
    std::printf("rendered %" PRId64 " frames, %zu channels, peak %.6f -> %s\n", output.frames(),
                output.channels.size(), peak, outPath.c_str());
    if (!midiOutPath.empty()) {
        std::FILE* f = std::fopen(midiOutPath.c_str(), "w");
        if (!f) return 1;
        for (const MidiEventRecord& m : host.midiOut())
            std::fprintf(f, "%" PRId64 " %d %d %d\n", m.frame, m.data[0], m.data[1], m.data[2]);
        std::fclose(f);
    }
    return 0;
}
