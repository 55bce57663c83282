// Routing and search from request to reply, over a small catalogue: the
// client's query forms in Windows-1252, matching through them, keys, errors,
// and the framing for each HTTP version.
#include "catalogue/catalogue.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "serve/pages.h"
#include "serve/responder.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace lyricsd;

namespace {

// Calls respond() directly, with no socket, on a catalogue imported from four song files, and
// compares the status and body of the reply. The suite builds the catalogue once and the tests
// share it through static pointers, so they must only read it. Keys are looked up in the catalogue
// rather than written into the tests, and the pages they are checked against come from the
// renderers. The header block is left out of these replies and is tested on its own through
// frame_reply, which needs no catalogue.
class Responder : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new temp_dir;
        // The song files are UTF-8, while the queries below carry Windows-1252 bytes, so a match
        // on an accented title shows that the query was converted first.
        dir_->write("songs/1.txt",
                    "Artist: Mira Castell\nAlbum: Rue des Étoiles\nTitle: Café Noir\n\nUn café\n");
        dir_->write("songs/2.txt",
                    "Artist: Mira Castell\nAlbum: Rue des Étoiles\nTitle: Él\n\nÉl camina\n");
        dir_->write(
            "songs/3.txt",
            "Artist: The Lamplighters\nAlbum: Harbour Lights\nTitle: Rock & Roll Tide\n\nla\n");
        dir_->write("songs/4.txt",
                    "Artist: Binary Orchard\nAlbum: C++ Dreams\nTitle: One + One\n\nbits\n");
        std::string db = (dir_->path() / "c.sqlite").string();
        {
            // The inner block destroys the writer and its report before the same database is
            // opened read-only below.
            catalogue writer(db, catalogue::mode::read_write);
            import_report report(nullptr);
            import_sources(writer, {(dir_->path() / "songs").string()}, true, report);
        }
        songs_ = new catalogue(db, catalogue::mode::read_only);
    }
    static void TearDownTestSuite()
    {
        // Released in the reverse order of set-up, since the catalogue's file lies inside the
        // directory.
        delete songs_;
        delete dir_;
    }

    static reply get(const std::string &target, const std::string &method = "GET")
    {
        return respond({method, target, http_version::v1_0}, *songs_);
    }
    static std::string key_of(const std::string &title)
    {
        // A title that is not in the catalogue gives a text that is no key, so the lookup in
        // SongPageByKey fails its assertion instead of testing some other song.
        for (const auto &entry : songs_->list())
            if (entry.title == title)
                return entry.key;
        return "(no such title)";
    }
    // The titles linked on a results page, in order, found by their keys.
    static std::string linked_titles(const std::string &page)
    {
        std::string titles;
        // The order comes from list(), not from positions in the page. The search text includes
        // the closing quote and bracket, so a key cannot match as the beginning of a longer one.
        for (const auto &entry : songs_->list())
            if (page.find("<A HREF=\"/query/get?s=" + entry.key + "\">") != std::string::npos)
                titles += (titles.empty() ? "" : "|") + entry.title;
        return titles;
    }

    static temp_dir *dir_;
    static catalogue *songs_;
};

temp_dir *Responder::dir_ = nullptr;
catalogue *Responder::songs_ = nullptr;

