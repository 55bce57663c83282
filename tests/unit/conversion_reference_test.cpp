// Differential test: the module's editor and conversion against the slow
// std::string model in conversion_reference.h, over the fixture and a few
// thousand pages generated from a fixed seed that mix the markers, their
// fragments, line ends, spaces, entities and 0xB9, small and near the cap; on
// every block path of the build (memchr, SSE2, AVX2).
#include "block_paths.h"
#include "conversion_reference.h"
#include "conversion_test_files.h"
#include "show_bytes.h"
#include "text/conversion.h"
#include "text/editor.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <string>

namespace {

// A fixed-seed generator whose sequence is the same on every platform.
struct page_random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 33);
    }
    size_t below(size_t bound) { return next() % bound; }
};

const char *const page_pieces[] = {
    // the markers and replacements' sources, whole
    "<FONT SIZE=6><I><B>",
    "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>",
    "<FONT SIZE=5><I><B>",
    "\n<I><B>",
    "<I><B>",
    "</CENTER>",
    "</B></I></FONT><BR>",
    "</B></I></FONT><P>",
    "</B></I><P>",
    "<P>",
    "<BR>",
    "&lt;",
    "&gt;",
    "\xB9",
    "\n\n ",
    // fragments that a marker can be completed from, or that only look alike
    "<FONT SIZE=6><I>",
    "<FONT SIZE=",
    "<HR NOSHADE",
    "</B></I>",
    "</B></I></FONT>",
    "<B",
    "R>",
    "<",
    ">",
    "&",
    "&l",
    "&g",
    "t;",
    "lt;",
    "&amp;",
    "<br>",
    "</center>",
    // line ends, blanks and text
    "\n",
    "\n",
    "\n",
    "\r\n",
    " ",
    "   ",
    "\t",
    ".",
    "word",
    "a lyrics line",
    "%s%n",
    "\xB8",
    "\xFF",
    "\x80",
};
const size_t piece_count = sizeof page_pieces / sizeof page_pieces[0];

// Small pages: a few dozen pieces, now and then a zero byte.
std::string small_page(page_random &random)
{
    std::string page;
    const size_t pieces = random.below(80);
    for (size_t i = 0; i < pieces; ++i) {
        if (random.below(200) == 0)
            page += '\0';
        else
            page += page_pieces[random.below(piece_count)];
    }
    return page;
}

// Pages of 45,000 to 60,000 bytes: an artist heading, then verse lines with
// many blank lines and leading spaces, so that the lengthening edits run into
// the cap; sometimes an end marker, which may lie past the read.
std::string large_page(page_random &random)
{
    std::string page = "HTTP/1.0 200 OK\r\n\r\n<CENTER>\n<FONT SIZE=6><I><B>A</B></I></FONT><BR>\n";
    const size_t size = 45000 + random.below(15001);
    // Mostly lines that the paragraph mark lengthens by seven bytes, so the
    // text outgrows the cap; between them lines that other edits shorten.
    const char *const growing[] = {"\n\n word", "\n\n  two", "\n\n x", "\n\n   three"};
    const char *const others[] = {"\n<I><B>S", "line<BR>\n",  "&lt;x&gt;",
                                  "\xB9",      "</B></I><P>", "<BR>\n <BR>\n"};
    while (page.size() < size) {
        const size_t pick = random.below(10);
        const char *piece = page_pieces[random.below(piece_count)];
        if (pick == 0 && strstr(piece, "<HR") != piece)
            page += piece;
        else if (pick <= 2)
            page += others[random.below(sizeof others / sizeof others[0])];
        else
            page += growing[random.below(sizeof growing / sizeof growing[0])];
        if (random.below(40000) == 0)
            page += "<HR NOSHADE COLOR=\"#FF0000\" SIZE=2>";
    }
    return page;
}

// The module's lyrics text for a file's bytes, read as convert_page_file reads.
std::string module_text(const std::string &file)
{
    memset(edit_buffers, 0x5A, sizeof edit_buffers);
    edit_side = (int)(file.size() & 1); // whatever an earlier conversion left
    clear_edit_buffers();
    memcpy(edit_buffers[0], file.data(),
           file.size() < (size_t)edit_text_limit ? file.size() : (size_t)edit_text_limit);
    convert_page_text();
    return current_text();
}

class conversion_reference : public on_every_block_path {};
VG_ON_EVERY_BLOCK_PATH(conversion_reference);

TEST_P(conversion_reference, fixture_page)
{
    const std::string page = read_fixture("song_page.html");
    ASSERT_FALSE(page.empty());
    const std::string expected = reference::convert(reference::page_text(page));
    EXPECT_TRUE(same_bytes(module_text(page), expected));
    EXPECT_TRUE(same_bytes(reference::text_mode_file(expected), read_fixture("song_page.lyrics")))
        << "the model and the fixture's expected file disagree";
}

