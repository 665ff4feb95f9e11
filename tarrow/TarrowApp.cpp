#include "TarrowApp.h"

#include "CallRoutes.h"
#include "EditorWindow.h"
#include "HostDeathWatch.h"
#include "HostedPlugin.h"
#include "LinkContext.h"
#include "LinkNames.h"
#include "LiveLinks.h"
#include "MLLog.h"
#include "SharePipeListenerThread.h"
#include "TarrowCodes.h"
#include "TarrowPlatform.h"
#include "TarrowVersion.h"

#include <memory>

void startLink(HostedPlugin* link) {
    if (!link->start()) HostedPlugin::dispose(link);
}

namespace {
struct CodeCall {
    TarrowApp* app;
    int code;
    void* argument;
};
}  // namespace

void TarrowApp::onMainThreadMessage(int code, void* argument) {
    CodeCall call = {this, code, argument};
    tarrow::runEndingOnFault(
        [](void* c) {
            CodeCall& call = *static_cast<CodeCall*>(c);
            call.app->serveCode(call.code, call.argument);
        },
        &call);
}

void TarrowApp::serveCode(int code, void* argument) {
    if (!argument) return;
    HostedPlugin* link = static_cast<HostedPlugin*>(argument);
    // Diagnostics and messages of a code name its link (the share request's argument is no link).
    MLLogLinkScope logLink(code == kCodeShareRequest || !live_links::contains(link) ? "" : link->linkName().c_str());
    switch (code) {
        case kCodeShareRequest: {
            const std::string name =
                kx::shareRequestLinkName(static_cast<const unsigned char*>(argument), kx::share_request::kSize);
            std::unique_ptr<HostedPlugin> joined(new HostedPlugin(name));
            if (kx::isProbeLike(name) || !joined->attach()) return;
            startLink(joined.release());
            break;
        }
        case kCodeStartFirstLink:
            tarrow_window::scheduleStart(link, *this);
            break;
        case kCodeStartLink:
            startLink(link);
            break;
        case kCodeExecuteDispatcher: {
            // The engine's thread waits for this call: it serves the
            // callbacks the plug-in makes inside it.
            const kx::ServedCall served(link->block(), kx::kRouteDispatcher);
            link->executeDispatcherCall();
            break;
        }
        case kCodeExecutePostedDispatcher:
            link->executeDispatcherCall();
            break;
        case kCodeEndLink:
            if (!live_links::contains(link)) break;  // ended by an earlier code
            editor_window::closeAll(link->context());
            link->teardown();
            HostedPlugin::dispose(link);
            break;
        case kCodeEditIdle: {
            const LinkContext::MainThreadCall mark(link->context(), vst::effEditIdle);
            link->dispatch(vst::effEditIdle);
            break;
        }
        case kCodeHostGone:
            // Links whose engine died: each is ended as its end request would end it.
            for (HostedPlugin* live : live_links::all()) {
                if (!live_links::contains(live)) continue;
                live->teardown();
                HostedPlugin::dispose(live);
            }
            break;
        case kCodeQuit:
            setBusy(false);
            stop();
            break;
        case kCodeIdle: {
            const LinkContext::MainThreadCall mark(link->context(), vst::effIdle);
            link->block().set(kx::block::IdleResult, static_cast<std::int32_t>(link->dispatch(vst::effIdle)));
            break;
        }
        default:
            // The editor codes are served by the editor layer.
            if (live_links::contains(link)) editor_window::serveCode(code, link->context());
            break;
    }
}

int tarrowMain(const std::string& commandLine, const char* versionText) {
    setTarrowVersionText(versionText);
    tarrow::endOnUnhandledFault();
    tarrow_window::create();
    // The default priority until the plug-in's effOpen applies the bundle's
    // setting; the host is not known yet (see setProcessPriority).
    tarrow::setProcessPriority(tarrow::PriorityClass::Default, 0);
    std::string probeTag;
    if (kx::parseProbeArgument(commandLine, &probeTag)) return runProbe(probeTag);
    if (kx::isProbeLike(commandLine)) {
        // A malformed probe argument names no link and no probe objects.
        tarrow_window::destroy();
        return 1;
    }

    HostedPlugin* first = new HostedPlugin(commandLine);
    if (!first->attach()) {
        // Nothing to serve: the engine's waits time out and report it.
        tarrow_window::destroy();
        return 1;
    }
    const kx::PluginBlockView block = first->block();
    if (block.flag(kx::block::RunInExistingTarrow)) {
        const auto host = static_cast<std::uint32_t>(block.get(kx::block::HostProcessId));
        SharePipeListenerThread::startServing(block.get(kx::block::TarrowGroup), host, first);
    }
    HostDeathWatch::startOnce(first->engineProcessId());
    {
        TarrowApp app;
        app.sendToMainThread(kCodeStartFirstLink, first);
        app.setBusy(true);
        app.run();
        SharePipeListenerThread::stopServing();
    }
    tarrow_window::destroy();
    return 0;
}
