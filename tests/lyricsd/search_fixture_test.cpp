// The search replies of a running lyricsd, byte for byte, against replies
// recorded earlier (fixtures/search/): exact and word searches, hits, misses,
// empty values, accents and case, in the module's form and in HTTP/1.x. And
// spellings as CDs and tag editors give them, asked in the module's form of a
// catalogue of look-alike songs: the first link is the song meant, or none.
#include "import/import.h"
#include "loopback_client.h"
#include "module_query.h"
#include "server_process.h"
#include "show_bytes.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The directory is a macro that must be defined at compile time; songs.txt, queries.txt and the
// .reply files are looked up under it.
const std::filesystem::path fixtures = LYRICSD_SEARCH_FIXTURES;

// The lines of a fixture list, without blank lines and "#" comments.
std::vector<std::string> read_list(const std::filesystem::path &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    // A file that cannot be opened gives an empty list and no error, so the caller has to check
    // the size where that matters. A "#" starts a comment in the first column only, and a line of
    // blanks is kept.
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Decodes the \xHH, \r, \n and \\ escapes of a request in queries.txt.
std::string unescape(const std::string &text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no letter after it and is copied as it stands.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        char kind = text[++i];
        // Here i is on the "x", and both digits must still lie inside the text. With fewer than
        // two characters left, the branch below gives a plain "x".
        if (kind == 'x' && i + 2 < text.size()) {
            // For \xE9 the characters "E9", read in base 16, give 233, stored as one byte.
            // std::stoi throws if it finds no number there.
            bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            // This leaves i on the second digit, and the loop's own ++i then moves past it.
            i += 2;
        } else {
            // A letter with no meaning of its own stands for itself, which is also how a doubled
            // backslash becomes a single one.
            bytes += kind == 'r' ? '\r' : kind == 'n' ? '\n' : kind;
        }
    }
    return bytes;
}

// Sends request on a new loopback connection and returns everything the server
// sends until it closes ("(timeout)" or "(reset)" appended if it does not).
std::string exchange(unsigned short port, const std::string &request)
{
    loopback_client client(port);
    client.send_bytes(request);
    loopback_client::reception got = client.receive_all();
    // The ending becomes part of the returned text, so the right bytes on a connection that was
    // not closed still differ from their recording.
    if (got.ended != "close")
        got.bytes += "(" + got.ended + ")";
    return got.bytes;
}

TEST(SearchFixtures, RepliesAreTheRecordedBytes)
{
    // Locals are destroyed in reverse order, so the directory outlives the server, whose database
    // lies in it.
    temp_dir dir;
    std::filesystem::create_directories(dir.path() / "songs");
    // Only the listed songs go in, because another song in the catalogue could change a recorded
    // reply. copy_file throws if a song is missing or a name is listed twice.
    for (const std::string &name : read_list(fixtures / "songs.txt"))
        std::filesystem::copy_file(std::filesystem::path(LYRICSD_SONGS) / name,
                                   dir.path() / "songs" / name);
    std::string db = (dir.path() / "c.sqlite").string();
    ASSERT_EQ(run_import(db, (dir.path() / "songs").string()), 0);
    server_process server(db, {});

    std::vector<std::string> queries = read_list(fixtures / "queries.txt");
    // With an unreadable or shortened queries.txt the loop below would check little or nothing and
    // still pass; the floor of 40 prevents that.
    ASSERT_GE(queries.size(), 40u);
    for (const std::string &line : queries) {
        // A line is a name, one space and the request, which may hold further spaces. A line
        // without a space would make the substr below throw, as it would start past the end.
        std::string name = line.substr(0, line.find(' '));
        SCOPED_TRACE(name);
        std::filesystem::path expected = fixtures / (name + ".reply");
        // A missing recording ends the whole test, while differing bytes fail one query and let
        // the others run.
        ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
        EXPECT_TRUE(same_bytes(exchange(server.port(), unescape(line.substr(name.size() + 1))),
                               read_file(expected.string())));
    }
}

