// The batch summary as a table or as JSON. The counts always name every
// outcome, zeros included, so a reader never has to guess a missing one. It
// is made row by row, so a long batch's summary is never held whole.
#include "batch/summary.h"

#include "lists/text_encoding.h"
#include "lookup/host_output.h"

#include "json_string.h"

#include <stdio.h>

namespace {

std::string table_row(const track_result &result)
{
    return std::to_string(result.track) + "\t" + outcome_name(result.outcome) + "\t" +
           escape_text(result.artist) + "\t" + escape_text(result.album) + "\t" +
           escape_text(result.song) + "\t" + escape_text(result.lyrics) + "\n";
}

std::string table_counts(const std::vector<int> &counts)
{
    std::string text = "counts:";
    for (int i = 0; i < outcome_count; i++) {
        track_outcome outcome = outcome_in_count_order(i);
        text +=
            std::string(" ") + outcome_count_name(outcome) + "=" + std::to_string(counts[outcome]);
    }
    return text + "\n";
}

// A name of the track as a JSON string, from the track's code page.
std::string json_name(const track_result &result, const std::string &text)
{
    return result.utf8_texts ? codec::json_string(text) : json_string(text);
}

std::string json_track(const track_result &result, bool first)
{
    return std::string(first ? "{" : ",{") + "\"track\":" + std::to_string(result.track) +
           ",\"artist\":" + json_name(result, result.artist) +
           ",\"album\":" + json_name(result, result.album) +
           ",\"song\":" + json_name(result, result.song) + ",\"outcome\":\"" +
           outcome_json_name(result.outcome) + "\",\"lyrics\":" + json_string(result.lyrics) + "}";
}

std::string json_counts(const std::vector<int> &counts)
{
    std::string text = "],\"counts\":{";
    for (int i = 0; i < outcome_count; i++) {
        track_outcome outcome = outcome_in_count_order(i);
        text += std::string(i ? "," : "") + "\"" + outcome_count_name(outcome) +
                "\":" + std::to_string(counts[outcome]);
    }
    return text + "}}\n";
}

// Makes the summary of count tracks piece by piece, each piece handed to put.
void make_summary(size_t count, const std::function<track_result(size_t)> &row, bool json,
                  const std::function<void(const std::string &)> &put)
{
    std::vector<int> counts(outcome_count, 0);
    put(json ? "{\"tracks\":[" : "summary:\n");
    for (size_t i = 0; i < count; i++) {
        track_result result = row(i);
        counts[result.outcome]++;
        put(json ? json_track(result, i == 0) : table_row(result));
    }
    put(json ? json_counts(counts) : table_counts(counts));
}

std::string summary_text(const std::vector<track_result> &results, bool json)
{
    std::string text;
    make_summary(
        results.size(), [&](size_t i) { return results[i]; }, json,
        [&](const std::string &piece) { text += piece; });
    return text;
}

} // namespace

std::string json_string(const std::string &windows1252_text)
{
    return codec::json_string(windows1252_to_utf8(windows1252_text));
}

std::string format_summary_table(const std::vector<track_result> &results)
{
    return summary_text(results, false);
}

std::string format_summary_json(const std::vector<track_result> &results)
{
    return summary_text(results, true);
}

void write_summary(FILE *out, size_t count, const std::function<track_result(size_t)> &row,
                   bool json)
{
    make_summary(count, row, json,
                 [&](const std::string &piece) { fwrite(piece.data(), 1, piece.size(), out); });
    fflush(out);
}
