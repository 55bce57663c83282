// A lookup's outcome told from the module's result, last status and message
// boxes, and the batch summary in both forms, byte for byte.
#include "batch/summary.h"
#include "lookup/lookup_outcome.h"

#include "show_bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(classify_lookup, table)
{
    struct {
        int result;
        const char *status;
        bool message_after_reading;
        track_outcome outcome;
    } cases[] = {
        {0, "Reading: Almanac", false, outcome_found},
        {0, "Reading: Almanac", true, outcome_download_failed},
        {0, "Song not found: Almanac", false, outcome_not_found},
        {0, "Retrieved unsuitable output:", false, outcome_unsuitable},
        {0, "Unsuitable song key in reply: no closing quote", false, outcome_unsuitable},
        {0, "Song title too long (at most 243 characters)", false, outcome_refused},
        {0, "Lyrics file path too long (at most 259 characters)", false, outcome_refused},
        {0, "Search request too long (at most 4095 bytes)", false, outcome_refused},
        {0, "Page cut short: Almanac", false, outcome_cut_short},
        {0, "Lyrics file not written: C:\\lyrics\\A_B_C.txt", false, outcome_not_written},
        {-1, "Connecting to server localhost", false, outcome_connection_failed},
        {-1, "Reading: Almanac", true, outcome_connection_failed},
        // What the rules do not know never counts as lyrics found.
        {0, "Querying: Almanac", false, outcome_unsuitable},
        {0, "", false, outcome_unsuitable},
        {7, "Reading: Almanac", false, outcome_unsuitable},
        // A song whose title looks like a status is still read by its lead.
        {0, "Reading: Song not found: x", false, outcome_found},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + " " + c.status);
        EXPECT_STREQ(outcome_name(classify_lookup(c.result, c.status, c.message_after_reading)),
                     outcome_name(c.outcome));
    }
}

// The "outcome:" line of a single lookup names the module's row, or
// "unknown" where the batch would count unsuitable.
TEST(lookup_events, outcome_name_is_unknown_where_no_row_fits)
{
    struct {
        int result;
        const char *status;
        bool box;
        const char *name;
    } cases[] = {
        {0, "Reading: A", false, "found"},
        {0, "Reading: A", true, "download-failed"},
        {-1, "Connecting to server localhost", true, "connection-failed"},
        {0, "Proxy host name too long (it must end within its field)", false, "refused"},
        {0, "Querying: A", false, "unknown"},
        {3, "Reading: A", false, "unknown"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + " " + c.status);
        lookup_events_start();
        lookup_events_status(VERSEGRAB_STATUS_READING "A");
        if (c.box)
            lookup_events_message_box();
        lookup_events_status(c.status);
        EXPECT_STREQ(lookup_events_outcome_name(c.result), c.name);
    }
}

// The counts name every outcome once: found, the batch's own, the others.
TEST(outcome_in_count_order, every_outcome_once)
{
    std::vector<int> seen(outcome_count, 0);
    for (int i = 0; i < outcome_count; i++)
        seen[outcome_in_count_order(i)]++;
    EXPECT_EQ(seen, std::vector<int>(outcome_count, 1));
    EXPECT_EQ(outcome_in_count_order(0), outcome_found);
    EXPECT_EQ(outcome_in_count_order(1), outcome_present);
    EXPECT_EQ(outcome_in_count_order(outcome_count - 1), outcome_connection_failed);
}

// A message box counts against the page only once "Reading: " was shown; a
// new lookup starts clean.
TEST(lookup_events, message_box_counts_after_reading_only)
{
    lookup_events_start();
    lookup_events_status("Connecting to server localhost");
    lookup_events_message_box();
    lookup_events_status("Querying: A");
    lookup_events_status("Reading: A");
    EXPECT_FALSE(lookup_events_message_after_reading());
    lookup_events_message_box();
    EXPECT_TRUE(lookup_events_message_after_reading());
    EXPECT_EQ(lookup_events_last_status(), "Reading: A");
    lookup_events_start();
    EXPECT_FALSE(lookup_events_message_after_reading());
    EXPECT_EQ(lookup_events_last_status(), "");
}

