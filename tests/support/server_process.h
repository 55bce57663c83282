// Runs lyricsd as a child process for the server tests: "import" to build a
// catalogue, "serve --port 0" read up to its "listening on" line. The server
// is stopped by its process id when the object goes, even after a failure.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

class server_process {
  public:
    // Starts "lyricsd serve --catalogue DB --port 0" plus extra_args and waits
    // (up to lyricsd::listening_line_deadline) for its first stdout line. Its
    // stderr goes to log_path when given (created or truncated), else to the
    // test's stderr. Throws std::runtime_error when it does not start or
    // prints something else.
    server_process(const std::string &catalogue, const std::vector<std::string> &extra_args,
                   const std::string &log_path = std::string());
    // Stops the server if it still runs (SIGTERM, then SIGKILL after 5 s).
    ~server_process();
    server_process(const server_process &) = delete;
    server_process &operator=(const server_process &) = delete;

    unsigned short port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string &first_line() const { return first_line_; }

    // Sends SIGTERM and waits for the exit; returns the wait status.
    int stop();
    // Waits up to timeout_ms for the server to end by itself (after a signal
    // the test sent); true with its wait status, false while it still runs.
    bool exited_within(int timeout_ms, int &status);

  private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    unsigned short port_ = 0;
    std::string first_line_;
};

// Runs lyricsd with args to its end; returns its exit status (-1 when it was
// killed) and, when output is given, what it printed on stdout. Its stderr
// goes to log_path when given (created or truncated), else to the test's.
int run_lyricsd(const std::vector<std::string> &args, std::string *output = nullptr,
                const std::string &log_path = std::string());

// Runs "lyricsd import --catalogue DB DIR"; returns its exit status.
int run_import(const std::string &catalogue, const std::string &directory);
