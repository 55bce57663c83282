// The worker's reply cache: every reply it gives is byte for byte what the
// catalogue gives uncached, for each HTTP version and method; a reload's
// catalogue never gets the replies of the one before; the byte budget holds.
#include "catalogue/catalogue.h"
#include "import/import_report.h"
#include "import/import_sources.h"
#include "serve/reply_cache.h"
#include "serve/responder.h"
#include "show_bytes.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace lyricsd;

namespace {

// A read-only catalogue of one song, "Tide" by The Lamplighters, whose lyrics are lyrics.
std::shared_ptr<catalogue> one_song_catalogue(temp_dir &dir, const std::string &name,
                                              const std::string &lyrics)
{
    dir.write(name + "/1.txt",
              "Artist: The Lamplighters\nAlbum: Harbour Lights\nTitle: Tide\n\n" + lyrics + "\n");
    std::string db = (dir.path() / (name + ".sqlite")).string();
    {
        catalogue writer(db, catalogue::mode::read_write);
        import_report report(nullptr);
        import_sources(writer, {(dir.path() / name).string()}, true, report);
    }
    return std::make_shared<catalogue>(db, catalogue::mode::read_only);
}

std::string uncached(const request_line &request, http_version version, catalogue &songs)
{
    return frame_reply(version, respond(request, songs));
}

TEST(ReplyCache, GivesTheUncachedBytesAndKeepsThemPerRequest)
{
    temp_dir dir;
    auto songs = one_song_catalogue(dir, "a", "first tide");
    const std::string key = songs->list().at(0).key;
    reply_cache cache(64, 1 << 20);
    cache.use(songs);

    struct row {
        const char *method;
        std::string target;
        http_version version;
    };
    const row rows[] = {
        {"GET", "/query/get?s=" + key, http_version::v1_0},
        {"GET", "/query/get?s=" + key, http_version::v1_1},  // same target, other status line
        {"GET", "/query/get?s=" + key, http_version::v0_9},  // body alone
        {"HEAD", "/query/get?s=" + key, http_version::v1_0}, // 405, not the page
        {"GET", "/query/normal?artist=lamplighters&album=&song=tide", http_version::v1_0},
        {"GET", "/query/normal?artist=nobody&album=&song=", http_version::v1_0},
        {"GET", "/query/get?s=vg000000000000", http_version::v1_0}, // 404
        {"GET", "/query/get?s=%zz", http_version::v1_0},            // 400
        {"GET", "/elsewhere", http_version::v1_0},
    };
    std::shared_ptr<const std::string> first[std::size(rows)];
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const row &r = rows[i];
            request_line request{r.method, r.target, r.version};
            framed_reply got = cache.reply_to(request, r.version, *songs);
            std::string want = uncached(request, r.version, *songs);
            ASSERT_EQ(show_bytes(*got.bytes), show_bytes(want)) << r.method << " " << r.target;
            EXPECT_EQ(got.status, respond(request, *songs).status) << r.target;
            if (pass == 0)
                first[i] = got.bytes;
            else
                EXPECT_EQ(got.bytes, first[i]) << "made again: " << r.method << " " << r.target;
        }
    EXPECT_GT(cache.bytes_held(), 0u);
}

TEST(ReplyCache, ReloadedCatalogueNeverGetsTheRepliesOfTheOneBefore)
{
    temp_dir dir;
    auto before = one_song_catalogue(dir, "before", "old tide");
    auto after = one_song_catalogue(dir, "after", "new tide");
    const std::string target = "/query/get?s=" + before->list().at(0).key;
    ASSERT_EQ(before->list().at(0).key, after->list().at(0).key);
    const request_line request{"GET", target, http_version::v1_0};
    reply_cache cache(64, 1 << 20);

    cache.use(before);
    EXPECT_NE(cache.reply_to(request, http_version::v1_0, *before).bytes->find("old tide"),
              std::string::npos);
    cache.use(after);
    EXPECT_NE(cache.reply_to(request, http_version::v1_0, *after).bytes->find("new tide"),
              std::string::npos);
    // A connection that began before the reload still gets its own
    // catalogue's page, and that page is not kept for the new one.
    const std::size_t held = cache.bytes_held();
    EXPECT_NE(cache.reply_to(request, http_version::v1_0, *before).bytes->find("old tide"),
              std::string::npos);
    EXPECT_EQ(cache.bytes_held(), held);
    EXPECT_NE(cache.reply_to(request, http_version::v1_0, *after).bytes->find("new tide"),
              std::string::npos);
}

TEST(ReplyCache, StaysWithinItsBudget)
{
    temp_dir dir;
    auto songs = one_song_catalogue(dir, "a", std::string(3000, 'x'));
    const std::string page = "/query/get?s=" + songs->list().at(0).key;
    // A budget whose sixteenth is below the page: the page is given, never kept.
    reply_cache small(64, 16 * 1000);
    small.use(songs);
    const request_line request{"GET", page, http_version::v1_0};
    auto a = small.reply_to(request, http_version::v1_0, *songs).bytes;
    auto b = small.reply_to(request, http_version::v1_0, *songs).bytes;
    EXPECT_EQ(*a, *b);
    EXPECT_NE(a, b);
    EXPECT_EQ(small.bytes_held(), 0u);

    // Many distinct small replies (404s) into a budget of a few: never over it.
    const std::size_t budget = 4096;
    reply_cache tight(1024, budget);
    tight.use(songs);
    for (int i = 0; i < 500; ++i) {
        const std::string target = "/missing/" + std::to_string(i);
        const request_line missing{"GET", target, http_version::v1_0};
        auto got = tight.reply_to(missing, http_version::v1_0, *songs);
        ASSERT_EQ(*got.bytes, uncached(missing, http_version::v1_0, *songs));
        ASSERT_LE(tight.bytes_held(), budget) << i;
    }
    EXPECT_GT(tight.bytes_held(), 0u);
}

} // namespace