const std::vector<track_result> two_tracks = {
    {1, "Mira Castell", "Rue des \xC9toiles", "Caf\xE9 Noir",
     "lyrics/Mira Castell_Rue des \xC9toiles_Caf\xE9 Noir.txt", outcome_found},
    {2, "Tab\tin \"name\"", "B\\", "C\x01", "lyrics/Tab\tin name_B_C\x01.txt",
     outcome_missed_recently},
};

TEST(summary, table_escapes_texts_and_counts_every_outcome)
{
    EXPECT_EQ(show_bytes(format_summary_table(two_tracks)),
              show_bytes("summary:\n"
                         "1\tfound\tMira Castell\tRue des \xC9toiles\tCaf\xE9 Noir\t"
                         "lyrics/Mira Castell_Rue des \xC9toiles_Caf\xE9 Noir.txt\n"
                         "2\tmissed-recently\tTab\\tin \"name\"\tB\\\\\tC\\x01\t"
                         "lyrics/Tab\\tin name_B_C\\x01.txt\n"
                         "counts: found=1 present=0 repaired=0 missed-recently=1 untitled=0 "
                         "unspellable=0 not-found=0 unsuitable=0 refused=0 cut-short=0 "
                         "not-written=0 download-failed=0 "
                         "connection-failed=0\n"));
}

TEST(summary, json_is_utf8_and_escaped)
{
    EXPECT_EQ(
        show_bytes(format_summary_json(two_tracks)),
        show_bytes("{\"tracks\":["
                   "{\"track\":1,\"artist\":\"Mira Castell\",\"album\":\"Rue des "
                   "\xC3\x89toiles\",\"song\":\"Caf\xC3\xA9 Noir\",\"outcome\":\"found\","
                   "\"lyrics\":\"lyrics/Mira Castell_Rue des \xC3\x89toiles_Caf\xC3\xA9 "
                   "Noir.txt\"},"
                   "{\"track\":2,\"artist\":\"Tab\\tin \\\"name\\\"\",\"album\":\"B\\\\\","
                   "\"song\":\"C\\u0001\",\"outcome\":\"missed-recently\","
                   "\"lyrics\":\"lyrics/Tab\\tin name_B_C\\u0001.txt\"}],"
                   "\"counts\":{\"found\":1,\"present\":0,\"repaired\":0,\"missed-recently\":1,"
                   "\"untitled\":0,\"unspellable\":0,\"not-found\":0,\"unsuitable\":0,\"refused\":"
                   "0,\"cut-short\":0,"
                   "\"not-written\":0,\"download-failed\":0,\"connection-failed\":0}}\n"));
    EXPECT_EQ(
        format_summary_json({}),
        "{\"tracks\":[],\"counts\":{\"found\":0,\"present\":0,\"repaired\":0,\"missed-recently\":0,"
        "\"untitled\":0,\"unspellable\":0,\"not-found\":0,\"unsuitable\":0,\"refused\":0,\"cut-"
        "short\":0,"
        "\"not-written\":0,\"download-failed\":0,\"connection-failed\":0}}\n");
}

// An unspellable track's names are the list's UTF-8: the table keeps them,
// and JSON takes them as they are, not as Windows-1252 bytes to convert.
TEST(summary, unspellable_track_keeps_its_utf8_names)
{
    const std::vector<track_result> results = {
        {1, "Kwiaty", "Wiosna", "Laki", "lyrics/Kwiaty_Wiosna_Laki.txt", outcome_found},
        {2, "Белые Ночи", "Зима", "Ёлка", "", outcome_unspellable, true},
    };
    const std::string table = format_summary_table(results);
    EXPECT_NE(table.find("2\tunspellable\tБелые Ночи\tЗима\tЁлка\t\n"), std::string::npos)
        << show_bytes(table);
    EXPECT_NE(table.find(" untitled=0 unspellable=1 "), std::string::npos) << show_bytes(table);
    const std::string json = format_summary_json(results);
    EXPECT_NE(json.find("{\"track\":2,\"artist\":\"Белые Ночи\",\"album\":\"Зима\",\"song\":"
                        "\"Ёлка\",\"outcome\":\"unspellable\",\"lyrics\":\"\"}"),
              std::string::npos)
        << show_bytes(json);
    EXPECT_NE(json.find("\"unspellable\":1,"), std::string::npos) << show_bytes(json);
}

