// An import of everything at once, as a user would run it: a music folder
// made by the packaged encoders and tagged here (lyrics in the tags, plain
// and synchronized; sidecar .lrc and .txt files; an LRC file whose names come
// from the audio file beside it; a file without tags, a text file, a link
// loop), an LRCLIB dump and our own song files. Each song is then found by
// the client's search request and its page rendered, and where several
// sources have one song the most trusted one is served.
#include "catalogue/catalogue.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "lrclib_dump_fixture.h"
#include "serve/responder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace lyricsd;

namespace {

std::string shell_word(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One second of 8 kHz mono silence, the encoders' input.
std::string silence_wav(const temp_dir &dir)
{
    const unsigned rate = 8000, data_size = rate * 2;
    auto le32 = [](unsigned v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
    };
    return dir.write("silence.wav", "RIFF" + le32(36 + data_size) + "WAVEfmt " + le32(16) +
                                        std::string("\x01\x00\x01\x00", 4) + le32(rate) +
                                        le32(rate * 2) + std::string("\x02\x00\x10\x00", 4) +
                                        "data" + le32(data_size) + std::string(data_size, '\0'));
}

void run(const std::string &command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// An MP3 by lame with ID3v2 lyrics frames added through TagLib.
void add_mp3_lyrics(const std::string &path, const std::string &plain,
                    const TagLib::ID3v2::SynchronizedLyricsFrame::SynchedTextList &timed,
                    TagLib::ID3v2::SynchronizedLyricsFrame::TimestampFormat stamps =
                        TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds)
{
    using namespace TagLib::ID3v2;
    TagLib::MPEG::File file(path.c_str());
    Tag *tag = file.ID3v2Tag(true);
    if (!plain.empty()) {
        auto *uslt = new UnsynchronizedLyricsFrame(TagLib::String::UTF8);
        uslt->setLanguage("eng");
        uslt->setText(TagLib::String(plain, TagLib::String::UTF8));
        tag->addFrame(uslt);
    }
    if (!timed.isEmpty()) {
        auto *sylt = new SynchronizedLyricsFrame(TagLib::String::UTF8);
        sylt->setTimestampFormat(stamps);
        sylt->setType(SynchronizedLyricsFrame::Lyrics);
        sylt->setSynchedText(timed);
        tag->addFrame(sylt);
    }
    file.save(TagLib::MPEG::File::ID3v2);
}

// Percent-encodes UTF-8 text as the client sends it: Windows-1252 bytes
// (every name here is ASCII or Latin-1).
std::string query_value(const std::string &utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte == 0xC3 && i + 1 < utf8.size())
            byte = static_cast<unsigned char>(0x40 + static_cast<unsigned char>(utf8[++i]));
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", byte);
        out += std::isalnum(byte) && byte < 0x80 ? std::string(1, static_cast<char>(byte)) : hex;
    }
    return out;
}

// The song page the client gets for a song: its search, the key of the one
// result, then the page. "(...)" when the search does not find exactly one.
std::string page_of(catalogue &songs, const std::string &artist, const std::string &album,
                    const std::string &title)
{
    reply found = respond({"GET",
                           "/query/normal?exact=on&artist=" + query_value(artist) +
                               "&album=" + query_value(album) + "&song=" + query_value(title),
                           http_version::v0_9},
                          songs);
    std::size_t at = found.body.find("/query/get?s=");
    if (at == std::string::npos || found.body.find("/query/get?s=", at + 1) != std::string::npos)
        return "(not found once: " + found.body + ")";
    at += 13;
    std::string key = found.body.substr(at, found.body.find('"', at) - at);
    return respond({"GET", "/query/get?s=" + key, http_version::v0_9}, songs).body;
}

// The lyrics lines as the page shows them, for a check by substring.
std::string page_line(const std::string &text)
{
    return text + "<BR>";
}

TEST(MusicImport, EverySourceFoundByTheClientsSearch)
{
    temp_dir dir;
    std::string wav = silence_wav(dir);
    std::filesystem::create_directories(dir.path() / "music/Juniper Vale/Almanac");
    std::string album = (dir.path() / "music/Juniper Vale/Almanac").string() + "/";
    // FLAC with plain lyrics in a Vorbis comment.
    run("flac -s -f -T ARTIST='Juniper Vale' -T ALBUM=Almanac -T TITLE='Porch Light' "
        "-T LYRICS='Porch light burning\nall night long' -o " +
        shell_word(album + "01.flac") + " " + shell_word(wav));
    // MP3 with only a synchronized frame.
    run("lame --quiet --ta 'Juniper Vale' --tl Almanac --tt 'Tin Roof' " + shell_word(wav) + " " +
        shell_word(album + "02.mp3"));
    TagLib::ID3v2::SynchronizedLyricsFrame::SynchedTextList timed;
    timed.append({1000, "first line"});
    timed.append({2000, "second line"});
    add_mp3_lyrics(album + "02.mp3", "", timed);
    // The same frame stamped in MPEG frames: its words, but no times.
    run("lame --quiet --ta 'Juniper Vale' --tl Almanac --tt 'Salt Box' " + shell_word(wav) + " " +
        shell_word(album + "07.mp3"));
    add_mp3_lyrics(album + "07.mp3", "", timed,
                   TagLib::ID3v2::SynchronizedLyricsFrame::AbsoluteMpegFrames);
    // Ogg Vorbis without lyrics, with a sidecar LRC file.
    run("oggenc -Q -a 'Juniper Vale' -l Almanac -t 'Rain Gauge' -o " +
        shell_word(album + "03.ogg") + " " + shell_word(wav));
    dir.write("music/Juniper Vale/Almanac/03.lrc",
              "[00:01.00]rain in the gauge\n[00:02.00]\n[00:03.00]second verse\n");
    // MP3 without lyrics, with a sidecar text file in Windows-1252.
    run("lame --quiet --ta 'Juniper Vale' --tl Almanac --tt 'Milk Jug' " + shell_word(wav) + " " +
        shell_word(album + "04.mp3"));
    dir.write("music/Juniper Vale/Almanac/04.txt", "caf\xE9 au lait\r\n");
    // An LRC file beside an audio file whose tags name the song.
    run("flac -s -f -T ARTIST='Juniper Vale' -T ALBUM=Almanac -T TITLE='Weathervane' -o " +
        shell_word(album + "05.flac") + " " + shell_word(wav));
    dir.write("music/Juniper Vale/Almanac/05.lrc", "[00:01.00]the vane turns\n");
    // An LRC file of its own, named by its tags.
    dir.write("music/loose/harbour.lrc",
              "[ar:The Lamplighters]\n[al:Harbour Lights]\n[ti:Harbour]\n[00:01.00]lights\n");
    // Files that give no song: audio without tags, a text file, a picture,
    // and a link loop that must not be walked twice.
    run("flac -s -f -o " + shell_word(album + "06.flac") + " " + shell_word(wav));
    dir.write("music/notes.txt", "bought at the market\n");
    dir.write("music/cover.jpg", "\xFF\xD8\xFF");
    std::filesystem::create_directory_symlink("..", dir.path() / "music/Juniper Vale/loop");

    // The dump: a song of its own, an instrumental, and the LRC file's song
    // with longer lyrics, which the music's own copy still beats.
    std::string dump_path = (dir.path() / "lrclib.sqlite3").string();
    {
        lrclib_dump_writer dump(dump_path);
        dump.track(1, "Hollis Wren", "", "Don't Wait Up", 180, 1);
        dump.lyrics(1, 1, "don't wait up\n", nullptr);
        dump.track(2, "Juniper Vale", "Almanac", "Weathervane", 200, 2);
        dump.lyrics(2, 2, "a longer text from the dump\nthan the one in the file\nthree\n",
                    nullptr);
        dump.track(3, "Juniper Vale", "Almanac", "Interlude", 60, 3);
        dump.lyrics(3, 3, nullptr, nullptr, true);
        dump.finish();
    }
    // Our own song file of the FLAC's song: it beats the lyrics in the tags.
    dir.write("own/porch.txt", "Artist: Juniper Vale\nAlbum: Almanac\nTitle: Porch Light\n\n"
                               "our own words\n");

    std::string db = (dir.path() / "c.sqlite").string();
    import_report report(nullptr);
    {
        catalogue writer(db, catalogue::mode::read_write);
        import_sources(writer,
                       {dump_path, (dir.path() / "music").string(), (dir.path() / "own").string()},
                       false, report);
    }
    std::map<std::string, std::size_t> expected = {{"duplicate", 2},
                                                   {"instrumental", 1},
                                                   {"no title", 1},
                                                   {"not a lyrics file", 1},
                                                   {"not a song file", 1}};
    EXPECT_EQ(report.reasons(), expected);
    EXPECT_EQ(report.songs(), 8u);
    EXPECT_EQ(report.longer_copies(), 2u);

    catalogue songs(db, catalogue::mode::read_only);
    struct row {
        const char *artist, *album, *title;
        std::string line; // one lyrics line its page shows
    };
    const row rows[] = {
        {"Juniper Vale", "Almanac", "Porch Light", "our own words"},
        {"Juniper Vale", "Almanac", "Tin Roof", "first line<BR>\nsecond line"},
        {"Juniper Vale", "Almanac", "Salt Box", "first line<BR>\nsecond line"},
        {"Juniper Vale", "Almanac", "Rain Gauge", "rain in the gauge<BR>\n<BR>\n second verse"},
        {"Juniper Vale", "Almanac", "Milk Jug", "caf\xE9 au lait"},
        {"Juniper Vale", "Almanac", "Weathervane", "the vane turns"},
        {"The Lamplighters", "Harbour Lights", "Harbour", "lights"},
        {"Hollis Wren", "", "Don't Wait Up", "don't wait up"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.title);
        std::string page = page_of(songs, r.artist, r.album, r.title);
        EXPECT_NE(page.find(page_line(r.line)), std::string::npos) << page;
    }

    // What the API serves beside: the timings of the SYLT frame and of the
    // sidecar LRC, the audio's length, and the dump's instrumental (no
    // search above lists it). Our own file of Porch Light, of no known
    // length, is listed; the FLAC's copy stays another recording beside it.
    struct api_row {
        const char *title;
        std::size_t rows;
        std::string synced;    // of the first row by id
        const char *durations; // every row's, in seconds rounded, by id
        bool instrumental;
    };
    const api_row api_rows[] = {
        {"Tin Roof", 1, "[00:01.00] first line\n[00:02.00] second line\n", "1", false},
        {"Salt Box", 1, "", "1", false},
        {"Rain Gauge", 1, "[00:01.00] rain in the gauge\n[00:02.00]\n[00:03.00] second verse\n",
         "1", false},
        {"Porch Light", 2, "", "1 0", false},
        {"Weathervane", 2, "", "200 1", false},
        {"Interlude", 1, "", "60", true},
    };
    for (const api_row &r : api_rows) {
        SCOPED_TRACE(r.title);
        std::vector<api_match> found =
            songs.api_exact({"Juniper Vale", "Almanac", r.title, true}, match_stage::strict);
        ASSERT_EQ(found.size(), r.rows);
        std::sort(found.begin(), found.end(),
                  [](const api_match &a, const api_match &b) { return a.found.id < b.found.id; });
        std::string durations;
        for (const api_match &m : found)
            durations +=
                (durations.empty() ? "" : " ") + std::to_string((m.found.duration_ms + 500) / 1000);
        EXPECT_EQ(durations, r.durations);
        EXPECT_EQ(found[0].found.synced, r.synced);
        EXPECT_EQ(found[0].found.instrumental, r.instrumental);
    }
    EXPECT_EQ(report.kept_for_api(),
              3u); // Interlude, the dump's Weathervane, the FLAC's Porch Light
}

TEST(MusicImport, DumpAddedLaterKeepsTheSongsAlreadyThere)
{
    temp_dir dir;
    dir.write("own/porch.txt", "Artist: Juniper Vale\nAlbum: Almanac\nTitle: Porch Light\n\n"
                               "our own words\n");
    std::string dump_path = (dir.path() / "lrclib.sqlite3").string();
    {
        lrclib_dump_writer dump(dump_path);
        dump.track(1, "Juniper Vale", "Almanac", "Porch Light", 200, 1);
        dump.lyrics(1, 1, "a longer text from the dump\nthan our own\n", nullptr);
        dump.track(2, "Hollis Wren", "", "Don't Wait Up", 180, 2);
        dump.lyrics(2, 2, "don't wait up\n", nullptr);
        dump.finish();
    }
    std::string db = (dir.path() / "c.sqlite").string();
    for (const std::string &source : {(dir.path() / "own").string(), dump_path}) {
        catalogue writer(db, catalogue::mode::read_write);
        import_report report(nullptr);
        import_sources(writer, {source}, false, report);
        if (source == dump_path) {
            std::map<std::string, std::size_t> expected = {{"already in the catalogue", 1}};
            EXPECT_EQ(report.reasons(), expected);
        }
    }
    catalogue songs(db, catalogue::mode::read_only);
    EXPECT_NE(page_of(songs, "Juniper Vale", "Almanac", "Porch Light").find("our own words<BR>"),
              std::string::npos);
    EXPECT_NE(page_of(songs, "Hollis Wren", "", "Don't Wait Up").find("don't wait up<BR>"),
              std::string::npos);
}

} // namespace
