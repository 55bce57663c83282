// The tag reader and the music folder walk over real files: one second of
// silence encoded by the packaged encoders (flac, lame, oggenc, opusenc,
// ffmpeg), tagged by them, and where an encoder cannot write a frame
// (ID3v2 lyrics, APE on MP3) by TagLib in the test.
#include "music_folder.h"
#include "tag_reader.h"

#include "show_bytes.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

namespace {

// Builds small audio files with real encoders, adds frames where a row needs them, then compares
// what the reader returns with one-line text forms of the tags and lyrics. The show_ helpers make
// those text forms, so an expectation is a plain string and a mismatch prints readably. The
// fixture empties this folder once before its first test; its tests then share the folder and rely
// on using different names in it. The walk test keeps its files in a subfolder, so what other
// tests leave here does not reach its result.
const std::string work = std::string(VG_TEST_WORK_DIR) + "/tag_reader";

// A shell word for a command line: the text in single quotes.
std::string quoted(const std::string &text)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'. Everything else, spaces and
    // dollar signs included, reaches the command unchanged.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One second of 8 kHz mono silence as a WAV file, the encoders' input.
std::string silence_wav()
{
    const std::string path = work + "/silence.wav";
    // Two bytes per sample, one channel: 8000 samples make 16000 data bytes.
    const unsigned rate = 8000, data_size = rate * 2;
    // RIFF numbers are little-endian, lowest byte first, whatever the host's order: 16000 (0x3E80)
    // becomes 80 3E 00 00.
    auto le32 = [](unsigned v) {
        return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF), (char)((v >> 16) & 0xFF),
                           (char)(v >> 24)};
    };
    // The RIFF size counts what follows its own field: 36 header bytes plus 16000 of data, 16036
    // here. The two literals with zero bytes need their explicit length 4, since a plain C string
    // would end at the first zero and shift every later field. They hold format 1 (PCM) with 1
    // channel, and 2 bytes per frame with 16 bits per sample.
    std::string wav = "RIFF" + le32(36 + data_size) + "WAVEfmt " + le32(16) +
                      std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(rate * 2) +
                      std::string("\x02\x00\x10\x00", 4) + "data" + le32(data_size) +
                      std::string(data_size, '\0');
    write_file(path, wav);
    return path;
}

// Runs an encoder's command line with IN and OUT replaced by the paths.
void encode(const std::string &command, const std::string &out)
{
    // The command must contain both placeholders, as replace throws when find returns npos. Only
    // the first match is replaced and case counts, so no capital IN or OUT may stand earlier in a
    // title or option. OUT is searched after the input path has gone in, while the output path is
    // never searched.
    std::string line = command;
    line.replace(line.find("IN"), 2, quoted(silence_wav()));
    line.replace(line.find("OUT"), 3, quoted(out));
    // ASSERT_EQ needs a function returning void and leaves only this one, so a caller continues
    // after a failed encoder.
    ASSERT_EQ(system(line.c_str()), 0) << line;
}

// A text for a row of expectations: show_bytes without its quotes (LF as \x0A).
std::string plain(const std::string &text)
{
    // The whole text is shown, so there are no "..." marks, and a quote inside it appears as \x22.
    // The first and last characters are therefore exactly the added quotes.
    std::string shown = show_bytes(text);
    return shown.substr(1, shown.size() - 2);
}

// Gives one row per lyrics entry, as frame[language|description]: text, followed by " @time:line"
// for each timed line. Line ends inside texts and timed lines appear as \x0A, so a real LF there
// cannot be mistaken for the end of a row. No lyrics gives an empty string.
std::string show_lyrics(const std::vector<embedded_lyrics> &lyrics)
{
    std::string shown;
    for (const embedded_lyrics &l : lyrics) {
        shown += plain(l.frame) + "[" + l.language + "|" + l.description + "]: " + plain(l.text);
        for (const timed_lyrics_line &line : l.lines)
            shown += " @" + std::to_string(line.time) + ":" + plain(line.text);
        shown += "\n";
    }
    return shown;
}

// Joins artist, album, title, disc and track in that order. Tags with nothing in them give
// "|||0|0".
std::string show_tags(const audio_tags &t)
{
    return plain(t.artist) + "|" + plain(t.album) + "|" + plain(t.title) + "|" +
           std::to_string(t.disc) + "|" + std::to_string(t.track);
}

class tag_files : public ::testing::Test {
  protected:
    // Runs once for the suite, not before each test. Removing the old folder matters because
    // mkfifo and symlink fail on a name left by an earlier run.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(system(("rm -rf " + quoted(work) + " && mkdir -p " + quoted(work)).c_str()), 0);
    }
};

