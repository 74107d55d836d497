// Finding a program on PATH as execvp would, what its standard input is, and that it holds no
// descriptor of this process where the kernel lacks close_range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>

#include "run_program.h"

namespace zemvari::platform {
namespace {

namespace fs = std::filesystem;

struct ScopedPath {
    explicit ScopedPath(const std::string& path) : saved(std::getenv("PATH")) {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", saved.c_str(), 1); }
    std::string saved;
};

TEST(ChildProgram, IsFoundOnPathAsExecvpWouldAndCanReadFromNull) {
    const fs::path root =
        fs::path(::testing::TempDir()) / ("child-program-" + std::to_string(::getpid()));
    for (const char* folder : {"plain", "runs", "none"}) fs::create_directories(root / folder);
    // The same name, not executable in one folder, and a program in the next.
    std::ofstream(root / "plain" / "tool") << "#!/bin/sh\necho wrong\n";
    std::ofstream(root / "runs" / "tool")
        << "#!/bin/sh\n[ \"$(/usr/bin/readlink /proc/$$/fd/0)\" = "
           "/dev/null ] && echo 'reads null'\nexit 4\n";
    fs::permissions(root / "runs" / "tool", fs::perms::owner_all);
    fs::permissions(root / "plain" / "tool", fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        std::string path;
        std::vector<std::string> argv;
        std::string outcome;
    };
    const std::string p = root.string();
    const std::vector<Case> cases = {
        {p + "/none:" + p + "/plain:" + p + "/runs", {"tool"}, "reads null\nexit 4"},
        {p + "/plain", {"tool"}, "not started: Permission denied"},
        {p + "/none", {"tool"}, "not started: No such file or directory"},
        {p + "/none", {p + "/runs/tool"}, "reads null\nexit 4"},
    };
    for (const Case& c : cases) {
        ScopedPath path(c.path);
        EXPECT_EQ(testing::run_program(c.argv), c.outcome) << c.path;
    }
    fs::remove_all(root);
}

// The architecture seccomp names for this build's system calls; 0 where this test knows none.
constexpr std::uint32_t kThisArchitecture =
#if defined(__x86_64__)
    AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    AUDIT_ARCH_AARCH64;
#else
    0;
#endif

// Makes close_range fail with ENOSYS for this process and the programs it starts, as a kernel
// before 5.9 or a sandbox's seccomp filter does; every other system call goes through.
std::string refuse_close_range() {
    std::array<sock_filter, 6> program = {{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArchitecture, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no_new_privs refused";
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return "filter refused";
    if (::syscall(__NR_close_range, ~0U, ~0U, 0) == 0 || errno != ENOSYS) return "filter ignored";
    return {};
}

// What `task` gives when run in a child of this process, so that what it changes in the process
// (a seccomp filter cannot be taken back) ends with that child.
std::string in_child_process(const std::function<std::string()>& task) {
    std::array<int, 2> result{};
    if (::pipe2(result.data(), O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        const std::string text = task();
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t wrote = ::write(result[1], text.data() + at, text.size() - at);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(result[1]);
    const std::string text = testing::read_to_end(result[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return text + " (test process did not end well)";
    }
    return text;
}

TEST(ChildProgram, HoldsNoDescriptorOfThisProcessWhereCloseRangeIsRefused) {
    if (kThisArchitecture == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
    const std::string outcome = in_child_process([] {
        if (std::string refused = refuse_close_range(); !refused.empty()) return refused;
        // Descriptors a library opened without close-on-exec, low and high.
        std::array<int, 2> pipe_ends{};
        if (::pipe(pipe_ends.data()) != 0) return std::string("no pipe");
        if (::dup2(pipe_ends[0], 700) != 700) return std::string("no descriptor 700");
        if (::open("/dev/null", O_RDONLY) < 0) return std::string("no /dev/null");
        // The shell lists its own descriptors from a child while it waits.
        return testing::run_program({"/bin/sh", "-c", "ls /proc/$$/fd; :"});
    });
    EXPECT_EQ(outcome, "0\n1\n2\nexit 0");
}

}  // namespace
}  // namespace zemvari::platform