// The look-alike catalogue: songs that differ from each other in an accent, a
// note, a word or an article, beside the songs the spellings below are meant for.
const char *const lookalike_songs[][3] = {
    {"Mira Castell", "Rue des Étoiles", "Café Noir"},
    {"Juniper Vale", "Tin Roof Almanac", "The Ferryman's Daughter"},
    {"The Lamplighters", "Harbour Lights", "Rock & Roll Tide"},
    {"The Lamplighters", "Harbour Lights", "Salt on the Window"},
    {"Hollis Wren", "Porch Songs", "The Long Road North"},
    {"Hollis Wren", "Porch Songs", "Don't Wait Up"},
    {"Marten Oaks", "Field Notes", "Tallgrass"},
    {"Marten Oaks", "Field Notes", "Harvest Moon (feat. Elsie Brandt)"},
    {"Orchestra Nova", "Stage Works", "Overture"},
    {"Orchestra Nova", "Stage Works", "Overture (Reprise)"},
    {"Indigo Hours", "Colours", "Blue"},
    {"Indigo Hours", "Colours", "Blue Moon"},
    {"Los Caminos", "Plaza", "Señor"},
    {"Los Caminos", "Plaza", "Senor"},
    {"Zoë & the Quiet", "Œuvres Complètes", "Déjà Vu Again"},
    {"Die Autobahnen", "Nachtfahrt", "Straße der Nacht"},
    {"Kwiaty Łąki", "Wiosna", "Łódź Nocą"},
    {"Søren Æblegård", "Vinter", "Blåbær"},
    {"Νεφέλη", "Θάλασσα", "Καλοκαίρι"},
    {"Белые Ночи", "Зима", "Ёлка"},
    {"The Wanderers", "Roads", "Home"},
    {"Wanderers", "Roads", "Home"},
};

