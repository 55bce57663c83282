// The writers over real files: lyrics embedded in each format the encoders
// make (the decoded audio compared by ffmpeg's md5 before and after), the
// files left alone and why, the sidecars and the rules between jobs, the
// sweep of dead writers' temporaries, and a full disk on a small tmpfs that
// the test mounts (skipped where mounting is not permitted).
#include "lyrics_embed.h"
#include "safe_files.h"
#include "sidecars.h"
#include "stale_temps.h"
#include "tag_reader.h"
#include "write_jobs.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>

namespace {

const std::string work = std::string(VG_TEST_WORK_DIR) + "/tag_writer";
const char lyrics_text[] = "Caf\xC3\xA9 at dawn\nsecond line";

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output of a shell command line.
std::string output_of(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char block[4096];
        size_t got;
        while ((got = fread(block, 1, sizeof block, pipe)) > 0)
            out.append(block, got);
        pclose(pipe);
    }
    return out;
}

// One second of 8 kHz mono noise, so damaged audio cannot decode the same.
std::string noise_wav()
{
    const std::string path = work + "/noise.wav";
    const unsigned rate = 8000, data_size = rate * 2;
    auto le32 = [](unsigned v) {
        return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF), (char)((v >> 16) & 0xFF),
                           (char)(v >> 24)};
    };
    std::string samples;
    unsigned state = 12345;
    for (unsigned i = 0; i < rate; i++) {
        state = state * 1103515245u + 12345u;
        samples += (char)(state >> 16);
        samples += (char)((state >> 24) & 0x3F);
    }
    write_file(path, "RIFF" + le32(36 + data_size) + "WAVEfmt " + le32(16) +
                         std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(rate * 2) +
                         std::string("\x02\x00\x10\x00", 4) + "data" + le32(data_size) + samples);
    return path;
}

// Encodes the noise: the command line's IN and OUT replaced by the paths.
void encode(const std::string &command, const std::string &out)
{
    std::string line = command;
    line.replace(line.find("IN"), 2, quoted(noise_wav()));
    line.replace(line.find("OUT"), 3, quoted(out));
    ASSERT_EQ(system(line.c_str()), 0) << line;
}

std::string decoded_md5(const std::string &path)
{
    return output_of("ffmpeg -loglevel error -i " + quoted(path) + " -map 0:a -f md5 -");
}

// The names in a folder other than the ones given: what a writer left.
std::vector<std::string> left_behind(const std::string &folder, std::vector<std::string> known)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            names.push_back(name);
    }
    return names;
}

std::string show_lyrics(const std::string &path)
{
    audio_tags tags;
    std::vector<embedded_lyrics> lyrics;
    std::string problem, shown;
    if (read_audio_file(path, &tags, &lyrics, &problem) != tags_read)
        return problem;
    for (const embedded_lyrics &l : lyrics) {
        shown += l.frame + "[" + l.language + "]: " + l.text;
        for (const timed_lyrics_line &line : l.lines)
            shown += " @" + std::to_string(line.time) + ":" + line.text;
        shown += "\n";
    }
    return shown;
}

embed_request request_for(const std::string &path, bool timed, bool force = false)
{
    embed_request request;
    request.audio = path;
    request.lyrics.text = lyrics_text;
    request.lyrics.timed = timed;
    if (timed)
        request.lyrics.lines = {{1000, "Caf\xC3\xA9 at dawn"}, {2500, "second line"}};
    request.force = force;
    return request;
}

void fresh_folder(const std::string &folder)
{
    ASSERT_EQ(system(("rm -rf " + quoted(folder) + " && mkdir -p " + quoted(folder)).c_str()), 0);
}

void set_id3v2_version(const std::string &path, TagLib::ID3v2::Version version)
{
    TagLib::MPEG::File file(path.c_str());
    ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version));
}

// The ID3v2 version and the lyrics frame's text encoding, ID3v1's title.
std::string show_id3(const std::string &path)
{
    TagLib::MPEG::File file(path.c_str());
    if (!file.hasID3v2Tag())
        return "no ID3v2";
    std::string shown = "v2." + std::to_string(file.ID3v2Tag()->header()->majorVersion());
    for (TagLib::ID3v2::Frame *frame : file.ID3v2Tag()->frameList("USLT"))
        shown += frame->render()[10] == 3 ? " UTF-8" : " UTF-16";
    if (file.hasID3v1Tag())
        shown += " v1:" + file.ID3v1Tag()->title().to8Bit(true);
    return shown;
}

