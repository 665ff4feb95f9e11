// MLPipe on Windows: the name of a pipe that another program made first (for
// instance another user's, before this one) is never served alongside it.
#include "PipeTest.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

using namespace kxpipetest;

TEST(PipeWin32, APipeOfTheNameMadeFirstElsewhereKeepsTheName) {
    const std::string name = uniquePipeName("w");
    const std::string path = "\\\\.\\pipe\\" + name;
    // Made as another program would: no owner mutex, any number of instances.
    HANDLE squatter = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 1024, 1024, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    MLPipe server;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(server.createPipeToReadFrom(name));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // silently, as for any server of the name
    CloseHandle(squatter);
    EXPECT_TRUE(server.createPipeToReadFrom(name)) << "the name is free again";
}
