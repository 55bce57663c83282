// Classification of a lookup by the module's texts and result, with the
// header's table of outcomes, and the record of the running lookup's texts
// that the dialog feeds. The dialog code knows nothing of batches; it only
// reports here.
#include "lookup/lookup_outcome.h"

#include "lookup/lookup_watch.h"

namespace {

// Turns a lookup's result, last status text and message-box flag into a track_outcome, and an
// outcome into its names. Both header tables expand into one array, which the name functions index
// and module_outcome searches. The dialog feeds the event functions: a start clears the shared
// state, then statuses and boxes update it, and the outcome is read from it after the call
// returns.
constexpr int most_statuses = 8; // of one row of the header's table

struct outcome_row {
    const char *summary, *json, *count;
    bool has_lyrics;
    bool from_module;
    int result;                              // module rows: the result they need
    int box;                                 // module rows: VERSEGRAB_BOX_...
    const char *statuses[most_statuses + 1]; // module rows: the prefixes, null-ended
};

#define VG_MODULE_ROW(id, name, result, box, meaning, ...)                                         \
    {name, name, name, outcome_##id == outcome_found, true, result, box, {__VA_ARGS__, nullptr}},
#define VG_BATCH_ROW(id, summary, json, count, has_lyrics, meaning)                                \
    {summary, json, count, has_lyrics, false, 0, VERSEGRAB_BOX_ANY, {nullptr}},
// Indexed by track_outcome: the enum expands the same two tables in the same order, so the
// module's rows must come first here too.
const outcome_row rows[outcome_count] = {VERSEGRAB_OUTCOMES(VG_MODULE_ROW)
                                             HOST_BATCH_OUTCOMES(VG_BATCH_ROW)};
#undef VG_MODULE_ROW
#undef VG_BATCH_ROW

std::string last_status;        // the running lookup's last status text
bool reading_shown;             // "Reading: " was shown in this lookup
bool message_box_after_reading; // and a message box came after it

bool starts_with(const std::string &text, const char *lead)
{
    // A text shorter than lead compares unequal, so no length check is needed.
    return text.compare(0, std::char_traits<char>::length(lead), lead) == 0;
}

bool row_fits(const outcome_row &row, int result, const std::string &status, bool box)
{
    // Batch rows carry result 0 as a filler, so from_module must rule them out before the results
    // are compared.
    if (!row.from_module || row.result != result)
        return false;
    // Unless the row takes either case, VERSEGRAB_BOX_DURING_PAGE needs a box after the page was
    // asked for, and another value needs none.
    if (row.box != VERSEGRAB_BOX_ANY && (row.box == VERSEGRAB_BOX_DURING_PAGE) != box)
        return false;
    for (const char *const *prefix = row.statuses; *prefix; prefix++)
        if (starts_with(status, *prefix))
            return true;
    return false;
}

const outcome_row *row_of(track_outcome outcome)
{
    return outcome >= 0 && outcome < outcome_count ? &rows[outcome] : nullptr;
}

} // namespace

const char *outcome_name(track_outcome outcome)
{
    const outcome_row *row = row_of(outcome);
    return row ? row->summary : "?";
}

const char *outcome_json_name(track_outcome outcome)
{
    const outcome_row *row = row_of(outcome);
    return row ? row->json : "?";
}

const char *outcome_count_name(track_outcome outcome)
{
    const outcome_row *row = row_of(outcome);
    return row ? row->count : "?";
}

bool outcome_has_lyrics(track_outcome outcome)
{
    const outcome_row *row = row_of(outcome);
    return row && row->has_lyrics;
}

track_outcome outcome_in_count_order(int i)
{
    // The first batch outcome's number equals the count of module outcomes. With the five batch
    // rows, i = 1 to 5 gives present to unspellable, and i = 6 gives 6 - 5 = 1, the module outcome
    // after found.
    constexpr int module_outcomes = (int)outcome_present;
    constexpr int batch_outcomes = (int)outcome_count - module_outcomes;
    if (i <= 0)
        return outcome_found;
    if (i <= batch_outcomes)
        return (track_outcome)(module_outcomes + i - 1);
    return (track_outcome)(i - batch_outcomes);
}

bool module_outcome(int result, const std::string &status, bool message_after_reading,
                    track_outcome *outcome)
{
    // The first fitting row wins, so the header's row order decides where status prefixes overlap.
    for (int i = 0; i < outcome_count; i++) {
        if (row_fits(rows[i], result, status, message_after_reading)) {
            *outcome = (track_outcome)i;
            return true;
        }
    }
    return false;
}

track_outcome classify_lookup(int result, const std::string &status, bool message_after_reading)
{
    track_outcome outcome = outcome_unsuitable;
    return module_outcome(result, status, message_after_reading, &outcome) ? outcome
                                                                           : outcome_unsuitable;
}

void lookup_events_start()
{
    last_status.clear();
    reading_shown = false;
    message_box_after_reading = false;
}

void lookup_events_status(const char *text)
{
    last_status = text ? text : "";
    if (starts_with(last_status, VERSEGRAB_STATUS_READING))
        reading_shown = true;
    // Comes last because it may not return after an interrupt; the events above are recorded by
    // then.
    lookup_watch_status(text);
}

void lookup_events_message_box()
{
    // A box shown before the page was asked for leaves the flag unset.
    if (reading_shown)
        message_box_after_reading = true;
}

const std::string &lookup_events_last_status()
{
    // A reference to the live text: the next status or start changes it.
    return last_status;
}

bool lookup_events_message_after_reading()
{
    return message_box_after_reading;
}

const char *lookup_events_outcome_name(int result)
{
    track_outcome outcome = outcome_unsuitable;
    return module_outcome(result, last_status, message_box_after_reading, &outcome)
               ? outcome_name(outcome)
               : "unknown";
}