class tag_writer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { fresh_folder(work); }
    void SetUp() override { clear_stop_signal(); }
};

// Each format: the lyrics read back by the tag reader, MP3's ID3v2 version
// kept (2.2 and none become 2.4, ID3v1 left), the decoded audio and the
// duration unchanged, the permission bits kept, and nothing left beside.
TEST_F(tag_writer, embeds_in_each_format_without_changing_the_audio)
{
    const std::string timed = "USLT[XXX]: Caf\xC3\xA9 at dawn\nsecond line\n"
                              "SYLT[XXX]: Caf\xC3\xA9 at dawn\nsecond line @1000:Caf\xC3\xA9 at "
                              "dawn @2500:second line\n";
    const std::string vorbis = std::string("LYRICS[]: ") + lyrics_text + "\n";
    // Tags of one title frame as older taggers put them in front of a file.
    const std::string id3v22("ID3\x02\0\0\0\0\0\x0BTT2\0\0\x05\0Song", 21),
        id3v23("ID3\x03\0\0\0\0\0\x0FTIT2\0\0\0\x05\0\0\0Song", 25);
    struct {
        const char *file, *encode;
        std::string front; // an ID3v2 tag put in front of the encoder's file
        int id3v2_version; // 4: made so by TagLib after encoding, 0: as it came
        const char *id3_after;
        std::string lyrics;
    } cases[] = {
        {"v23.mp3", "lame --quiet --tt Song IN OUT", "", 0, "v2.3 UTF-16 v1:Song", timed},
        {"v24.mp3", "lame --quiet --tt Song IN OUT", "", 4, "v2.4 UTF-8 v1:Song", timed},
        {"v22.mp3", "lame --quiet -t IN OUT", id3v22, 0, "v2.4 UTF-8", timed},
        {"v1.mp3", "lame --quiet --id3v1-only --tt Song IN OUT", "", 0, "v2.4 UTF-8 v1:Song",
         timed},
        {"song.flac", "flac -s -f -o OUT IN", "", 0, "", vorbis},
        {"id3v2.flac", "flac -s -f -o OUT IN", id3v23, 0, "", vorbis},
        {"song.ogg", "oggenc -Q -o OUT IN", "", 0, "", vorbis},
        {"song.opus", "opusenc --quiet IN OUT", "", 0, "", vorbis},
        {"song.m4a", "ffmpeg -loglevel error -y -i IN -c:a aac OUT", "", 0, "",
         std::string("\xC2\xA9lyr[]: ") + lyrics_text + "\n"},
    };
    const std::string folder = work + "/formats";
    fresh_folder(folder);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder + "/" + c.file;
        encode(c.encode, path);
        if (!c.front.empty()) {
            ASSERT_TRUE(write_file(path, c.front + read_file(path)));
        }
        if (c.id3v2_version) {
            set_id3v2_version(path, (TagLib::ID3v2::Version)c.id3v2_version);
        }
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        const std::string md5 = decoded_md5(path);
        audio_tags before, after;
        std::string problem;
        ASSERT_EQ(read_audio_file(path, &before, nullptr, &problem), tags_read);
        ASSERT_EQ(embed_lyrics(request_for(path, true), &problem), write_done) << problem;
        EXPECT_EQ(show_lyrics(path), c.lyrics);
        if (*c.id3_after) {
            EXPECT_EQ(show_id3(path), c.id3_after);
        }
        EXPECT_EQ(decoded_md5(path), md5);
        ASSERT_EQ(read_audio_file(path, &after, nullptr, &problem), tags_read);
        EXPECT_EQ(after.duration_ms, before.duration_ms);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    std::vector<std::string> known = {"noise.wav"};
    for (const auto &c : cases)
        known.push_back(c.file);
    EXPECT_EQ(left_behind(folder, known), std::vector<std::string>());
}

