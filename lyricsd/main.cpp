// lyricsd's command line: "import" loads song files into a catalogue, "list"
// prints it, "serve" answers lyrics requests from it. Only option handling and
// wiring live here; each subcommand's work is in its own file.
#include "catalogue.h"
#include "import.h"
#include "server.h"

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>
#include <cstdio>
#include <exception>
#include <iostream>

namespace {

// A request normally takes milliseconds; ten seconds leaves room for a slow
// proxy and still frees a stalled connection's slot soon.
constexpr int default_timeout_ms = 10000;
// Enough for a handful of users and parallel tests; small enough that a
// flood of idle connections cannot use up the process's file descriptors.
constexpr std::size_t default_max_connections = 64;
constexpr unsigned default_port = 8080;

int run_import(const std::string &catalogue_path, const std::string &directory)
{
    lyricsd::catalogue songs(catalogue_path, lyricsd::catalogue::mode::read_write);
    std::size_t count = lyricsd::import_directory(songs, directory);
    std::printf("imported %zu songs into %s\n", count, catalogue_path.c_str());
    return 0;
}

int run_list(const std::string &catalogue_path)
{
    lyricsd::catalogue songs(catalogue_path, lyricsd::catalogue::mode::read_only);
    for (const auto &entry : songs.list())
        std::printf("%s\t%s\t%s\t%s\n", entry.key.c_str(), entry.artist.c_str(),
                    entry.album.c_str(), entry.title.c_str());
    return 0;
}

int run_serve(const std::string &catalogue_path, const std::string &bind_address, unsigned port,
              int timeout_ms, std::size_t max_connections)
{
    lyricsd::catalogue songs(catalogue_path, lyricsd::catalogue::mode::read_only);
    lyricsd::server_settings settings;
    settings.endpoint = {boost::asio::ip::make_address(bind_address),
                         static_cast<unsigned short>(port)};
    settings.connection.timeout = std::chrono::milliseconds(timeout_ms);
    settings.max_connections = max_connections;

    boost::asio::io_context io;
    lyricsd::server listener(io, songs, settings);
    auto bound = listener.local_endpoint();
    // The first line of stdout, flushed, so a script can read the chosen port.
    std::printf("listening on %s:%u\n", bound.address().to_string().c_str(), bound.port());
    std::fflush(stdout);
    listener.start();
    io.run();
    return 0;
}

} // namespace

// Everything main does; an exception from the option set-up or a command is
// left to main, which reports it.
static int run_lyricsd(int argc, char **argv)
{
    CLI::App app{"lyricsd: the local lyrics server and its SQLite catalogue"};
    app.require_subcommand(1);

    std::string catalogue_path;
    std::string directory;
    auto *import =
        app.add_subcommand("import", "load the songs of DIR's .txt files into the catalogue");
    import
        ->add_option("--catalogue", catalogue_path, "SQLite catalogue file (created when missing)")
        ->required();
    import->add_option("DIR", directory, "directory of UTF-8 song files")->required();

    auto *list = app.add_subcommand("list", "print key, artist, album and title of every song");
    list->add_option("--catalogue", catalogue_path, "SQLite catalogue file")->required();

    std::string bind_address = "127.0.0.1";
    unsigned port = default_port;
    int timeout_ms = default_timeout_ms;
    std::size_t max_connections = default_max_connections;
    auto *serve = app.add_subcommand("serve", "serve the catalogue over HTTP/0.9 and HTTP/1.x");
    serve->add_option("--catalogue", catalogue_path, "SQLite catalogue file")->required();
    serve->add_option("--port", port, "TCP port; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0u, 65535u));
    serve->add_option("--bind", bind_address, "address to listen on")->capture_default_str();
    serve
        ->add_option("--timeout-ms", timeout_ms,
                     "time allowed for a request to arrive, and for its reply to be sent")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600 * 1000));
    serve
        ->add_option("--max-connections", max_connections,
                     "connections served at once; more get 503")
        ->capture_default_str()
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000}));

    CLI11_PARSE(app, argc, argv);

    if (import->parsed())
        return run_import(catalogue_path, directory);
    if (list->parsed())
        return run_list(catalogue_path);
    return run_serve(catalogue_path, bind_address, port, timeout_ms, max_connections);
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