// ID3v2 lyrics frames as a tagger writes them: a USLT with language and
// descriptor, a SYLT of one line per entry, a SYLT of syllables whose entries
// mark the line ends, and a SYLT of chords, which holds no words.
void add_id3v2_lyrics(const std::string &path)
{
    using namespace TagLib::ID3v2;
    TagLib::MPEG::File file(path.c_str());
    Tag *tag = file.ID3v2Tag(true);
    auto *uslt = new UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    uslt->setLanguage("eng");
    uslt->setDescription("album version");
    uslt->setText(
        TagLib::String("Caf\xC3\xA9 at dawn\r\nsecond line\r\n\r\n", TagLib::String::UTF8));
    tag->addFrame(uslt);
    auto add_sylt = [tag](SynchronizedLyricsFrame::Type type,
                          const SynchronizedLyricsFrame::SynchedTextList &entries) {
        auto *sylt = new SynchronizedLyricsFrame(TagLib::String::UTF8);
        sylt->setLanguage("deu");
        sylt->setTimestampFormat(SynchronizedLyricsFrame::AbsoluteMilliseconds);
        sylt->setType(type);
        sylt->setSynchedText(entries);
        tag->addFrame(sylt);
    };
    SynchronizedLyricsFrame::SynchedTextList lines, syllables, chords;
    lines.append({1000, "first line"});
    lines.append({2500, "second line"});
    syllables.append({0, "Tin "});
    syllables.append({400, "roof"});
    syllables.append({900, "\nrain"});
    chords.append({0, "Am"});
    add_sylt(SynchronizedLyricsFrame::Lyrics, lines);
    add_sylt(SynchronizedLyricsFrame::Other, syllables);
    add_sylt(SynchronizedLyricsFrame::Chord, chords);
    ASSERT_TRUE(file.save());
}

void add_ape_lyrics(const std::string &path)
{
    TagLib::MPEG::File file(path.c_str());
    file.APETag(true)->addValue("Lyrics", "ape words\nline two");
    // AllTags with StripNone writes the APE tag and removes no other, so the row can expect the
    // encoder's names beside the APE lyrics.
    ASSERT_TRUE(file.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone));
}

