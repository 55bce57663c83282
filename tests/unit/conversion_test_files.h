// Files for the conversion tests: the checked-in fixtures and scratch files
// in the test's build folder, read and written in binary so that the bytes
// compared are the bytes on disk.
#pragma once

#include <stdio.h>
#include <string>

#ifndef VG_FIXTURE_DIR
#error "VG_FIXTURE_DIR must name the folder of the page fixtures"
#endif
#ifndef VG_TEST_WORK_DIR
#error "VG_TEST_WORK_DIR must name a folder for scratch files"
#endif

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string &path)
{
    std::string bytes;
    if (FILE *file = fopen(path.c_str(), "rb")) {
        char block[4096];
        size_t got;
        while ((got = fread(block, 1, sizeof block, file)) > 0)
            bytes.append(block, got);
        fclose(file);
    }
    return bytes;
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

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
