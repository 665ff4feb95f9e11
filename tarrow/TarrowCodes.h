// The codes the tarrow's worker threads queue for its main thread; each comes
// with a HostedPlugin (or a share request) as its argument.
#pragma once

enum TarrowCode : int {
    kCodeShareRequest = 0x8044,     // new link from a share request
    kCodeStartFirstLink = 0x8045,   // hand the first link to the hidden window
    kCodeExecuteDispatcher = 0x8046,
    kCodeEndLink = 0x8047,
    kCodeEditIdle = 0x8048,
    kCodeIdle = 0x8049,
    kCodeOpenEditor = 0x804A,
    kCodeCloseEditor = 0x804B,
    kCodeResizeEditor = 0x804C,     // the plug-in asked for an editor size
    // Where the hidden window's WM_APP would start the first link: the
    // systems without that window post this code instead.
    kCodeStartLink = 0x8050,
    // The process ends: the loop is stopped on its own thread (argument: the app).
    kCodeQuit = 0x8051,
    // The host process is gone: every live link ends (argument: the watch).
    kCodeHostGone = 0x8052,
    // A dispatcher call that the engine does not wait for (the reply went
    // first): callbacks the plug-in makes in it go to the host-callback thread.
    kCodeExecutePostedDispatcher = 0x8053,
};

// The private dispatcher opcode of the engine's end request.
constexpr int kEndRequestOpcode = 453;