// Tracks whose list lines named an audio file carry it and its seconds, in
// the table escaped as the other texts (bytes from 0x80 as they are) and in
// JSON as UTF-8 with U+FFFD for a byte that is not part of any; tracks of
// three-field lines have neither.
TEST(summary, audio_file_and_seconds_only_where_the_list_gave_them)
{
    std::vector<track_result> results = {
        {1, "A", "B", "C", "l/A_B_C.txt", outcome_found},
        {2, "A", "B", "D", "l/A_B_D.txt", outcome_not_found},
        {3, "A", "B", "E", "l/A_B_E.txt", outcome_present},
        {4, "\xD0\x81", "B", "F", "", outcome_unspellable, true},
    };
    results[0].has_audio = true;
    results[0].audio = "/m/Caf\xE9\t\xC3\xA9.flac";
    results[0].seconds = 187;
    results[2].has_audio = true;
    results[2].audio = "/m/e.ogg";
    results[3].has_audio = true;
    results[3].audio = "/m/\xD0\x81.mp3";
    results[3].seconds = 0;
    const std::string rows = "summary:\n"
                             "1\tfound\tA\tB\tC\tl/A_B_C.txt\t/m/Caf\xE9\\t\xC3\xA9.flac\t187\n"
                             "2\tnot-found\tA\tB\tD\tl/A_B_D.txt\n"
                             "3\tpresent\tA\tB\tE\tl/A_B_E.txt\t/m/e.ogg\t\n"
                             "4\tunspellable\t\xD0\x81\tB\tF\t\t/m/\xD0\x81.mp3\t0\n"
                             "counts: ";
    EXPECT_EQ(show_bytes(format_summary_table(results).substr(0, rows.size())), show_bytes(rows));
    const std::string json = format_summary_json(results);
    for (const char *track :
         {"\"lyrics\":\"l/A_B_C.txt\",\"audio\":\"/m/Caf\xEF\xBF\xBD\\t\xC3\xA9.flac\","
          "\"duration\":187}",
          "\"lyrics\":\"l/A_B_D.txt\"}",
          "\"lyrics\":\"l/A_B_E.txt\",\"audio\":\"/m/e.ogg\","
          "\"duration\":null}",
          "\"lyrics\":\"\",\"audio\":\"/m/\xD0\x81.mp3\",\"duration\":0}"})
        EXPECT_NE(json.find(track), std::string::npos) << track << "\n" << show_bytes(json);
}

// The summary made as tracks end: after each row, head, rows and tail are
// the whole summary of the tracks so far, and the interrupted line counts
// them and the found ones among all the list's tracks.
TEST(batch_summary, each_row_leaves_a_whole_summary_and_its_line)
{
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "table");
        batch_summary summary;
        summary_start(&summary, json, (int)two_tracks.size() + 1);
        EXPECT_EQ(summary.head + summary.rows + summary.tail,
                  json ? format_summary_json({}) : format_summary_table({}));
        EXPECT_EQ(summary.interrupted_line, "interrupted after 0 of 3 tracks; 0 found\n");
        std::vector<track_result> so_far;
        for (const track_result &result : two_tracks) {
            summary_add(&summary, result);
            so_far.push_back(result);
            EXPECT_EQ(summary.head + summary.rows + summary.tail,
                      json ? format_summary_json(so_far) : format_summary_table(so_far));
        }
        EXPECT_EQ(summary.interrupted_line, "interrupted after 2 of 3 tracks; 1 found\n");
    }
}

} // namespace