TEST_F(Responder, SearchThroughTheClientsEncoding)
{
    struct row {
        const char *query;
        const char *titles; // linked, in catalogue order (artist, album, title)
    };
    // %C9 and %E9 are É and é in Windows-1252. Case, accents and outer spaces don't count: "el"
    // finds "Él", and "++Mira+Castell+" finds both of her songs. "and" matches "&", and an empty
    // field matches everything. With exact=on the whole field must match, so "noir" finds nothing;
    // with exact=off, or no exact at all, a part is enough.
    const row rows[] = {
        {"exact=on&artist=Mira+Castell&album=Rue+des+%C9toiles&song=Caf%E9+Noir", "Café Noir"},
        {"exact=on&artist=mira+castell&album=&song=CAF%C9+NOIR", "Café Noir"},
        {"exact=on&artist=&album=&song=%C9L", "Él"},
        {"exact=on&artist=&album=&song=%E9l", "Él"},
        {"exact=on&artist=&album=&song=el", "Él"},
        {"exact=on&artist=&album=&song=Rock+and+Roll+Tide", "Rock & Roll Tide"},
        {"exact=on&artist=++Mira+Castell+&album=&song=", "Café Noir|Él"},
        {"exact=on&artist=&album=&song=", "One + One|Café Noir|Él|Rock & Roll Tide"},
        {"exact=on&artist=&album=&song=Rock+%26+Roll+Tide", "Rock & Roll Tide"},
        {"exact=on&artist=&album=C%2B%2B+Dreams&song=One+%2B+One", "One + One"},
        {"exact=on&artist=&album=&song=noir", ""},
        {"exact=off&artist=&album=&song=noir", "Café Noir"},
        {"artist=castell&song=noir", "Café Noir"},
        {"exact=on&artist=Hollis+Wren&album=&song=", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.query);
        reply answer = get(std::string("http://localhost/query/normal?") + r.query);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(linked_titles(answer.body), r.titles);
        // An empty titles column means that the page must say "No songs found", and any other row
        // that it must not.
        bool none = std::string(r.titles).empty();
        EXPECT_EQ(answer.body.find("No songs found") != std::string::npos, none) << answer.body;
    }
}

TEST_F(Responder, SongPageByKey)
{
    std::string key = key_of("Café Noir");
    auto expected = songs_->find(key);
    // Stops here when the key is unknown, because the optional is dereferenced in the loop.
    ASSERT_TRUE(expected);
    // A bare path, an absolute URL with a doubled slash and a plain absolute URL must all reach
    // the same page.
    for (std::string target : {"/query/get?s=" + key, "http://localhost//query/get?s=" + key,
                               "http://localhost/query/get?s=" + key}) {
        SCOPED_TRACE(target);
        reply answer = get(target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(show_bytes(answer.body), show_bytes(render_song_page(*expected)));
    }
}

TEST_F(Responder, Errors)
{
    struct row {
        const char *method;
        std::string target;
        int status;
    };
    // A missing, empty, unknown or overlong key is 404, as is an unknown path;
    // "/query/get/../normal" shows that dots are not resolved to a route. A broken escape or a
    // target without its leading slash is 400. Another method is 405 even on a path that exists.
    const row rows[] = {
        {"GET", "/query/get?s=", 404},
        {"GET", "/query/get", 404},
        {"GET", "/query/get?s=vg000000000000", 404},
        {"GET", "/query/get?s=../../etc/passwd", 404},
        {"GET", "/query/get?s=" + std::string(30, 'a'), 404},
        {"GET", "/", 404},
        {"GET", "/query/other?s=1", 404},
        {"GET", "/query/get/../normal", 404},
        {"GET", "/query/normal?song=%E", 400},
        {"GET", "/query/get?s=%zz", 400},
        {"GET", "query/get?s=1", 400},
        {"POST", "/query/get?s=1", 405},
        {"HEAD", "/query/normal", 405},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.target);
        reply answer = get(r.target, r.method);
        EXPECT_EQ(answer.status, r.status);
        // The body is compared for HEAD too, so its 405 carries the full error page.
        EXPECT_EQ(answer.body, render_error_page(r.status));
    }
}

TEST(Framing, PerVersion)
{
    // The body is 8 bytes long, which is the Content-Length expected below.
    reply r{404, "<P>x</P>"};
    // An HTTP/0.9 reply is the bare body, so the 404 status does not show in the framing.
    EXPECT_EQ(frame_reply(http_version::v0_9, r), "<P>x</P>");
    EXPECT_EQ(
        show_bytes(frame_reply(http_version::v1_0, r)),
        show_bytes("HTTP/1.0 404 Not Found\r\nContent-Type: text/html; charset=windows-1252\r\n"
                   "Content-Length: 8\r\nConnection: close\r\n\r\n<P>x</P>"));
    // An empty body still gets its Content-Length of 0. The Allow line belongs to the 405 and is
    // absent from the 404 above.
    EXPECT_EQ(
        show_bytes(frame_reply(http_version::v1_1, {405, ""})),
        show_bytes(
            "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/html; charset=windows-1252\r\n"
            "Content-Length: 0\r\nAllow: GET\r\nConnection: close\r\n\r\n"));
}

} // namespace
