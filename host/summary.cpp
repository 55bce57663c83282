// The batch summary as a table or as JSON. The counts always name every
// outcome, zeros included, so a reader never has to guess a missing one.
#include "summary.h"

#include "host_output.h"
#include "text_encoding.h"

#include <stdio.h>

namespace {

std::vector<int> count_outcomes(const std::vector<track_result> &results)
{
    std::vector<int> counts(outcome_count, 0);
    for (const track_result &result : results)
        counts[result.outcome]++;
    return counts;
}

} // namespace

std::string json_string(const std::string &windows1252_text)
{
    std::string quoted = "\"";
    // The bytes must be unsigned: as signed chars, the UTF-8 bytes from 0x80 up would be negative
    // and fall under the control character test.
    for (unsigned char c : windows1252_to_utf8(windows1252_text)) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[7];
            snprintf(escape, sizeof escape, "\\u%04X", c);
            quoted += escape;
        } else {
            quoted += (char)c;
        }
    }
    return quoted + "\"";
}

std::string format_summary_table(const std::vector<track_result> &results)
{
    std::string text = "summary:\n";
    for (const track_result &result : results)
        text += std::to_string(result.track) + "\t" + outcome_name(result.outcome) + "\t" +
                escape_text(result.artist) + "\t" + escape_text(result.album) + "\t" +
                escape_text(result.song) + "\t" + escape_text(result.lyrics) + "\n";
    std::vector<int> counts = count_outcomes(results);
    text += "counts:";
    for (int i = 0; i < outcome_count; i++) {
        track_outcome outcome = outcome_in_count_order(i);
        text += std::string(" ") + outcome_count_name(outcome) + "=" +
                std::to_string(counts[outcome]);
    }
    return text + "\n";
}

std::string format_summary_json(const std::vector<track_result> &results)
{
    std::string text = "{\"tracks\":[";
    for (size_t i = 0; i < results.size(); i++) {
        const track_result &result = results[i];
        text += i ? ",{" : "{";
        text += "\"track\":" + std::to_string(result.track) +
                ",\"artist\":" + json_string(result.artist) +
                ",\"album\":" + json_string(result.album) +
                ",\"song\":" + json_string(result.song) + ",\"outcome\":\"" +
                outcome_json_name(result.outcome) + "\",\"lyrics\":" + json_string(result.lyrics) +
                "}";
    }
    text += "],\"counts\":{";
    std::vector<int> counts = count_outcomes(results);
    for (int i = 0; i < outcome_count; i++) {
        track_outcome outcome = outcome_in_count_order(i);
        text += std::string(i ? "," : "") + "\"" + outcome_count_name(outcome) +
                "\":" + std::to_string(counts[outcome]);
    }
    return text + "}}\n";
}