// Each format with the names and lyrics its tags carry; the lyrics as the
// import would store them (LF line ends, trailing blank lines gone).
TEST_F(tag_files, each_format_gives_its_names_and_lyrics)
{
    struct {
        const char *file, *encode;
        void (*tag_more)(const std::string &);
        const char *tags, *lyrics;
    } cases[] = {
        {"vorbis_comments.flac",
         "flac -s -f -T ARTIST='Juniper Vale' -T ALBUM='Tin Roof Almanac' -T TITLE='Salt Road' "
         "-T TRACKNUMBER=3/12 -T DISCNUMBER=2/2 -T LYRICS=\"$(printf 'one\\r\\ntwo\\r\\n')\" "
         "-o OUT IN",
         nullptr, "Juniper Vale|Tin Roof Almanac|Salt Road|2|3", "LYRICS[|]: one\\x0Atwo\n"},
        {"id3v2.mp3",
         "lame --quiet --tt 'Salt Road' --ta 'Juniper Vale' --tl 'Tin Roof Almanac' --tn 5/12 "
         "--tv TPOS=1/2 IN OUT",
         add_id3v2_lyrics, "Juniper Vale|Tin Roof Almanac|Salt Road|1|5",
         "USLT[eng|album version]: Caf\\xC3\\xA9 at dawn\\x0Asecond line\n"
         "SYLT[deu|]: first line\\x0Asecond line @1000:first line @2500:second line\n"
         "SYLT[deu|]: Tin roof\\x0Arain @0:Tin @400:roof @900:rain\n"},
        {"id3v1_only.mp3", "lame --quiet --id3v1-only --tt Song --ta Band --tl Disc --tn 7 IN OUT",
         nullptr, "Band|Disc|Song|0|7", ""},
        {"album_artist_only.mp3", "lame --quiet --tt Song --tv TPE2='The Band' --tl Disc IN OUT",
         nullptr, "The Band|Disc|Song|0|0", ""},
        {"ape_on_mp3.mp3", "lame --quiet --tt Song --ta Band --tl Disc IN OUT", add_ape_lyrics,
         "Band|Disc|Song|0|0", "Lyrics[|]: ape words\\x0Aline two\n"},
        {"vorbis.ogg",
         "oggenc -Q -a Band -l Disc -t Song -N 4 -c UNSYNCEDLYRICS=later -c LYRICS=first -o OUT IN",
         nullptr, "Band|Disc|Song|0|4", "LYRICS[|]: first\nUNSYNCEDLYRICS[|]: later\n"},
        {"opus.opus",
         "opusenc --quiet --artist Band --album Disc --title Song --comment TRACKNUMBER=02 "
         "--comment LYRICS=words IN OUT",
         nullptr, "Band|Disc|Song|0|2", "LYRICS[|]: words\n"},
        {"mp4.m4a",
         "ffmpeg -loglevel error -y -i IN -c:a aac -metadata album_artist='The Band' "
         "-metadata album=Disc -metadata title=Song -metadata track=9/12 -metadata disc=1/1 "
         "-metadata lyrics='mp4 words' OUT",
         nullptr, "The Band|Disc|Song|1|9", "\\xC2\\xA9lyr[|]: mp4 words\n"},
        {"wavpack.wv",
         "ffmpeg -loglevel error -y -i IN -c:a wavpack -metadata artist=Band -metadata album=Disc "
         "-metadata title=Song -metadata lyrics='wv words' OUT",
         nullptr, "Band|Disc|Song|0|0", "Lyrics[|]: wv words\n"},
        {"untagged.flac", "flac -s -f -o OUT IN", nullptr, "|||0|0", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = work + "/" + c.file;
        encode(c.encode, path);
        if (c.tag_more)
            c.tag_more(path);
        audio_tags tags;
        std::vector<embedded_lyrics> lyrics;
        std::string problem;
        ASSERT_EQ(read_audio_file(path, &tags, &lyrics, &problem), tags_read) << problem;
        EXPECT_EQ(show_tags(tags), c.tags);
        EXPECT_EQ(show_lyrics(lyrics), c.lyrics);
        // The same bytes from memory, told by content alone, read the same.
        audio_tags from_bytes;
        std::vector<embedded_lyrics> lyrics_from_bytes;
        ASSERT_EQ(read_audio_bytes(read_file(path), &from_bytes, &lyrics_from_bytes, &problem),
                  tags_read);
        EXPECT_EQ(show_tags(from_bytes), c.tags);
        EXPECT_EQ(show_lyrics(lyrics_from_bytes), c.lyrics);
    }
}

// Files that cannot be read say why, and a FIFO named like a song is never
// opened (reading it would wait for a writer for ever).
TEST_F(tag_files, unreadable_files_say_why_and_never_block)
{
    write_file(work + "/empty.mp3", "");
    write_file(work + "/text.mp3", "these are notes, not audio\n");
    write_file(work + "/cut.flac", "fLaC\x00\x00\x00\x22");
    ASSERT_EQ(mkfifo((work + "/pipe.ogg").c_str(), 0600), 0);
    struct {
        const char *file;
        tag_read_status status;
        const char *problem;
    } cases[] = {
        {"empty.mp3", tags_empty_file, "holds no byte"},
        {"text.mp3", tags_damaged, "holds no audio TagLib can read"},
        {"cut.flac", tags_damaged, "holds no audio TagLib can read"},
        {"pipe.ogg", tags_unreadable, "is not a regular file"},
        {"missing.opus", tags_unreadable, "cannot be read (No such file or directory)"},
    };
    // The outputs start with a junk title and one lyrics entry, so the last two checks prove that
    // a failed read clears them instead of leaving old values. The problem is matched as a
    // substring, so the message may say more.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        audio_tags tags;
        tags.title = "junk";
        std::vector<embedded_lyrics> lyrics(1);
        std::string problem;
        EXPECT_EQ(read_audio_file(work + "/" + c.file, &tags, &lyrics, &problem), c.status);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(show_tags(tags), "|||0|0");
        EXPECT_TRUE(lyrics.empty());
    }
    audio_tags tags;
    std::string problem;
    // A null lyrics pointer is accepted when only the names are wanted.
    EXPECT_EQ(read_audio_bytes("", &tags, nullptr, &problem), tags_empty_file);
    // Bytes of 0xFF carry the set bits that begin an MPEG frame sync, yet must still be reported
    // as damaged.
    EXPECT_EQ(read_audio_bytes(std::string(4096, '\xFF'), &tags, nullptr, &problem), tags_damaged);
}

