// lyricsd's command line: "import" loads song files into a catalogue, "list"
// prints it, "serve" answers lyrics requests from it. Only option handling and
// wiring live here; each subcommand's work is in its own file.
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_file.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "serve/ip_address.h"
#include "serve/listening_line.h"
#include "serve/request_log.h"
#include "serve/server.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A request normally takes milliseconds; ten seconds leaves room for a slow
// proxy and still frees a stalled connection's slot soon.
constexpr int default_timeout_ms = 10000;
// Our client and proxies send the request line at once; two seconds is far
// above a round trip and frees an idle connection's slot quickly.
constexpr int default_request_line_timeout_ms = 2000;
// Room for many users and a load balancer's bursts; the sockets this takes
// (twice the cap at most, with the 503s) fit the descriptor limit serve asks for.
constexpr std::size_t default_max_connections = 1024;
// One client address may hold an eighth of the slots: more than a benchmark's
// or a busy proxy's 64 connections, and one client's idle connections still
// leave most slots to the others.
constexpr std::size_t default_max_per_client = 128;
// Descriptors beyond the sockets: standard streams, the request log, the
// signalfd and the main thread's event loop; and per thread its catalogue
// file, its event loop (epoll, eventfd), its listening socket and one spare.
constexpr std::size_t spare_descriptors = 64;
constexpr std::size_t descriptors_per_thread = 5;
// Replies in flight at a stop normally end within milliseconds.
constexpr int default_stop_timeout_ms = 2000;
constexpr unsigned default_port = 8080;
// import's exit status when it refuses to add to the build's own catalogue.
constexpr int exit_bundled_catalogue = 5;
// import's exit status when a source could not be read whole (it is named on
// stderr). Apart from 0, main's 1 for a failure, CLI11's 100 and above for a
// command line it refused, and the shell's 128 and above for a signal.
constexpr int exit_not_read_whole = 3;

struct import_options {
    std::vector<std::string> sources;
    bool strict = false;
    bool verbose = false;
    bool replace = false;
    bool mark_bundled = false; // the build's import: the catalogue it makes is the bundled one
};

// Whether the file at path is a catalogue the build's import marked. A file
// that is missing or holds no catalogue of this format carries no mark (the
// import then makes one, or says why it cannot).
bool is_bundled_catalogue(const std::string &path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    try {
        lyricsd::catalogue songs(path, lyricsd::catalogue::mode::read_only);
        return songs.info(lyricsd::bundled_info_name).has_value();
    } catch (const std::runtime_error &) {
        return false;
    }
}

// Imports into a copy of the catalogue beside it and moves the copy over it
// at the end: a server reading the old file, or an import killed midway,
// never sees a catalogue half written. A source not read whole gives
// exit_not_read_whole, with what was read moved in, or, under --strict or
// when nothing was, the catalogue left as it was.
// A file the build marked is refused unless the import is the build's own
// kind (--strict --replace): the next build replaces it, and what was added
// to it would be lost without a word.
int run_import(const std::string &catalogue_path, const import_options &options)
{
    if (!(options.strict && options.replace) && is_bundled_catalogue(catalogue_path)) {
        std::fprintf(stderr,
                     "lyricsd: %s: the build replaces this file; import into your own and pass "
                     "it with scripts/lookup --catalogue FILE\n",
                     catalogue_path.c_str());
        return exit_bundled_catalogue;
    }
    lyricsd::import_report report(stderr, options.verbose);
    lyricsd::catalogue_replacement replacement(catalogue_path, !options.replace);
    bool stored = false;
    try {
        lyricsd::catalogue songs(replacement.path(), lyricsd::catalogue::mode::read_write);
        stored = lyricsd::import_sources(songs, options.sources, options.strict, report);
        if (stored && options.mark_bundled)
            songs.set_info(lyricsd::bundled_info_name, "yes");
    } catch (const lyricsd::source_not_read &) {
        std::fprintf(stderr, "lyricsd import: nothing stored under --strict; %s left as it was\n",
                     catalogue_path.c_str());
        return exit_not_read_whole;
    }
    if (!stored) {
        report.print_summary(stderr);
        std::fprintf(stderr, "lyricsd import: no songs stored; %s left as it was\n",
                     catalogue_path.c_str());
        return exit_not_read_whole;
    }
    replacement.commit();
    report.print_summary(stderr);
    std::printf("imported %zu songs into %s\n", report.songs(), catalogue_path.c_str());
    return report.not_read() > 0 ? exit_not_read_whole : 0;
}

