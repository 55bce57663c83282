// The one helper of the list types (track_list.h), shared by every parser
// and the reader, so that each reports a refusal the same way.
#include "lists/track_list.h"

void set_problem(list_problem *problem, int line, const std::string &what)
{
    problem->line = line;
    problem->what = what;
}
