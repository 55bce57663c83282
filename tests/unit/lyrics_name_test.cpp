// Lyrics file naming: the nine removed characters and the path limit.
#include "show_bytes.h"
#include "text/lyrics_name.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

TEST(sanitize_name, removes_the_nine_characters_and_nothing_else)
{
    struct row {
        const char *input, *expected;
    } rows[] = {
        {"Left/Right", "LeftRight"},
        {"?*", ""},
        {"", ""},
        {"a\"b?c*d:e\\f/g<h>i|j", "abcdefghij"},
        {"\x01\x7f\x80\xb9\xff tab\t", "\x01\x7f\x80\xb9\xff tab\t"},
    };
    for (const row &r : rows) {
        char text[64];
        // sanitize_name edits in place, so the literal is first copied into a writable buffer.
        snprintf(text, sizeof text, "%s", r.input);
        // Both sides are pointers, so this checks that the function returns its own argument, not
        // that the texts match.
        EXPECT_EQ(text, sanitize_name(text));
        EXPECT_EQ(show_bytes(r.expected), show_bytes(text)) << show_bytes(r.input);
        // The length is predicted from the untouched input and must agree with what sanitizing
        // really leaves.
        EXPECT_EQ(strlen(r.expected), sanitized_length(r.input)) << show_bytes(r.input);
        sanitize_name(text);
        EXPECT_EQ(show_bytes(r.expected), show_bytes(text)) << "twice: " << show_bytes(r.input);
    }
}

TEST(strip_char, uses_the_low_eight_bits)
{
    // The literal is split because b is a hex digit and would otherwise be read as part of \xb9.
    char text[] = "a\xb9"
                  "b\xb9";
    strip_char(text, 0x1b9);
    EXPECT_STREQ("ab", text);
}

TEST(compose_lyrics_path, joins_folder_and_names_unchanged)
{
    char path[lyrics_path_size];
    ASSERT_EQ(0, compose_lyrics_path(path, "C:\\Songs", "Abc", "", "S:t"));
    EXPECT_STREQ("C:\\SongsAbc__S:t.txt", path) << "no separator added, nothing sanitized";
}

TEST(compose_lyrics_path, fits_259_characters_and_refuses_260)
{
    for (size_t length : {259u, 260u}) {
        // The names and suffix take 9 characters, so the folder gets 250 or 251.
        std::string folder(length - strlen("a_b_c.txt"), 'f');
        char path[lyrics_path_size + 1];
        // A marker one past the size the function may use shows any overrun.
        path[lyrics_path_size] = '#';
        int result = compose_lyrics_path(path, folder.c_str(), "a", "b", "c");
        EXPECT_EQ(length == 259 ? 0 : -1, result) << length;
        // A refused path is left as an empty string, not a shortened one.
        EXPECT_EQ(length == 259 ? 259u : 0u, strlen(path)) << length;
        EXPECT_EQ('#', path[lyrics_path_size]) << "wrote past the buffer at " << length;
    }
}

} // namespace
