// The pages as bytes: the song page of a hand-written fixture, the results
// page (link form, escaping, the "No songs found" page) and the error pages.
#include "page_fixture.h"
#include "serve/pages.h"
#include "show_bytes.h"

#include <gtest/gtest.h>

using namespace lyricsd;

namespace {

// The whole page is compared, so a change to the markup needs the same change in fixture_page.
TEST(SongPage, FixtureBytes)
{
    EXPECT_EQ(show_bytes(render_song_page(fixture_song())), show_bytes(fixture_page));
}

// The lyrics part alone, for the verse layouts the fixture does not cover.
TEST(SongPage, VerseLayouts)
{
    struct row {
        const char *name;
        const char *lyrics;
        const char *body;
    };
    // Each lyrics line ends in <BR>, and an empty line between verses becomes a <BR> of its own.
    // The first line of every verse but the first gets one extra space in front: "   b" with three
    // spaces comes out with four, while "   c" below it keeps its three.
    const row rows[] = {
        {"one line", "only\n", "only<BR>\n"},
        {"one verse", "a\nb\n", "a<BR>\nb<BR>\n"},
        {"first verse begins with spaces", "  a\nb\n\nc\n", "  a<BR>\nb<BR>\n<BR>\n c<BR>\n"},
        {"verse of indented lines", "a\n\n   b\n   c\n", "a<BR>\n<BR>\n    b<BR>\n   c<BR>\n"},
        {"\"&\" is written as it is", "&lt;BR&gt; & &amp;\n", "&lt;BR&gt; & &amp;<BR>\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string page = render_song_page({{"k", "A", "B", "T"}, r.lyrics});
        // These two markers enclose the lyrics in the page, so they have to follow any change to
        // the title heading or the closing rule.
        std::string head = "<I><B>T</B></I><P>\n";
        std::string tail = "<HR NOSHADE";
        std::size_t from = page.find(head) + head.size();
        std::string body = page.substr(from, page.find(tail) - from);
        EXPECT_EQ(show_bytes(body), show_bytes(r.body));
    }
}

TEST(ResultsPage, OneLinkPerSongAndNoEcho)
{
    std::string page = render_results_page(
        {{"vg1", "Zoë & the Quiet", "Œuvres", "Say \"Hi\""}, {"vg2", "B", "C", "<D>"}});
    // The names go in as UTF-8 and come out with one byte per character, as in windows-1252: ë is
    // EB and Œ is 8C. Unlike in the lyrics, "&" is escaped here, while the double quotes stay as
    // they are.
    EXPECT_EQ(
        show_bytes(page),
        show_bytes(
            "<HTML><HEAD><TITLE>Search results</TITLE></HEAD><BODY>\n"
            "<A HREF=\"/query/get?s=vg1\">Zo\xEB &amp; the Quiet - \x8Cuvres - Say \"Hi\"</A><BR>\n"
            "<A HREF=\"/query/get?s=vg2\">B - C - &lt;D&gt;</A><BR>\n"
            "</BODY></HTML>\n"));
}

TEST(ResultsPage, NothingFound)
{
    std::string page = render_results_page({});
    EXPECT_NE(page.find("No songs found"), std::string::npos) << page;
    EXPECT_EQ(page.find("/query/get?s="), std::string::npos) << page;
}

TEST(ErrorPage, NamesTheStatusAndHoldsNoLink)
{
    for (int status : {400, 404, 405, 414, 431, 500, 503, 505}) {
        SCOPED_TRACE(status);
        std::string page = render_error_page(status);
        std::string heading = std::to_string(status) + " " + std::string(status_reason(status));
        EXPECT_NE(page.find(heading), std::string::npos) << page;
        // Each status listed needs a reason phrase of its own, not the general "Error".
        EXPECT_NE(status_reason(status), "Error");
        // An error page must not pass for a search result, neither for one with hits nor for an
        // empty one.
        EXPECT_EQ(page.find("/query/get?s="), std::string::npos);
        EXPECT_EQ(page.find("No songs found"), std::string::npos);
    }
}

} // namespace
