// The fault plan for the platform layer's file calls: which call of each kind
// fails, and how many calls of each kind the process has made. Built into the
// native platform library and into the test build of the DLL only.
#include "platform/file_faults.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr int plan_size = 8; // a plan names a few calls; more is an unreadable plan

struct planned_fault {
    file_operation operation;
    file_fault effect;
    long call; // the call of that kind, counted from 1, that the fault hits
};

planned_fault plan[plan_size];         // the faults to make
int plan_length;                       // rows of plan in use
bool plan_chosen;                      // set once a plan was read or given
long calls_made[file_operation_count]; // calls of each kind so far

struct fault_name {
    const char *name;
    file_operation operation;
    file_fault effect;
};

const fault_name fault_names[] = {
    {"create", file_create, fault_fails},   {"open", file_open, fault_fails},
    {"write", file_write, fault_fails},     {"close", file_close, fault_fails},
    {"move", file_move, fault_fails},       {"lost-write", file_write, fault_lost},
    {"lost-close", file_close, fault_lost},
};

// Reads one "NAME" or "NAME:N" of length bytes into row. Returns false when
// it is not one of those forms.
bool read_fault(const char *text, size_t length, planned_fault *row)
{
    for (const fault_name &known : fault_names) {
        size_t name_length = strlen(known.name);
        if (length < name_length || memcmp(text, known.name, name_length) != 0 ||
            (length > name_length && text[name_length] != ':'))
            continue;
        row->operation = known.operation;
        row->effect = known.effect;
        row->call = 1;
        if (length == name_length)
            return true;
        if (length == name_length + 1)
            return false;
        long call = 0;
        for (size_t i = name_length + 1; i < length; i++) {
            if (text[i] < '0' || text[i] > '9' || call > 100000000)
                return false;
            call = call * 10 + (text[i] - '0');
        }
        row->call = call;
        return call > 0;
    }
    return false;
}

} // namespace

extern "C" int file_faults_set(const char *plan_text)
{
    plan_chosen = true;
    plan_length = 0;
    memset(calls_made, 0, sizeof calls_made);
    if (!plan_text || !*plan_text)
        return 0;
    for (const char *item = plan_text;;) {
        const char *comma = strchr(item, ',');
        size_t length = comma ? (size_t)(comma - item) : strlen(item);
        if (plan_length == plan_size || !read_fault(item, length, &plan[plan_length])) {
            plan_length = 0;
            return -1;
        }
        plan_length++;
        if (!comma)
            break;
        item = comma + 1;
    }
    return 0;
}

extern "C" file_fault file_fault_for(file_operation operation)
{
    if (!plan_chosen)
        file_faults_set(getenv("VERSEGRAB_FILE_FAULTS"));
    long call = ++calls_made[operation];
    for (int i = 0; i < plan_length; i++)
        if (plan[i].operation == operation && plan[i].call == call)
            return plan[i].effect;
    return fault_none;
}
