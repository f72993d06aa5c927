/*
 * Spawns a child with its output redirected, drains the pipe if capturing, then reaps it; a failed
 * pipe or spawn is reported only by `started` staying false.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "timing.h"

extern char** environ;

namespace bench {

ProcessResult run_process(const std::vector<std::string>& argv, bool capture_output) {
    ProcessResult result;
    // These pointers borrow the strings in argv, which must outlive the spawn; the closing null
    // ends the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (capture_output && pipe(pipe_fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (capture_output) {
        // The child performs these actions in the order added, so the pipe must be duplicated onto
        // stdout before its original descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }

    const double start = now_seconds();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end open, the read loop below would never see end of file.
    if (capture_output) close(pipe_fds[1]);
    if (rc == 0) {
        result.started = true;
        if (capture_output) {
            char buf[4096];
            ssize_t got;
            // Draining comes before waitpid because a child that fills the pipe would block and
            // never exit.
            while ((got = read(pipe_fds[0], buf, sizeof buf)) > 0)
                result.output.append(buf, static_cast<size_t>(got));
        }
        int status = 0;
        // A signal can interrupt the wait, so EINTR retries.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.seconds = now_seconds() - start;
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (capture_output) close(pipe_fds[0]);
    return result;
}

bool program_on_path(const std::string& name) {
    // A name containing a slash is a path and bypasses the PATH search.
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace bench
