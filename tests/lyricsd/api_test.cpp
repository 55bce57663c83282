// The LRCLIB-style API from request to reply over a small catalogue imported
// here (a dump with two recordings of a song, an instrumental, Cyrillic,
// Greek and CJK songs; one of our own song files): one table of requests
// with their status and what the body must hold, the song objects byte for
// byte, the JSON string writer, and the framing of each kind of reply.
#include "catalogue/catalogue.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "import/lrclib_dump_fixture.h"
#include "serve/api.h"
#include "serve/api_json.h"
#include "serve/responder.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace lyricsd;

namespace {

// The string opens with "{" and closes with "}", so rows of RequestsAndTheirAnswers that name it
// compare the entire body, including the order of the keys.
const char *const not_found = "{\"message\":\"Failed to find specified track\","
                              "\"name\":\"TrackNotFound\",\"statusCode\":404}";

// Keeps one imported catalogue for the whole suite. Tests reach it through call() or songs_, and
// since it is open read-only no test can change what another one sees.
class Api : public ::testing::Test {
  protected:
    // The order matters: the dump and the song file must both be on disk before the import, and
    // the import must have filled the database before it is opened for reading.
    static void SetUpTestSuite()
    {
        dir_ = new temp_dir;
        std::string dump_path = (dir_->path() / "dump.sqlite3").string();
        {
            // The inner scope destroys the dump writer before import_sources opens the same path.
            lrclib_dump_writer dump(dump_path);
            // The last argument is the number of the lyrics record that belongs to the track, here
            // 1, matching the first argument of the lyrics call below; that call's second
            // argument, 7, points back to the track.
            dump.track(7, "Mira Castell", "Rue", "Café Noir", 200.0, 1);
            // The stored text differs slightly from what is served: the plain lyrics end in a line
            // feed that the reply drops, and the timestamps have no blank after them, while the
            // reply puts one there. SongObjectsWholeAndTheirOrder checks both.
            dump.lyrics(1, 7, "Un café noir\nthe waiter knows\n",
                        "[00:01.50]Un café noir\n[00:03.00]the waiter knows\n");
            // Same artist, album and title as track 7, so just the duration (240 against 200) can
            // tell the two apart. Changing either number shifts the duration rows of the request
            // table.
            dump.track(9, "Mira Castell", "Rue", "Café Noir", 240.0, 2);
            dump.lyrics(2, 9, "radio edit\n", nullptr);
            dump.track(10, "Juniper Vale", "", "Interlude", 61.0, 3);
            dump.lyrics(3, 10, nullptr, nullptr, true);
            dump.track(20, "Кино", "Группа крови", "Кукушка", 400.0, 4);
            dump.lyrics(4, 20, "Песен ещё ненаписанных\n", nullptr);
            dump.track(21, "Μίκης", "", "Άρνηση", 180.25, 5);
            dump.lyrics(5, 21, "Στο περιγιάλι\n", nullptr);
            dump.track(22, "YOASOBI", "THE BOOK", "夜に駆ける", 261.5, 6);
            dump.lyrics(6, 22, "沈むように溶けてゆくように\n", nullptr);
            dump.finish();
        }
        // This song file states no duration. It is therefore served as "duration":0, and a request
        // for 180 seconds still finds it.
        dir_->write("own/wait.txt",
                    "Artist: Hollis Wren\nAlbum: Porch Songs\nTitle: Don't Wait Up\n\nDon't\n");
        std::string db = (dir_->path() / "c.sqlite").string();
        {
            // The writing catalogue lives in its own scope, so it is destroyed before the same
            // database is opened again read-only.
            catalogue writer(db, catalogue::mode::read_write);
            import_report report(nullptr);
            import_sources(writer, {dump_path, (dir_->path() / "own").string()}, false, report);
        }
        songs_ = new catalogue(db, catalogue::mode::read_only);
    }
    static void TearDownTestSuite()
    {
        // The catalogue goes first because its database file lies inside the directory that dir_
        // owns.
        delete songs_;
        delete dir_;
    }
    // Hands a request straight to respond(), with no socket and no framing, so tests see the
    // reply's fields rather than bytes on the wire. The target comes first here and the method
    // second, the reverse of the request's own order.
    static reply call(const std::string &target, const std::string &method = "GET")
    {
        return respond({method, target, http_version::v1_1}, *songs_);
    }