TEST_P(conversion_reference, generated_pages)
{
    page_random random{20240611};
    int failures = 0;
    size_t capped = 0;
    const int small_pages = 3000, large_pages = 150;
    for (int i = 0; i < small_pages + large_pages && failures < 5; ++i) {
        const std::string page = i < small_pages ? small_page(random) : large_page(random);
        const std::string expected = reference::convert(reference::page_text(page));
        capped += expected.size() == reference::text_limit;
        const ::testing::AssertionResult same = same_bytes(module_text(page), expected);
        EXPECT_TRUE(same) << "page " << i << " of seed 20240611, " << page.size()
                          << " bytes: " << (page.size() <= 400 ? show_bytes(page) : "(large page)");
        failures += !same;

        // Every 50th page also goes through the file, read and written.
        if (i % 50 == 0) {
            const std::string path = work_path("generated page");
            write_file(path, page);
            EXPECT_EQ(convert_page_file(path.c_str()), 0) << "page " << i;
            EXPECT_TRUE(same_bytes(read_file(path), reference::text_mode_file(expected)))
                << "file of page " << i;
            remove(path.c_str());
        }
    }
    // The large pages are there to reach the cap; make sure they still do.
    EXPECT_GT(capped, 20u);
}

TEST_P(conversion_reference, editor_operations)
{
    // Small alphabets make markers, overlaps and near-misses frequent.
    page_random random{7};
    const char alphabet[] = "ab\n ";
    auto word = [&](size_t length) {
        std::string s;
        for (size_t i = 0; i < length; ++i)
            s += alphabet[random.below(4)];
        return s;
    };
    static char destination[edit_buffer_size];
    int failures = 0;
    for (int i = 0; i < 4000 && failures < 5; ++i) {
        // One in ten texts is close to the limit, so the cap is crossed; one in
        // three is long enough for the 64-position blocks; the rest are short.
        // Replacements run past 16 bytes, the longest stored in one piece.
        const size_t length = i % 10 == 0  ? 49990 + random.below(10)
                              : i % 3 == 0 ? 64 + random.below(3000)
                                           : random.below(40);
        const std::string text = word(length);
        const std::string marker = word(random.below(5));
        const std::string replacement = word(random.below(i % 2 ? 13 : 41));
        const std::string label = "case " + std::to_string(i) + ", marker " + show_bytes(marker) +
                                  ", replacement " + show_bytes(replacement);

        copy_replacing(text.c_str(), destination, marker.c_str(), replacement.c_str());
        const ::testing::AssertionResult same =
            same_bytes(destination, reference::replace_all(text, marker, replacement));
        EXPECT_TRUE(same) << "copy_replacing, " << label;
        failures += !same;

        memset(edit_buffers, 0, sizeof edit_buffers);
        memcpy(edit_buffers[1], text.c_str(), text.size() + 1);
        edit_side = 1;
        cut_before_marker(marker.c_str());
        EXPECT_TRUE(same_bytes(current_text(), reference::cut_before(text, marker)))
            << "cut_before_marker, " << label;
        const std::string before = current_text();
        cut_from_marker(marker.c_str());
        EXPECT_TRUE(same_bytes(current_text(), reference::cut_from(before, marker)))
            << "cut_from_marker, " << label;
        const size_t found = marker.empty() ? std::string::npos : text.find(marker);
        EXPECT_EQ(find_marker(text.c_str(), marker.c_str()),
                  found == std::string::npos ? -1 : (int)found)
            << "find_marker, " << label;

        // The variants that are handed the length leave the same text and
        // return its length.
        memset(edit_buffers, 0, sizeof edit_buffers);
        memcpy(edit_buffers[0], text.c_str(), text.size() + 1);
        edit_side = 0;
        size_t left = replace_all_of_length(marker.c_str(), replacement.c_str(), text.size());
        const std::string replaced = reference::replace_all(text, marker, replacement);
        EXPECT_TRUE(same_bytes(current_text(), replaced)) << "replace_all_of_length, " << label;
        EXPECT_EQ(left, replaced.size()) << "replace_all_of_length, " << label;
        left = cut_before_marker_of_length(marker.c_str(), left);
        const std::string cut = reference::cut_before(replaced, marker);
        EXPECT_TRUE(same_bytes(current_text(), cut)) << "cut_before_marker_of_length, " << label;
        EXPECT_EQ(left, cut.size()) << "cut_before_marker_of_length, " << label;
        left = cut_from_marker_of_length(marker.c_str(), left);
        EXPECT_EQ(left, strlen(current_text())) << "cut_from_marker_of_length, " << label;
        EXPECT_TRUE(same_bytes(current_text(), reference::cut_from(cut, marker)))
            << "cut_from_marker_of_length, " << label;
    }
}

} // namespace