// The files left as they are, byte for byte, with the reason; and the
// lyrics a file holds replaced only with force (both Vorbis fields gone).
TEST_F(tag_writer, leaves_files_it_must_not_write)
{
    const std::string folder = work + "/rules";
    fresh_folder(folder);
    encode("flac -s -f -o OUT IN", folder + "/plain.flac");
    ASSERT_EQ(symlink("plain.flac", (folder + "/link.flac").c_str()), 0);
    encode("flac -s -f -o OUT IN", folder + "/linked.flac");
    ASSERT_EQ(link((folder + "/linked.flac").c_str(), (folder + "/second.flac").c_str()), 0);
    encode("flac -s -f -o OUT IN", folder + "/readonly.flac");
    ASSERT_EQ(chmod((folder + "/readonly.flac").c_str(), 0444), 0);
    encode("ffmpeg -loglevel error -y -i IN -c:a wavpack OUT", folder + "/song.wv");
    write_file(folder + "/notes.mp3", "not audio at all\n");
    encode("flac -s -f -T LYRICS=old -T UNSYNCEDLYRICS=older -o OUT IN", folder + "/words.flac");
    struct {
        const char *file;
        bool force;
        write_outcome outcome;
        const char *reason;
    } cases[] = {
        {"link.flac", true, write_left, "a symbolic link"},
        {"linked.flac", true, write_left, "more than one hard link"},
        {"readonly.flac", true, write_left, "not writable by you"},
        {"song.wv", true, write_left,
         "WavPack files are not written (MP3, FLAC, Ogg, Opus and MP4 are)"},
        {"notes.mp3", true, write_left, "TagLib does not read it as a valid file of its format"},
        {"words.flac", false, write_left, "its tags hold lyrics already (--force replaces them)"},
        {"missing.flac", true, write_failed, "cannot be read (No such file or directory)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = folder + "/" + c.file, bytes = read_file(path);
        std::string reason;
        EXPECT_EQ(embed_lyrics(request_for(path, false, c.force), &reason), c.outcome);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(read_file(path), bytes);
    }
    std::string reason;
    ASSERT_EQ(embed_lyrics(request_for(folder + "/words.flac", false, true), &reason), write_done)
        << reason;
    // Root may write another user's file that has a write bit; it stays theirs.
    if (geteuid() == 0) {
        encode("flac -s -f -o OUT IN", folder + "/theirs.flac");
        ASSERT_EQ(chown((folder + "/theirs.flac").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((folder + "/theirs.flac").c_str(), 0604), 0);
        ASSERT_EQ(embed_lyrics(request_for(folder + "/theirs.flac", false), &reason), write_done)
            << reason;
        struct stat info;
        ASSERT_EQ(stat((folder + "/theirs.flac").c_str(), &info), 0);
        EXPECT_EQ(std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " " +
                      std::to_string(info.st_mode & 07777),
                  "65534:65534 388"); // 0604
        unlink((folder + "/theirs.flac").c_str());
    }
    EXPECT_EQ(show_lyrics(folder + "/words.flac"), std::string("LYRICS[]: ") + lyrics_text + "\n");
    EXPECT_EQ(
        left_behind(folder, {"noise.wav", "plain.flac", "link.flac", "linked.flac", "second.flac",
                             "readonly.flac", "song.wv", "notes.mp3", "words.flac"}),
        std::vector<std::string>());
}

// A run of jobs: sidecars with the exact bytes and a new file's mode, one
// there before the run left (and the embedding with it) unless force, a base
// name shared by two audio files written once, a symbolic link never
// written through.
TEST_F(tag_writer, jobs_write_sidecars_by_the_rules)
{
    const std::string folder = work + "/jobs";
    fresh_folder(folder);
    const std::string text = folder + "/text", lrc = folder + "/lrc";
    write_file(text, std::string(lyrics_text) + "\n");
    write_file(lrc, "[00:01.00]Caf\xC3\xA9 at dawn\n");
    for (const char *name : {"a.flac", "a.ogg", "b.flac", "c.flac", "d.flac", "d.ogg"})
        encode(name[2] == 'o' ? "oggenc -Q -o OUT IN" : "flac -s -f -o OUT IN",
               folder + "/" + name);
    write_file(folder + "/b.txt", "mine\n");
    write_file(folder + "/elsewhere.txt", "not to be changed\n");
    ASSERT_EQ(symlink("elsewhere.txt", (folder + "/c.lrc").c_str()), 0);
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "force" : "no force");
        write_run run;
        run.options = {true, true, force};
        for (const char *name : {"a.flac", "a.ogg", "b.flac", "c.flac"})
            run.jobs.push_back({folder + "/" + name, text, lrc, ""});
        // A job that cannot write its base name's files leaves them to the next.
        run.jobs.push_back({folder + "/d.flac", folder + "/missing", lrc, ""});
        run.jobs.push_back({folder + "/d.ogg", text, lrc, ""});
        note_existing_sidecars(&run);
        for (size_t i = 0; i < run.jobs.size(); i++)
            run_write_job(&run, i);
        auto show = [&run](size_t i) {
            const job_result &r = run.results[i];
            std::string shown = std::string(r.beside ? "beside" : "not beside") + " (" +
                                r.beside_reason + ") " + std::to_string(r.sidecars.size()) +
                                (r.embedded ? " embedded (" : " not embedded (") +
                                r.embedded_reason + ")";
            return shown;
        };
        if (!force) {
            EXPECT_EQ(show(0), "beside () 2 embedded ()");
            EXPECT_EQ(show(1), "beside (shared with a.flac) 2 embedded ()");
            EXPECT_EQ(show(2), "not beside (b.txt was there before this run (--force replaces "
                               "it)) 0 not embedded (b.txt was there before this run)");
            EXPECT_EQ(show(3), "not beside (c.lrc was there before this run (--force replaces "
                               "it)) 0 not embedded (c.lrc was there before this run)");
            EXPECT_EQ(show(4), "not beside (TEXT_FILE cannot be read (No such file or "
                               "directory)) 0 not embedded (TEXT_FILE cannot be read (No such "
                               "file or directory))");
            EXPECT_EQ(show(5), "beside () 2 embedded ()");
            EXPECT_EQ(read_file(folder + "/a.txt"), read_file(text));
            EXPECT_EQ(read_file(folder + "/a.lrc"), read_file(lrc));
            struct stat info;
            ASSERT_EQ(stat((folder + "/a.txt").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, new_file_mode());
        } else {
            EXPECT_EQ(show(2), "beside () 2 embedded ()");
            EXPECT_EQ(read_file(folder + "/b.txt"), read_file(text));
            EXPECT_EQ(show(3), "not beside (c.lrc is a symbolic link) 0 embedded ()");
        }
    }
    EXPECT_EQ(read_file(folder + "/elsewhere.txt"), "not to be changed\n");
    EXPECT_EQ(left_behind(folder, {"noise.wav", "text", "lrc", "a.flac", "a.ogg", "b.flac",
                                   "c.flac", "d.flac", "d.ogg", "a.txt", "a.lrc", "b.txt", "b.lrc",
                                   "c.lrc", "d.txt", "d.lrc", "elsewhere.txt"}),
              std::vector<std::string>());
}

// A name near the file system's limit still gets its sidecars and its
// tags: the temporaries' names are cut (never inside a UTF-8 letter), and
// nothing is left behind.
TEST_F(tag_writer, names_near_the_limit_are_written)
{
    const std::string folder = work + "/long";
    fresh_folder(folder);
    // 240 bytes of letters, then two-byte letters across where a cut falls.
    std::string base(240, 'L');
    for (int i = 0; i < 5; i++)
        base += "\xC5\x81";
    const std::string audio = folder + "/" + base + ".flac", text = folder + "/text";
    encode("flac -s -f -o OUT IN", audio);
    write_file(text, std::string(lyrics_text) + "\n");
    write_run run;
    run.options = {true, true, false};
    run.jobs.push_back({audio, text, "", ""});
    note_existing_sidecars(&run);
    run_write_job(&run, 0);
    EXPECT_EQ(run.results[0].beside_reason, "");
    EXPECT_EQ(run.results[0].embedded_reason, "");
    EXPECT_EQ(read_file(folder + "/" + base + ".txt"), read_file(text));
    EXPECT_NE(show_lyrics(audio).find(lyrics_text), std::string::npos);
    EXPECT_EQ(left_behind(folder, {"noise.wav", "text", base + ".flac", base + ".txt"}),
              std::vector<std::string>());
}

// The sweep takes what no live writer holds and what is older than an
// hour, in every folder below (not through links), and nothing else.
TEST_F(tag_writer, sweep_removes_dead_and_old_temporaries)
{
    const std::string folder = work + "/sweep";
    fresh_folder(folder);
    ASSERT_TRUE(make_folder(folder + "/album"));
    ASSERT_TRUE(make_folder(work + "/sweep_outside"));
    ASSERT_EQ(symlink((work + "/sweep_outside").c_str(), (folder + "/link").c_str()), 0);
    const std::string dead = folder + "/album/Song.flac.vgembed-Ab12Cd",
                      live = folder + "/Song.txt.vgbeside-Zz9Yy8",
                      old = folder + "/album/Old.mp3.vgembed-000000",
                      outside = work + "/sweep_outside/Far.flac.vgembed-abcdef";
    for (const std::string &path : {dead, live, old, outside})
        write_file(path, "partial");
    for (const char *name : {"Song.flac", "Song.flac.vgembed-Ab12C", "Song.vgembed-Ab12Cd!"})
        write_file(folder + "/" + name, "keep");
    int held_live = open(live.c_str(), O_RDONLY), held_old = open(old.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held_live, LOCK_EX), 0);
    ASSERT_EQ(flock(held_old, LOCK_EX), 0);
    const struct timespec two_hours_ago[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), two_hours_ago, 0), 0);
    std::vector<std::string> removed, problems;
    ASSERT_TRUE(sweep_stale_temps(folder, time(nullptr), &removed, &problems));
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{old, dead}));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(read_file(live), "partial");
    EXPECT_EQ(read_file(outside), "partial");
    EXPECT_EQ(left_behind(folder, {"album", "link", "Song.txt.vgbeside-Zz9Yy8", "Song.flac",
                                   "Song.flac.vgembed-Ab12C", "Song.vgembed-Ab12Cd!"}),
              std::vector<std::string>());
    close(held_live);
    close(held_old);
}