    // Static because googletest builds a new Api object for each test, while the suite's setup and
    // teardown run once and without an object.
    static temp_dir *dir_;
    static catalogue *songs_;
};

temp_dir *Api::dir_ = nullptr;
catalogue *Api::songs_ = nullptr;

TEST_F(Api, RequestsAndTheirAnswers)
{
    // Already contains a "?" and two parameters, so rows extend it with "&". "%C3%A9" is the UTF-8
    // é and "+" a space.
    const std::string cafe = "/api/get?track_name=Caf%C3%A9+Noir&artist_name=Mira+Castell";
    struct row {
        const char *name;
        std::string method, target;
        int status;
        std::string holds; // a part of the body; the whole body when it is a whole JSON value
    };
    // Durations are matched against 200 and 240: 241.9 is 1.9 away from 240 and gives song 9,
    // while 233.52 is 6.48 away from the nearer one and gives 404. Dropping the first 8 characters
    // of cafe removes "/api/get" and leaves the query from its "?" on. In the repeated-parameter
    // row "Other" comes second, so finding song 7 shows that the first value counted. The "+"
    // given as artist_name decodes to a single space, which is refused like a missing name.
    const row rows[] = {
        // Names, album and duration; the duration picks the recording.
        {"no duration: the listed song", "GET", cafe, 200, "\"id\":7,"},
        {"album and duration", "GET", cafe + "&album_name=Rue&duration=200", 200, "\"id\":7,"},
        {"decimal duration within 2 s", "GET", cafe + "&duration=241.9", 200, "\"id\":9,"},
        {"no recording within 2 s", "GET", cafe + "&duration=233.52", 404, not_found},
        {"another album", "GET", cafe + "&album_name=Other", 404, not_found},
        {"empty album and duration are absent", "GET", cafe + "&album_name=&duration=", 200,
         "\"id\":7,"},
        {"get-cached is get", "GET", "/api/get-cached" + cafe.substr(8), 200, "\"id\":7,"},
        {"folded names", "GET", "/api/get?track_name=CAFE+NOIR&artist_name=mira++castell", 200,
         "\"id\":7,"},
        {"loose names", "GET",
         "/api/get?artist_name=Mira+Castell&track_name=Caf%C3%A9+Noir+%28Remastered+2011%29", 200,
         "\"id\":7,"},
        {"a repeated parameter takes its first value", "GET", cafe + "&track_name=Other", 200,
         "\"id\":7,"},
        {"absolute form", "GET", "http://localhost" + cafe, 200, "\"id\":7,"},
        {"unknown duration of our own song matches any", "GET",
         "/api/get?track_name=Don%27t+Wait+Up&artist_name=Hollis+Wren&duration=180", 200,
         "\"duration\":0,"},
        {"Cyrillic", "GET",
         "/api/"
         "get?track_name=%D0%BA%D1%83%D0%BA%D1%83%D1%88%D0%BA%D0%B0&artist_name=%D0%9A%D0%98%D0%9D%"
         "D0%9E",
         200, "\"plainLyrics\":\"Песен ещё ненаписанных\""},
        {"Greek without its accents", "GET",
         "/api/"
         "get?track_name=%CE%B1%CF%81%CE%BD%CE%B7%CF%83%CE%B7&artist_name=%CE%BC%CE%B9%CE%BA%CE%B7%"
         "CF%82",
         200, "\"trackName\":\"Άρνηση\""},
        {"instrumental", "GET", "/api/get?track_name=Interlude&artist_name=Juniper+Vale", 200,
         "\"instrumental\":true,\"plainLyrics\":null,\"syncedLyrics\":null}"},
        // Bad parameters, each named.
        {"no track_name", "GET", "/api/get?artist_name=Mira+Castell", 400, "track_name"},
        {"blank artist_name", "GET", "/api/get?track_name=x&artist_name=+", 400, "artist_name"},
        {"negative duration", "GET", cafe + "&duration=-1", 400, "duration"},
        {"NaN", "GET", cafe + "&duration=NaN", 400, "duration"},
        {"infinite", "GET", cafe + "&duration=inf", 400, "duration"},
        {"exponent", "GET", cafe + "&duration=2e2", 400, "duration"},
        {"no digits after the point", "GET", cafe + "&duration=200.", 400, "duration"},
        {"too long to be a duration", "GET", cafe + "&duration=99999999999999999999", 400,
         "duration"},
        {"invalid UTF-8", "GET", "/api/get?track_name=%FF&artist_name=x", 400,
         "track_name is not valid UTF-8"},
        {"bad escape", "GET", "/api/get?track_name=%zz&artist_name=x", 400, "hex digits"},
        {"a very long value", "GET", "/api/get?artist_name=x&track_name=" + std::string(8000, 'a'),
         404, not_found},
        // By id.
        {"by id", "GET", "/api/get/9", 200, "\"plainLyrics\":\"radio edit\""},
        {"unknown id", "GET", "/api/get/12345", 404, not_found},
        {"non-numeric id", "GET", "/api/get/seven", 404, not_found},
        {"id beyond 64 bits", "GET", "/api/get/99999999999999999999999", 404, not_found},
        {"no id", "GET", "/api/get/", 404, not_found},
        // Search.
        {"search by track_name, the listed recording first", "GET", "/api/search?track_name=noir",
         200, "[{\"id\":7,"},
        {"search by q in any field", "GET", "/api/search?q=castell+noir", 200, "[{\"id\":7,"},
        {"CJK title found whole", "GET",
         "/api/search?q=%E5%A4%9C%E3%81%AB%E9%A7%86%E3%81%91%E3%82%8B", 200, "\"id\":22,"},
        {"Cyrillic word", "GET", "/api/search?q=%D0%9A%D0%A3%D0%9A%D0%A3%D0%A8%D0%9A%D0%90", 200,
         "\"id\":20,"},
        {"nothing found", "GET", "/api/search?q=zzz", 200, "[]"},
        {"neither q nor track_name", "GET", "/api/search?artist_name=x&q=", 400, "q or track_name"},
        // Methods and other paths.
        {"HEAD", "HEAD", cafe, 200, "\"id\":7,"},
        {"publish", "POST", "/api/publish", 501, "lyricsd import"},
        {"request-challenge", "POST", "/api/request-challenge", 501, "lyricsd import"},
        {"POST elsewhere", "POST", cafe, 405, "GET, HEAD and OPTIONS"},
        {"another path", "GET", "/api/flag", 404, "\"name\":\"NotFound\""},
    };
    for (const row &r : rows) {
        // The target is trimmed to 100 characters because one row carries a value of 8000.
        SCOPED_TRACE(std::string(r.name) + ": " + r.method + " " + r.target.substr(0, 100));
        reply answer = call(r.target, r.method);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.kind, reply_kind::json);
        // A HEAD reply still carries its body at this stage, which is why the HEAD row can look
        // for the id in it; frame_reply leaves the body out later.
        EXPECT_EQ(answer.head, r.method == "HEAD");
        // Both ends must match for an exact comparison. "[]" is compared whole, but "[{\"id\":7,"
        // ends in a comma and is searched for as a part; its opening bracket ties song 7 to the
        // front of the list. An expected text must not be empty, since front() and back() need a
        // character.
        bool whole = (r.holds.front() == '{' && r.holds.back() == '}') ||
                     (r.holds.front() == '[' && r.holds.back() == ']');
        if (whole)
            EXPECT_EQ(answer.body, r.holds);
        else
            EXPECT_NE(answer.body.find(r.holds), std::string::npos) << answer.body;
    }
}