// Writes one song file per catalogue row, imports them all, then sends each spelling as an exact
// query. The key in the reply's first link is compared with the key computed from the meant song's
// own UTF-8 fields, so the spelling asked for does not enter into the expected value.
TEST(LookalikeSearch, TheFirstLinkIsTheSongMeant)
{
    struct row {
        // What the module sends: Windows-1252 bytes.
        const char *artist;
        // Empty in one row, where artist and title alone have to find the song.
        const char *album;
        const char *song;
        // The song meant (artist, album, title in UTF-8), or nullptr: none.
        const char *const *meant;
    };
    // The index is the position in lookalike_songs, so a song inserted in the middle of that table
    // shifts the numbers used below. For example, song(12) is "Señor" and song(13) is "Senor".
    const auto song = [](int index) { return lookalike_songs[index]; };
    // Some literals are split because a \x escape takes in every hex digit that follows: without
    // the split, the "b" after \xC6 would become part of the number. Near pairs fix the limits of
    // the tolerance: "Overture (Live)" still means "Overture", "(Reprise)" is a song of its own,
    // and "(Finale)" finds nothing.
    const row rows[] = {
        {"Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir", song(0)},
        {"Mira Castell", "Rue des Etoiles", "Cafe Noir", song(0)},
        {"MIRA  CASTELL", "rue des etoiles", "cafe noir (live)", song(0)},
        {"Juniper Vale", "Tin Roof Almanac", "The Ferryman\x92s Daughter", song(1)},
        {"Juniper Vale", "Tin Roof Almanac", "The Ferrymans Daughter", song(1)},
        {"The Lamplighters", "Harbour Lights", "Rock and Roll Tide", song(2)},
        {"Lamplighters", "Harbour Lights", "Rock & Roll Tide", song(2)},
        {"Lamplighters, The", "Harbour Lights", "Salt on the Window", song(3)},
        {"The Lamplighters", "Harbour Lights", "Salt on the Window (Remastered 2011)", song(3)},
        {"The Lamplighters", "Harbour Lights", "Salt on the Window \x96 Live", song(3)},
        {"The Lamplighters", "Harbour Lights", "Salt on the  Window", song(3)},
        {"Hollis Wren", "Porch Songs (Deluxe Edition)", "The Long Road North", song(4)},
        {"Hollis Wren", "Porch Songs", "Don\x92t Wait Up", song(5)},
        {"Hollis Wren", "Porch Songs", "Dont Wait Up", song(5)},
        {"Marten Oaks feat. Elsie Brandt", "Field Notes", "Tallgrass", song(6)},
        {"Marten Oaks", "", "Tallgrass", song(6)},
        {"Marten Oaks", "Field Notes", "Harvest Moon", song(7)},
        {"Marten Oaks", "Field Notes", "Harvest Moon (feat. Elsie Brandt)", song(7)},
        {"Orchestra Nova", "Stage Works", "Overture", song(8)},
        {"Orchestra Nova", "Stage Works", "Overture (Live)", song(8)},
        {"Orchestra Nova", "Stage Works", "Overture (Reprise)", song(9)},
        {"Orchestra Nova", "Stage Works", "Overture - Reprise", song(9)},
        {"Orchestra Nova", "Stage Works", "Overture (Reprise) [Mono]", song(9)},
        {"Indigo Hours", "Colours", "Blue", song(10)},
        {"Indigo Hours", "Colours", "Blue (Live)", song(10)},
        {"Indigo Hours", "Colours", "Blue Moon", song(11)},
        {"Los Caminos", "Plaza", "Se\xF1or", song(12)},
        {"Los Caminos", "Plaza", "SE\xD1OR", song(12)},
        {"Los Caminos", "Plaza", "Senor", song(13)},
        {"Los Caminos", "Plaza", "SENOR", song(13)},
        {"Los  Caminos", "Plaza", "Se\xF1or", song(12)},
        {"Los Caminos", "Plaza", "Se\xF1or (Live)", song(12)},
        {"Los Caminos", "Plaza", "Senor (Live)", song(13)},
        {"Zoe and the Quiet", "Oeuvres Completes", "Deja Vu Again", song(14)},
        {"Zo\xEB & The Quiet", "\x8Cuvres Compl\xE8tes", "D\xE9j\xE0 Vu Again", song(14)},
        {"Die Autobahnen", "Nachtfahrt", "Strasse der Nacht", song(15)},
        {"Kwiaty Laki", "Wiosna", "Lodz Noca", song(16)},
        {"S\xF8ren \xC6"
         "bleg\xE5rd",
         "Vinter",
         "Bl\xE5"
         "b\xE6r",
         song(17)},
        {"Soren AEblegard", "Vinter", "Blabaer", song(17)},
        {"Wanderers", "Roads (Live)", "Home", song(21)},
        {"The Wanderers", "Roads", "Home", song(20)},
        // None of these is a song of the catalogue.
        {"Indigo Hours", "Colours", "Moon Blue", nullptr},
        {"Indigo Hours", "Colours", "Blue Moon Rising", nullptr},
        {"Indigo Hours", "Colours", "(Live)", nullptr},
        {"The", "Harbour Lights", "Salt on the Window", nullptr},
        {"Marten Oaks", "Porch Songs", "Don't Wait Up", nullptr},
        {"Hollis Wren", "Field Notes", "Tallgrass", nullptr},
        {"Orchestra Nova", "Stage Works", "Overture (Finale)", nullptr},
        {"Mira Castell", "Rue des \xC9toiles", "Noir", nullptr},
        {"Nobody", "Nothing", "Never", nullptr},
        {"Juniper Vale", "Tin Roof Almanac", "Ferryman's Daughter", nullptr},
    };

    temp_dir dir;
    for (std::size_t i = 0; i < std::size(lookalike_songs); ++i) {
        const char *const *fields = lookalike_songs[i];
        // The row number as file name keeps files apart even where titles are equal, as with the
        // two songs called "Home". The blank line separates the header fields from the lyrics.
        dir.write("songs/" + std::to_string(i) + ".txt",
                  std::string("Artist: ") + fields[0] + "\nAlbum: " + fields[1] +
                      "\nTitle: " + fields[2] + "\n\nla la la\n");
    }
    std::string db = (dir.path() / "c.sqlite").string();
    ASSERT_EQ(run_import(db, (dir.path() / "songs").string()), 0);
    server_process server(db, {}, (dir.path() / "server.log").string());

    for (const row &r : rows) {
        // The values hold single Windows-1252 bytes such as \xC9, which are not valid UTF-8 text,
        // so they pass through show_bytes for the trace.
        SCOPED_TRACE(show_bytes(std::string(r.artist) + " / " + r.album + " / " + r.song));
        // The request is a bare line with a full URL, no HTTP version and no headers.
        std::string reply =
            exchange(server.port(), "GET http://localhost/query/normal?exact=on&artist=" +
                                        module_query_value(r.artist) +
                                        "&album=" + module_query_value(r.album) +
                                        "&song=" + module_query_value(r.song) + "\r\n");
        // find gives the first link only; further links in the reply are not looked at.
        std::size_t link = reply.find("/query/get?s=");
        // This case has to leave the loop round here, since the comparison below reads through
        // r.meant.
        if (!r.meant) {
            EXPECT_EQ(link, std::string::npos) << reply;
            continue;
        }
        // npos is the largest size_t, so adding 13 to it would wrap round to 12 and a piece of the
        // reply's beginning would be taken for a key. ADD_FAILURE records the miss and the
        // remaining rows still run.
        if (link == std::string::npos) {
            ADD_FAILURE() << "no link: " << reply;
            continue;
        }
        // "/query/get?s=" is 13 characters long, and the key runs from there to the closing quote
        // of the link.
        std::size_t key_start = link + 13;
        EXPECT_EQ(reply.substr(key_start, reply.find('"', key_start) - key_start),
                  lyricsd::song_key(r.meant[0], r.meant[1], r.meant[2]))
            << reply;
    }
}

} // namespace
