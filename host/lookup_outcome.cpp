// Classification of a lookup by the module's texts and result, and the record
// of the running lookup's texts that the dialog feeds. The dialog code knows
// nothing of batches; it only reports here.
#include "lookup_outcome.h"

namespace {

const char *const outcome_names[outcome_count] = {
    "found",   "present",   "missed-recently", "not-found",       "unsuitable",
    "refused", "cut-short", "not-written",     "download-failed", "connection-failed"};

// The statuses of a lookup the module refused before connecting.
const char *const refusal_statuses[] = {
    "Song title too long (at most 243 characters)",
    "Port number out of range (at most 9 characters)",
    "Proxy user and password too long (at most 170 characters together)",
    "Proxy host name too long (it must end within its field)",
    "Search request too long (at most 4095 bytes)",
    "Lyrics file path too long (at most 259 characters)",
};

std::string last_status;        // the running lookup's last status text
bool reading_shown;             // "Reading: " was shown in this lookup
bool message_box_after_reading; // and a message box came after it

bool starts_with(const std::string &text, const char *lead)
{
    // A text shorter than lead compares unequal, so it needs no length check.
    return text.compare(0, std::char_traits<char>::length(lead), lead) == 0;
}

} // namespace

const char *outcome_name(track_outcome outcome)
{
    return outcome >= 0 && outcome < outcome_count ? outcome_names[outcome] : "?";
}

bool outcome_has_lyrics(track_outcome outcome)
{
    return outcome == outcome_found || outcome == outcome_present;
}

track_outcome classify_lookup(int result, const std::string &status, bool message_after_reading)
{
    if (result == -1)
        return outcome_connection_failed;
    if (result != 0)
        return outcome_unsuitable;
    for (const char *refusal : refusal_statuses)
        if (status == refusal)
            return outcome_refused;
    if (starts_with(status, "Song not found: "))
        return outcome_not_found;
    if (status == "Retrieved unsuitable output:" ||
        starts_with(status, "Unsuitable song key in reply: "))
        return outcome_unsuitable;
    if (starts_with(status, "Page cut short: "))
        return outcome_cut_short;
    if (starts_with(status, "Lyrics file not written: "))
        return outcome_not_written;
    if (starts_with(status, "Reading: "))
        return message_after_reading ? outcome_download_failed : outcome_found;
    return outcome_unsuitable;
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
    if (starts_with(last_status, "Reading: "))
        reading_shown = true;
}

void lookup_events_message_box()
{
    // A box that comes before the reading status leaves no trace.
    if (reading_shown)
        message_box_after_reading = true;
}

// The reference is to the live text, which the next status or start changes; copy it to keep it.
const std::string &lookup_events_last_status()
{
    return last_status;
}

bool lookup_events_message_after_reading()
{
    return message_box_after_reading;
}
