// The object files of named objects on POSIX: per user, mode 0600, and the
// name given is the name an opener sees, whatever characters it holds.
#include "LifetimeTest.h"
#include "MLObjectNames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kxipctest;

TEST_F(Lifetime, PosixNamesArePerUserMode0600AndKeepTheGivenName) {
    const std::string name = uniqueName("odd name/with\\chars%");
    MLSemaphore s;
    ASSERT_TRUE(s.create(name, true));
    const std::string file = mlObjectFile('s', name);
    EXPECT_EQ(file.find("/dev/shm/kx-" + std::to_string(geteuid()) + "-s-"), 0u) << file;
    EXPECT_EQ(file.find('/', 9), std::string::npos) << file;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    MLSemaphore o;
    EXPECT_TRUE(o.open(name));
    EXPECT_STREQ(o.name(), name.c_str());
}