// A stop signal before the rename gives the job up: the file as it was and
// no copy left.
TEST_F(tag_writer, stop_signal_gives_up_before_replacing)
{
    const std::string folder = work + "/stop";
    fresh_folder(folder);
    encode("flac -s -f -o OUT IN", folder + "/song.flac");
    const std::string bytes = read_file(folder + "/song.flac");
    note_stop_signal(SIGTERM);
    std::string reason;
    EXPECT_EQ(embed_lyrics(request_for(folder + "/song.flac", false), &reason), write_interrupted);
    EXPECT_EQ(reason, "interrupted");
    EXPECT_EQ(read_file(folder + "/song.flac"), bytes);
    EXPECT_EQ(left_behind(folder, {"noise.wav", "song.flac"}), std::vector<std::string>());
}

// A small tmpfs, mounted for the test and unmounted however it ends.
class full_disk : public tag_writer {
  protected:
    const std::string mount_point = work + "/small_disk";
    bool mounted = false;
    void SetUp() override
    {
        tag_writer::SetUp();
        make_folder(mount_point);
        mounted = mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") == 0;
        if (!mounted)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    void TearDown() override
    {
        if (mounted)
            umount2(mount_point.c_str(), MNT_DETACH);
    }
    // Fills the disk until free bytes are left (0: full), by a file of its own.
    void fill_leaving(size_t free_bytes)
    {
        unlink((mount_point + "/filler").c_str());
        int fd = open((mount_point + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        std::string block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        if (free_bytes) {
            ASSERT_EQ(truncate((mount_point + "/filler").c_str(),
                               std::filesystem::file_size(mount_point + "/filler") - free_bytes),
                      0);
        }
    }
};

// With no byte free, with room for half a copy, and with room for the copy
// but not the tags' growth: the disk is full, the file is byte for byte as
// it was and no copy or temporary is left; the sidecars likewise.
TEST_F(full_disk, leaves_the_file_as_it_was)
{
    const std::string path = mount_point + "/song.flac";
    encode("flac -s -f -o OUT IN", work + "/full.flac");
    const std::string bytes = read_file(work + "/full.flac");
    ASSERT_TRUE(write_file(path, bytes));
    for (size_t free_bytes : {(size_t)0, bytes.size() / 2, bytes.size() + 4096}) {
        SCOPED_TRACE(free_bytes);
        fill_leaving(free_bytes);
        std::string reason;
        EXPECT_EQ(embed_lyrics(request_for(path, false), &reason), write_failed);
        EXPECT_EQ(reason, "the disk is full");
        EXPECT_EQ(read_file(path), bytes);
        std::vector<std::string> written;
        EXPECT_EQ(write_sidecars({{mount_point + "/song.txt", std::string(300000, 'l')}}, false,
                                 &written, &reason),
                  write_failed);
        EXPECT_EQ(reason, "the disk is full");
        EXPECT_EQ(left_behind(mount_point, {"song.flac", "filler"}), std::vector<std::string>());
    }
}

} // namespace
