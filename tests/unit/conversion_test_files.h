// Files for the conversion tests: the checked-in fixtures and scratch files
// in the test's build folder (read and written by test_files.h).
#pragma once

#include "test_files.h"

#include <string>

#ifndef VG_FIXTURE_DIR
#error "VG_FIXTURE_DIR must name the folder of the page fixtures"
#endif
#ifndef VG_TEST_WORK_DIR
#error "VG_TEST_WORK_DIR must name a folder for scratch files"
#endif

inline std::string read_fixture(const char *name)
{
    return read_file(std::string(VG_FIXTURE_DIR) + "/" + name);
}

// A scratch path named after a test row; spaces and commas become '_'.
inline std::string work_path(const std::string &row)
{
    std::string name = row;
    for (char &c : name)
        if (c == ' ' || c == ',' || c == ':')
            c = '_';
    return std::string(VG_TEST_WORK_DIR) + "/" + name + ".txt";
}
