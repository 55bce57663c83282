// The batch summary as a table or as JSON. The counts always name every
// outcome, zeros included, so a reader never has to guess a missing one. Rows
// are added as tracks end, and the counts after them are made again each
// time, so the summary so far is always whole text.
#include "batch/summary.h"

#include "lists/text_encoding.h"
#include "lookup/host_output.h"

#include "json_string.h"

namespace {

std::string table_row(const track_result &result)
{
    std::string row = std::to_string(result.track) + "\t" + outcome_name(result.outcome) + "\t" +
                      escape_text(result.artist) + "\t" + escape_text(result.album) + "\t" +
                      escape_text(result.song) + "\t" + escape_text(result.lyrics);
    if (result.has_audio)
        row += "\t" + escape_text(result.audio) + "\t" +
               (result.seconds < 0 ? std::string() : std::to_string(result.seconds));
    return row + "\n";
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
    std::string track =
        std::string(first ? "{" : ",{") + "\"track\":" + std::to_string(result.track) +
        ",\"artist\":" + json_name(result, result.artist) +
        ",\"album\":" + json_name(result, result.album) +
        ",\"song\":" + json_name(result, result.song) + ",\"outcome\":\"" +
        outcome_json_name(result.outcome) + "\",\"lyrics\":" + json_string(result.lyrics);
    // The path is bytes of the file system, not of the list's code page.
    if (result.has_audio)
        track += ",\"audio\":" + codec::json_string(result.audio) + ",\"duration\":" +
                 (result.seconds < 0 ? std::string("null") : std::to_string(result.seconds));
    return track + "}";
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

// The tail and the interrupted line for the rows added so far.
void summary_close(batch_summary *summary)
{
    summary->tail = summary->json ? json_counts(summary->counts) : table_counts(summary->counts);
    summary->interrupted_line = "interrupted after " + std::to_string(summary->done) + " of " +
                                std::to_string(summary->total) + " tracks; " +
                                std::to_string(summary->counts[outcome_found]) + " found\n";
}

std::string summary_text(const std::vector<track_result> &results, bool json)
{
    batch_summary summary;
    summary_start(&summary, json, (int)results.size());
    for (const track_result &result : results)
        summary_add(&summary, result);
    return summary.head + summary.rows + summary.tail;
}

} // namespace

void summary_start(batch_summary *summary, bool json, int total)
{
    *summary = batch_summary();
    summary->json = json;
    summary->total = total;
    summary->counts.assign(outcome_count, 0);
    summary->head = json ? "{\"tracks\":[" : "summary:\n";
    summary_close(summary);
}

void summary_add(batch_summary *summary, const track_result &result)
{
    summary->rows += summary->json ? json_track(result, summary->done == 0) : table_row(result);
    summary->counts[result.outcome]++;
    summary->done++;
    summary_close(summary);
}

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
