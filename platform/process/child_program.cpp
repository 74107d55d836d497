#include "zemvari/platform/child_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "zemvari/platform/process_start.h"

namespace zemvari::platform {
namespace {

// Where execvp would look for the program, in its order.
std::vector<std::string> places_to_try(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
    std::vector<std::string> places;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string_view folder = folders.substr(at, end - at);
        places.push_back(std::string(folder.empty() ? "." : folder) + "/" + program);
        if (end == folders.size()) break;
        at = end + 1;
    }
    return places;
}

// One of this process's own descriptors, moved out of the way of stdin, stdout and stderr (which
// the child rearranges); -1 when there is none.
int above_standard_streams(int descriptor) {
    if (descriptor < 0 || descriptor > STDERR_FILENO) return descriptor;
    const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(descriptor);
    return moved;
}

// Everything the child needs, made before the fork: between fork and exec the child of a
// threaded process may only make system calls.
struct ChildPlan {
    std::vector<std::string> places;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<rlimit> descriptor_limit;  // when the process raised its own
    int input = -1;
    int output = -1;
    int report = -1;  // the write end of the pipe that carries a failure's errno
};

[[noreturn]] void fail_in_child(int report, int error) {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The number a /proc/self/fd entry names; -1 for "." and "..".
int descriptor_named(const char* name) {
    if (*name == '\0') return -1;
    int descriptor = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return -1;
        descriptor = descriptor * 10 + (*name - '0');
    }
    return descriptor;
}

// Marks every descriptor above stderr close-on-exec one by one, where close_range cannot
// (kernels before 5.11, seccomp filters that refuse it). /proc/self/fd lists only the open ones:
// a loop up to the descriptor limit would make a system call for every possible descriptor, and
// this process raises its limit to the hard one, which may be a billion. Gives errno, or 0.
int close_at_exec_one_by_one() {
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return errno;
    alignas(dirent64) char entries[4096];  // on the stack: the child may not allocate
    for (;;) {
        const ssize_t got = ::getdents64(folder, entries, sizeof entries);
        if (got <= 0) {
            const int error = got < 0 ? errno : 0;
            ::close(folder);
            return error;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            const int descriptor = descriptor_named(entry->d_name);
            if (descriptor > STDERR_FILENO) ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
    }
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    // The user's dispositions, not this process's: what it ignores (GLib ignores SIGPIPE) would
    // stay ignored across exec, and a handler must not run here. SIGKILL and SIGSTOP cannot be
    // changed, nor the signals the C library keeps for itself.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
    if (plan.descriptor_limit && ::setrlimit(RLIMIT_NOFILE, &*plan.descriptor_limit) != 0) {
        fail_in_child(plan.report, errno);
    }
    if (plan.input >= 0 && ::dup2(plan.input, STDIN_FILENO) < 0) fail_in_child(plan.report, errno);
    if (plan.output >= 0 && ::dup2(plan.output, STDOUT_FILENO) < 0) {
        fail_in_child(plan.report, errno);
    }
    // Every other descriptor closes at exec; the report pipe stays open until then.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        if (const int error = close_at_exec_one_by_one(); error != 0) {
            fail_in_child(plan.report, error);
        }
    }
    // Nothing blocked, as a program the user starts begins; from here a signal acts on the child
    // as it would on that program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // As execvp does: go on past places where it is missing or may not be run, and tell of
    // "Permission denied" rather than "No such file or directory" when both were met.
    bool denied = false;
    for (const std::string& place : plan.places) {
        ::execve(place.c_str(), plan.argv.data(), plan.envp.data());
        const int error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                   error != ETIMEDOUT) {
            fail_in_child(plan.report, error);
        }
    }
    fail_in_child(plan.report, denied ? EACCES : ENOENT);
}

std::string system_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace

std::expected<pid_t, std::string> start_program(const std::vector<std::string>& argv,
                                                ChildStreams streams) {
    if (argv.empty()) return std::unexpected(system_text(EINVAL));
    ChildPlan plan;
    plan.places = places_to_try(argv[0]);
    std::vector<std::string> arguments = argv;
    for (std::string& argument : arguments) plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    std::vector<std::string> environment = user_environment();
    for (std::string& entry : environment) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    if (const auto at_start = soft_descriptor_limit_at_start()) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != *at_start) {
            limit.rlim_cur = std::min(*at_start, limit.rlim_max);
            plan.descriptor_limit = limit;
        }
    }

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
    const int report_read = above_standard_streams(report[0]);
    plan.report = above_standard_streams(report[1]);
    if (streams.output >= 0) {
        plan.output = ::fcntl(streams.output, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    }
    if (streams.input_from_null) {
        plan.input = above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    auto close_own = [&] {
        for (const int descriptor : {plan.report, plan.input, plan.output}) {
            if (descriptor >= 0) ::close(descriptor);
        }
    };
    if (report_read < 0 || plan.report < 0 || (streams.output >= 0 && plan.output < 0) ||
        (streams.input_from_null && plan.input < 0)) {
        const int error = errno;
        close_own();
        if (report_read >= 0) ::close(report_read);
        return std::unexpected(system_text(error));
    }

    // No signal is handled in the child before its handlers are reset.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) run_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close_own();
    if (child < 0) {
        ::close(report_read);
        return std::unexpected(system_text(fork_error));
    }

    // The report pipe closes at exec: nothing read means the program runs.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report_read);
    if (got != static_cast<ssize_t>(sizeof error)) return child;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(system_text(error));
}

}  // namespace zemvari::platform