int run_list(const std::string &catalogue_path)
{
    lyricsd::catalogue songs(catalogue_path, lyricsd::catalogue::mode::read_only);
    for (const auto &entry : songs.list())
        std::printf("%s\t%s\t%s\t%s\n", entry.key.c_str(), entry.artist.c_str(),
                    entry.album.c_str(), entry.title.c_str());
    return 0;
}

struct serve_options {
    std::string bind_address = "127.0.0.1";
    unsigned port = default_port;
    int timeout_ms = default_timeout_ms;
    int request_line_timeout_ms = default_request_line_timeout_ms;
    std::size_t max_connections = default_max_connections;
    std::size_t max_per_client = default_max_per_client;
    std::vector<std::string> uncapped_clients;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    int stop_timeout_ms = default_stop_timeout_ms;
    std::size_t reply_cache_kib = lyricsd::server_settings().reply_cache_bytes / 1024;
    std::string log_path; // the request log's file; empty: stderr
    bool no_log = false;
};

// Raises the soft limit on open files, within the hard limit, to what the
// connection caps can take; a limit already high enough stays. A server that
// still runs out waits for descriptors to free (see server.cpp), so a
// failure here is not fatal.
void raise_descriptor_limit(const serve_options &options)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t wanted = 2 * options.max_connections +
                    lyricsd::closing_allowance(options.max_connections) + spare_descriptors +
                    descriptors_per_thread * std::size_t{options.threads};
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit); // best effort, see above
    }
}

lyricsd::ip_address parse_address(const std::string &text, const char *option)
{
    lyricsd::ip_address address;
    if (!lyricsd::parse_ip_address(text.c_str(), address))
        throw std::runtime_error(std::string(option) + ": not an IP address: " + text);
    return address;
}

// Where the request log goes: --log FILE (appended to), stderr, or nowhere
// with --no-log (fd -1). Opened before the server so a bad path fails at once.
struct log_file {
    explicit log_file(const serve_options &options)
    {
        if (options.no_log)
            return;
        if (options.log_path.empty()) {
            fd = STDERR_FILENO;
            return;
        }
        fd = open(options.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("--log: cannot open " + options.log_path + ": " +
                                     std::strerror(errno));
        owned = true;
    }
    ~log_file()
    {
        if (owned)
            close(fd);
    }
    log_file(const log_file &) = delete;
    log_file &operator=(const log_file &) = delete;
    int fd = -1;
    bool owned = false;
};

// The server's settings from the options; throws std::runtime_error naming
// the option for an address that is none.
lyricsd::server_settings server_settings_of(const serve_options &options)
{
    lyricsd::server_settings settings;
    settings.endpoint = {parse_address(options.bind_address, "--bind"),
                         static_cast<unsigned short>(options.port)};
    settings.connection.timeout = std::chrono::milliseconds(options.timeout_ms);
    settings.connection.request_line_timeout =
        std::chrono::milliseconds(options.request_line_timeout_ms);
    settings.limits.max_connections = options.max_connections;
    settings.limits.max_per_client = options.max_per_client;
    for (const std::string &text : options.uncapped_clients)
        settings.limits.uncapped_clients.push_back(parse_address(text, "--no-client-cap-for"));
    settings.threads = options.threads;
    settings.stop_timeout = std::chrono::milliseconds(options.stop_timeout_ms);
    settings.reply_cache_bytes = options.reply_cache_kib * 1024;
    return settings;
}

int run_serve(const std::string &catalogue_path, const serve_options &options)
{
    lyricsd::server_settings settings = server_settings_of(options);
    // Before the request log's thread starts, so that no thread takes the
    // signals the server reads from its loop.
    lyricsd::block_server_signals();
    raise_descriptor_limit(options);
    log_file destination(options);
    lyricsd::request_log requests(destination.fd);
    lyricsd::use_request_log(&requests);
    lyricsd::server listener(catalogue_path, settings);
    lyricsd::ip_endpoint bound = listener.local_endpoint();
    char host[lyricsd::ip_address_text_size];
    lyricsd::format_ip_address(bound.address, true, host, sizeof host);
    // The first line of stdout, so a script can read the chosen port.
    lyricsd::print_listening_line(stdout, host, bound.port);
    listener.run();
    return 0;
}

// Declares "import" and its options, filled in at parsing; returns it.
CLI::App *add_import_command(CLI::App &app, std::string &catalogue_path, import_options &options)
{
    auto *import = app.add_subcommand(
        "import", "load the songs of files and folders (walked recursively) into the catalogue");
    import
        ->add_option("--catalogue", catalogue_path,
                     "SQLite catalogue file (created when missing, else added to)")
        ->required();
    import->add_option("SOURCE", options.sources, "song file or folder")->required();
    auto *strict = import->add_flag(
        "--strict", options.strict,
        "stop at the first file that gives no song or cannot be read whole, leaving "
        "the catalogue as it was (of folders only .txt files are read)");
    import->add_flag("--verbose", options.verbose,
                     "name every file that gives no song, with the reason");
    auto *replace =
        import->add_flag("--replace", options.replace,
                         "a catalogue of the sources' songs alone, not added to FILE's");
    import
        ->add_flag("--mark-bundled", options.mark_bundled,
                   "mark FILE as the build's bundled catalogue (the build's own import): later "
                   "imports into it without --strict --replace are refused with exit status 5")
        ->needs(strict)
        ->needs(replace);
    import->footer("Exit status: 0 every source read; 1 nothing imported (the reason on stderr); " +
                   std::to_string(exit_not_read_whole) +
                   " a source could not be read whole (named on stderr with its reason and "
                   "counts): the catalogue holds what was read, or is left as it was under "
                   "--strict or when no song was read; " +
                   std::to_string(exit_bundled_catalogue) +
                   " FILE is the build's bundled catalogue (import into your own).");
    return import;
}

// serve's options for one connection and the caps over all of them.
void add_connection_options(CLI::App &serve, serve_options &options)
{
    serve
        .add_option("--timeout-ms", options.timeout_ms,
                    "time allowed for a request to arrive, and for its reply to be sent")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    serve
        .add_option("--request-line-timeout-ms", options.request_line_timeout_ms,
                    "time allowed for the request line to arrive (at most --timeout-ms counts)")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    serve
        .add_option("--max-connections", options.max_connections,
                    "connections served at once; more get 503")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000}));
    serve
        .add_option("--max-per-client", options.max_per_client,
                    "connections of one client address not yet answered; more get 503")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000}));
    serve.add_option("--no-client-cap-for", options.uncapped_clients,
                     "client address without the per-client cap, such as a load balancer's "
                     "(repeatable)");
}

