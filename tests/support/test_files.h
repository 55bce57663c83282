// Files for every test program: whole files read and written in binary, so
// the bytes compared are the bytes on disk, and folders made the same way in
// both builds. A program that defines VG_TEST_WORK_DIR (its build folder)
// also gets scratch folders there.
#pragma once

#include <stdio.h>

#include <string>

#ifdef _WIN32
#include <direct.h>
#else
#include <sys/stat.h>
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

// Creates or truncates path with bytes; false when it cannot be written whole.
inline bool write_file(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

// Makes one folder; false when it could not (it exists, or its parent does not).
inline bool make_folder(const std::string &path)
{
#ifdef _WIN32
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0755) == 0;
#endif
}

#ifdef VG_TEST_WORK_DIR
// The folder name in the test build's scratch area, made when missing,
// ending in '/'. What an earlier run left in it stays.
inline std::string scratch_folder(const std::string &name)
{
    const std::string folder = std::string(VG_TEST_WORK_DIR) + "/" + name;
    make_folder(folder);
    return folder + "/";
}
#endif
