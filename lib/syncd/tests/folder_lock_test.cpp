#include "zemvari/syncd/folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_folder.h"

namespace zemvari::syncd {
namespace {

using testing::TempFolder;

// A program started elsewhere in the process holds a copy of every descriptor between its fork
// and its exec; the folder must be free as soon as its lock is released all the same.
TEST(FolderLockTest, ReleaseFreesTheFolderWhileAForkedChildStillHoldsTheDescriptor) {
    TempFolder folder;
    auto lock = FolderLock::acquire(folder.path());
    ASSERT_TRUE(lock);
    int go_on[2];
    ASSERT_EQ(::pipe(go_on), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Waits, as a child on its way to exec, with its copy of the lock's descriptor.
        ::close(go_on[1]);
        char byte;
        while (::read(go_on[0], &byte, 1) < 0) {
        }
        ::_exit(0);
    }
    ::close(go_on[0]);
    lock->release();
    auto again = FolderLock::acquire(folder.path());
    ::close(go_on[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(again) << again.error().message();
}

}  // namespace
}  // namespace zemvari::syncd