TEST_F(Api, SongObjectsWholeAndTheirOrder)
{
    // The exact text fixes the key order, the duration written as 200 without a decimal point, and
    // line feeds escaped inside the lyrics.
    EXPECT_EQ(call("/api/get/7").body,
              "{\"id\":7,\"name\":\"Café Noir\",\"trackName\":\"Café Noir\",\"artistName\":"
              "\"Mira Castell\",\"albumName\":\"Rue\",\"duration\":200,\"instrumental\":false,"
              "\"plainLyrics\":\"Un café noir\\nthe waiter knows\",\"syncedLyrics\":"
              "\"[00:01.50] Un café noir\\n[00:03.00] the waiter knows\"}");
    // Song 21 has no album. With the key present, the two positions agree only if its first
    // occurrence is followed by an empty string, not null, and then by the duration with its
    // fraction kept.
    EXPECT_EQ(call("/api/get/21").body.find("\"albumName\":\"\",\"duration\":180.25,"),
              std::string(call("/api/get/21").body).find("\"albumName\""));
    // Both recordings, the listed one first; the module's search lists one.
    std::string both = call("/api/search?track_name=caf%C3%A9+noir&artist_name=castell").body;
    EXPECT_LT(both.find("\"id\":7,"), both.find("\"id\":9,"));
    EXPECT_EQ(songs_->search({"Mira Castell", "", "Café Noir", true}).size(), 1u);
}