TEST(leading_tag_number, table)
{
    struct {
        const char *text;
        int number;
    } cases[] = {{"3/12", 3},    {" 07", 7},   {"12", 12},
                 {"", 0},        {"x1", 0},    {"-1", 0},
                 {"9999", 9999}, {"10000", 0}, {"99999999999999999999", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(leading_tag_number(c.text), c.number) << c.text;
}

TEST(is_audio_file_name, table)
{
    // Case is ignored and only the last extension of the last path part counts.
    for (const char *name : {"a.mp3", "A.FLAC", "x.y.Opus", "dir.d/t.m4a", "t.wv", "t.ogg"})
        EXPECT_TRUE(is_audio_file_name(name)) << name;
    // A bare "mp3" has no dot, "a." has nothing after it, and the dot in "dir.mp3/notes" belongs
    // to the folder.
    for (const char *name : {"notes.txt", "cover.jpg", "disc.cue", "mp3", "dir.mp3/notes", "a."})
        EXPECT_FALSE(is_audio_file_name(name)) << name;
}

// Cuts the root off by length, so each path must begin with root exactly as passed; without a
// slash at its end the rows begin with "/". Tracks keep the walk's order, which is what the walk
// test checks, and the left-out files and folders follow with their reasons.
std::string show_folder(const music_folder &found, const std::string &root)
{
    std::string shown;
    for (const music_track &t : found.tracks)
        shown += t.path.substr(root.size()) + " " + show_tags(t.tags) + "\n";
    for (const music_left_out &f : found.untitled)
        shown += "untitled " + f.path.substr(root.size()) + ": " + f.reason + "\n";
    for (const music_left_out &f : found.unreadable_folders)
        shown += "folder " + f.path.substr(root.size()) + ": " + f.reason + "\n";
    return shown;
}

// A folder as users keep one: two albums in folders of their own, the
// tracks' files named in another order than their numbers, a second disc and
// a track without a disc number, cover art and notes, an untagged and an
// empty file, a link to a file already seen, a link back up the tree and a
// FIFO.
TEST_F(tag_files, folder_walk_orders_by_album_disc_track_and_path)
{
    const std::string root = work + "/music";
    const std::string flac = "flac -s -f -T ARTIST=Band -T ALBUM=%s -T TITLE=%s -T "
                             "TRACKNUMBER=%s -T DISCNUMBER=%s -o OUT IN";
    auto tagged = [&flac](const std::string &path, const char *album, const char *title,
                          const char *track, const char *disc) {
        char command[512];
        snprintf(command, sizeof command, flac.c_str(), album, title, track, disc);
        encode(command, path);
    };
    ASSERT_EQ(system(("mkdir -p " + quoted(root + "/B album/cd2") + " " + quoted(root + "/A album"))
                         .c_str()),
              0);
    tagged(root + "/B album/z first.flac", "B", "One", "1", "1");
    tagged(root + "/B album/a second.flac", "B", "Two", "2", "1");
    tagged(root + "/B album/cd2/a first of disc two.flac", "B", "Three", "1", "2");
    // No disc number: on the first disc, after its track 2, before disc 2.
    tagged(root + "/B album/no disc.flac", "B", "Between", "3", "");
    tagged(root + "/A album/only.flac", "A", "Alone", "", "");
    tagged(root + "/A album/same number.flac", "A", "Twin", "", "");
    encode("flac -s -f -o OUT IN", root + "/A album/untagged.flac");
    write_file(root + "/A album/empty.mp3", "");
    write_file(root + "/A album/notes.txt", "liner notes\n");
    write_file(root + "/A album/cover.jpg", "\xFF\xD8\xFF");
    ASSERT_EQ(symlink("only.flac", (root + "/A album/link to only.flac").c_str()), 0);
    ASSERT_EQ(symlink("..", (root + "/B album/cd2/up").c_str()), 0);
    ASSERT_EQ(symlink("gone.mp3", (root + "/A album/dangling.mp3").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/B album/pipe.flac").c_str(), 0600), 0);

    music_folder found;
    std::string error;
    ASSERT_TRUE(walk_music_folder(root, &found, &error)) << error;
    EXPECT_EQ(show_folder(found, root),
              "/A album/only.flac Band|A|Alone|0|0\n"
              "/A album/same number.flac Band|A|Twin|0|0\n"
              "/B album/z first.flac Band|B|One|1|1\n"
              "/B album/a second.flac Band|B|Two|1|2\n"
              "/B album/no disc.flac Band|B|Between|0|3\n"
              "/B album/cd2/a first of disc two.flac Band|B|Three|2|1\n"
              "untitled /A album/dangling.mp3: cannot be read (No such file or directory)\n"
              "untitled /A album/empty.mp3: holds no byte (an empty audio file)\n"
              "untitled /A album/untagged.flac: its tags have no title, no artist (nor album "
              "artist) and no album\n");
}

TEST_F(tag_files, folder_that_cannot_be_walked_says_why)
{
    write_file(work + "/a file", "x");
    ASSERT_EQ(system(("mkdir -p " + quoted(work + "/no audio/deeper")).c_str()), 0);
    write_file(work + "/no audio/deeper/readme.txt", "x");
    struct {
        std::string root, error;
    } cases[] = {
        {work + "/nowhere", work + "/nowhere: does not exist"},
        {work + "/a file", work + "/a file: is not a folder"},
    };
    for (const auto &c : cases) {
        music_folder found;
        std::string error;
        EXPECT_FALSE(walk_music_folder(c.root, &found, &error));
        EXPECT_EQ(error, c.error);
    }
    music_folder found;
    std::string error;
    // A tree without audio is a success with empty lists, not an error, and the root may end in a
    // slash.
    ASSERT_TRUE(walk_music_folder(work + "/no audio/", &found, &error)) << error;
    EXPECT_TRUE(found.tracks.empty() && found.untitled.empty());
}

} // namespace
