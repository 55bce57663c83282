// Runs lyricsd as a child process for the server tests: "import" to build a
// catalogue, "serve --port 0" read up to its "listening on" line. The server
// is stopped by its process id when the object goes, even after a failure.
#include "server_process.h"

#include "serve/listening_line.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts lyricsd as a child with its stdout on a pipe, either to run one command to its end or to
// keep a server alive behind an object. Both paths go through the same spawn helper, and the
// parent closes its copy of the pipe's write end so that the child's exit shows as end of file.
// The server object owns the process id and the pipe's read end; -1 in either means there is
// nothing left to stop or close.
extern char **environ;

namespace {

// How long a server gets to exit after SIGTERM before it is killed.
constexpr int stop_timeout_ms = 5000;

pid_t spawn(const std::vector<std::string> &args, int stdout_fd, const std::string &log_path = {})
{
    // The pointers lead into the strings of args, which outlive the spawn call; posix_spawn wants
    // them non-const and ended by a null pointer.
    std::vector<char *> argv;
    for (const auto &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps its stdout while both original
    // pipe ends, opened with O_CLOEXEC, close at exec.
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (!log_path.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (error != 0)
        throw std::runtime_error(std::string("cannot start lyricsd: ") + std::strerror(error));
    return pid;
}

// Waits up to timeout_ms for pid to exit; returns true with its status.
bool wait_for_exit(pid_t pid, int timeout_ms, int &status)
{
    // Polls every 10 ms, the first time at once: a timeout of 25 checks after about 0, 10 and 20
    // ms, and a timeout of 0 checks once.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return done == pid;
        usleep(10 * 1000);
    }
    return false;
}

} // namespace

int run_lyricsd(const std::vector<std::string> &args, std::string *output,
                const std::string &log_path)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> command = {LYRICSD_PATH};
    command.insert(command.end(), args.begin(), args.end());
    pid_t pid;
    try {
        pid = spawn(command, pipe_fds[1], log_path);
    } catch (...) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    // While the parent held this end, the read below would never see end of file.
    close(pipe_fds[1]);
    // The commands run here print a few lines and end; read until they close stdout.
    std::string printed;
    char buffer[4096];
    ssize_t n;
    // Emptying the pipe before waitpid matters: a child blocked on a full pipe would never exit.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            printed.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    if (output)
        *output = printed;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int run_import(const std::string &catalogue, const std::string &directory)
{
    return run_lyricsd({"import", "--catalogue", catalogue, directory});
}

server_process::server_process(const std::string &catalogue,
                               const std::vector<std::string> &extra_args,
                               const std::string &log_path)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {LYRICSD_PATH, "serve",  "--catalogue",
                                     catalogue,    "--port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    try {
        pid_ = spawn(args, pipe_fds[1], log_path);
    } catch (...) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        throw;
    }
    close(pipe_fds[1]);
    stdout_fd_ = pipe_fds[0];

    auto deadline = std::chrono::steady_clock::now() + lyricsd::listening_line_deadline;
    while (first_line_.find('\n') == std::string::npos) {
        // Recomputed for each byte, so the deadline bounds the whole line and not each wait.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd waiting{stdout_fd_, POLLIN, 0};
        char c;
        // One byte per read, so nothing after the line feed is taken from the pipe.
        if (left <= 0 || poll(&waiting, 1, left) <= 0 || read(stdout_fd_, &c, 1) != 1) {
            // The destructor does not run when a constructor throws, so the child must be stopped
            // and the pipe closed here.
            stop();
            throw std::runtime_error("lyricsd printed no listening line: \"" + first_line_ + "\"");
        }
        first_line_ += c;
    }
    first_line_.pop_back();
    std::string host;
    if (!lyricsd::parse_listening_line(first_line_, host, port_) || host != "127.0.0.1") {
        stop();
        throw std::runtime_error("unexpected first line: " + first_line_);
    }
}

int server_process::stop()
{
    int status = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!wait_for_exit(pid_, stop_timeout_ms, status)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (stdout_fd_ >= 0)
        close(stdout_fd_);
    // With both members at -1, a second call, such as the destructor's after an explicit stop,
    // does nothing and returns -1.
    stdout_fd_ = -1;
    return status;
}

bool server_process::exited_within(int timeout_ms, int &status)
{
    if (pid_ <= 0 || !wait_for_exit(pid_, timeout_ms, status))
        return false;
    pid_ = -1; // reaped: stop must not signal the number again
    return true;
}

server_process::~server_process()
{
    stop();
}