// Requests outside "/api/" must get a page reply instead of JSON. The prefix counts with its
// closing slash, so "/api", "/apiget" and "/api-x" do not belong to the API, and HEAD and OPTIONS
// stay refused on the module's own paths.
TEST_F(Api, ModulePathsKeepTheirAnswers)
{
    struct row {
        const char *method;
        const char *target;
        int status;
    };
    const row rows[] = {
        {"GET", "/api", 404},           {"GET", "/apiget", 404}, {"OPTIONS", "/query/get", 405},
        {"HEAD", "/query/normal", 405}, {"POST", "/api-x", 405},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.method) + " " + r.target);
        reply answer = call(r.target, r.method);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.kind, reply_kind::page);
    }
}

TEST(ApiJson, StringWriter)
{
    struct row {
        const char *name;
        std::string utf8;
        std::string json;
    };
    // Each byte that is not part of valid UTF-8 becomes its own U+FFFD (EF BF BD). In the bad-byte
    // row FF and the cut-off C3 give two, the space after them survives, and the three bytes of
    // the surrogate ED A0 80 give three more. The NUL row passes a length of 3 because a plain
    // literal would end at the zero byte.
    const row rows[] = {
        {"plain and escaped", "a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
        {"tab and line feed by name, other controls and DEL by number", "\t\n\r\x01\x1F\x7F",
         "\"\\t\\n\\u000d\\u0001\\u001f\\u007f\""},
        {"letters of every script as they are", "é Ж 夜 \xF0\x9F\x8E\xB5",
         "\"é Ж 夜 \xF0\x9F\x8E\xB5\""},
        {"a bad byte, a cut sequence, a surrogate", "a\xFF\xC3 \xED\xA0\x80",
         "\"a\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a NUL byte", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"empty", "", "\"\""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Starting with a character already in the string shows that the writer appends and leaves
        // earlier output alone.
        std::string out = "x";
        append_json_string(out, r.utf8);
        EXPECT_EQ(show_bytes(out), show_bytes("x" + r.json));
    }
    // The arguments run status, name, message, but the object is written message, name,
    // statusCode. The quotes in the message check that it goes through escaping.
    EXPECT_EQ(
        json_error(400, "ValidationError", "duration \"x\""),
        "{\"message\":\"duration \\\"x\\\"\",\"name\":\"ValidationError\",\"statusCode\":400}");
}

TEST(ApiFraming, EachKindOfReply)
{
    // The body is two bytes long, which is the Content-Length expected in the headers below.
    reply json{200, "[]", reply_kind::json};
    EXPECT_EQ(
        show_bytes(frame_reply(http_version::v1_1, json)),
        show_bytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                   "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n[]"));
    // A reply to HEAD keeps the Content-Length of 2 that GET would have, yet nothing follows the
    // blank line. The status line repeats the version passed in, here 1.0.
    reply head = json;
    head.head = true;
    EXPECT_EQ(
        show_bytes(frame_reply(http_version::v1_0, head)),
        show_bytes("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                   "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n"));
    // HTTP/0.9 has neither status line nor headers, so the body goes out bare.
    EXPECT_EQ(frame_reply(http_version::v0_9, json), "[]");
    // Status 405 adds an Allow line that the 200 replies above do not have.
    EXPECT_EQ(show_bytes(frame_reply(http_version::v1_1, {405, "{}", reply_kind::json})),
              show_bytes("HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\n"
                         "Content-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n"
                         "Allow: GET, HEAD, OPTIONS\r\nConnection: close\r\n\r\n{}"));
    // A preflight reply has no content, so it carries neither Content-Type nor Content-Length,
    // just the headers a browser reads before it sends the real cross-origin request.
    EXPECT_EQ(show_bytes(frame_reply(http_version::v1_1, {204, "", reply_kind::preflight})),
              show_bytes("HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                         "Access-Control-Allow-Methods: GET, HEAD, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Lrclib-Client, Content-Type\r\n"
                         "Connection: close\r\n\r\n"));
}

} // namespace
