// Finding a program on PATH as execvp would, and what its standard input is.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace zemvari::platform