// Declares "serve" and its options, filled in at parsing; returns it.
CLI::App *add_serve_command(CLI::App &app, std::string &catalogue_path, serve_options &options)
{
    auto *serve = app.add_subcommand("serve", "serve the catalogue over HTTP/0.9 and HTTP/1.x");
    serve->add_option("--catalogue", catalogue_path, "SQLite catalogue file")->required();
    serve->add_option("--port", options.port, "TCP port; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0u, 65535u));
    serve->add_option("--bind", options.bind_address, "address to listen on")
        ->capture_default_str();
    add_connection_options(*serve, options);
    serve->add_option("--threads", options.threads, "worker threads; default: one per core")
        ->capture_default_str()
        ->check(CLI::Range(1u, 1024u));
    serve
        ->add_option("--stop-timeout-ms", options.stop_timeout_ms,
                     "after SIGINT or SIGTERM, time allowed for replies in flight")
        ->capture_default_str()
        ->check(CLI::Range(0, 3600 * 1000));
    serve
        ->add_option("--reply-cache-kib", options.reply_cache_kib,
                     "KiB of replies each worker keeps to send again without asking the "
                     "catalogue; 0 keeps none")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{0}, std::size_t{1024 * 1024}));
    auto *log_option = serve->add_option(
        "--log", options.log_path,
        "append the request log to FILE instead of stderr (written at least every 100 ms)");
    serve->add_flag("--no-log", options.no_log, "write no request log")->excludes(log_option);
    return serve;
}

} // namespace

// Everything main does; an exception from the option set-up or a command is
// left to main, which reports it.
static int run_lyricsd(int argc, char **argv)
{
    CLI::App app{"lyricsd: the local lyrics server and its SQLite catalogue"};
    app.require_subcommand(1);

    std::string catalogue_path;
    import_options import_settings;
    CLI::App *import = add_import_command(app, catalogue_path, import_settings);
    auto *list = app.add_subcommand("list", "print key, artist, album and title of every song");
    list->add_option("--catalogue", catalogue_path, "SQLite catalogue file")->required();
    serve_options options;
    add_serve_command(app, catalogue_path, options);

    CLI11_PARSE(app, argc, argv);

    if (import->parsed())
        return run_import(catalogue_path, import_settings);
    if (list->parsed())
        return run_list(catalogue_path);
    return run_serve(catalogue_path, options);
}

int main(int argc, char **argv)
{
    try {
        return run_lyricsd(argc, argv);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "lyricsd: %s\n", failure.what());
        return 1;
    }
}
