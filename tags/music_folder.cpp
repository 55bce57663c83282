// The walk of a music folder: folders listed one at a time from a work list
// (no recursion, so depth costs no stack), every folder and file known by its
// device and inode so links into a folder already walked end there, and the
// tracks sorted once at the end.
#include "music_folder.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

namespace {

using file_identity = std::pair<dev_t, ino_t>;

std::string joined_path(const std::string &folder, const std::string &name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The names in a folder, sorted so the walk is the same every run. False,
// with *error set, when the folder cannot be listed.
bool folder_names(const std::string &folder, std::vector<std::string> *names, std::string *error)
{
    DIR *listing = opendir(folder.c_str());
    if (!listing) {
        *error = std::string("cannot be read (") + strerror(errno) + ")";
        return false;
    }
    errno = 0;
    while (const dirent *entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
        errno = 0;
    }
    int read_error = errno;
    closedir(listing);
    if (read_error) {
        *error = std::string("cannot be read (") + strerror(read_error) + ")";
        return false;
    }
    std::sort(names->begin(), names->end());
    return true;
}

void read_music_file(const std::string &path, music_folder *found)
{
    music_track track;
    track.path = path;
    std::string problem;
    if (read_audio_file(path, &track.tags, nullptr, &problem) != tags_read) {
        found->untitled.push_back({path, problem});
        return;
    }
    std::string missing = missing_names(track.tags);
    if (!missing.empty())
        found->untitled.push_back({path, missing});
    else
        found->tracks.push_back(std::move(track));
}

// The disc a track is sorted on: one without a disc number (0) is on the
// first disc, as single-disc albums are mostly tagged without one.
int sorted_disc(const music_track &track)
{
    return track.tags.disc == 0 ? 1 : track.tags.disc;
}

bool track_before(const music_track &a, const music_track &b)
{
    if (a.tags.album != b.tags.album)
        return a.tags.album < b.tags.album;
    if (sorted_disc(a) != sorted_disc(b))
        return sorted_disc(a) < sorted_disc(b);
    if (a.tags.track != b.tags.track)
        return a.tags.track < b.tags.track;
    return a.path < b.path;
}

// The walk's state: the folders still to list, the links still to follow
// and every folder and file already taken.
struct music_walk {
    std::vector<std::string> folders, links;
    std::set<file_identity> seen;
    music_folder *found;
};

// Takes a folder or audio file reached at path (its stat in info) unless it
// was taken before.
void take_entry(music_walk *walk, const std::string &path, const struct stat &info)
{
    bool is_folder = S_ISDIR(info.st_mode);
    if (!is_folder && !(S_ISREG(info.st_mode) && is_audio_file_name(path)))
        return;
    if (!walk->seen.insert({info.st_dev, info.st_ino}).second)
        return;
    if (is_folder)
        walk->folders.push_back(path);
    else
        read_music_file(path, walk->found);
}

void follow_link(music_walk *walk, const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        take_entry(walk, path, info);
    else if (is_audio_file_name(path)) // a dangling link with an audio name was meant as a song
        walk->found->untitled.push_back(
            {path, std::string("cannot be read (") + strerror(errno) + ")"});
}

// Lists a folder: its own files and folders are taken now, its links later.
bool walk_folder(music_walk *walk, const std::string &folder, std::string *problem)
{
    std::vector<std::string> names;
    if (!folder_names(folder, &names, problem))
        return false;
    // Taken in reverse so the folders come off the work list in name order.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        std::string path = joined_path(folder, *name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue; // removed while the folder was walked
        if (S_ISLNK(info.st_mode))
            walk->links.push_back(path);
        else
            take_entry(walk, path, info);
    }
    return true;
}

} // namespace

std::string missing_names(const audio_tags &tags)
{
    std::vector<const char *> missing;
    if (tags.title.empty())
        missing.push_back("title");
    if (tags.artist.empty())
        missing.push_back("artist (nor album artist)");
    if (tags.album.empty())
        missing.push_back("album");
    if (missing.empty())
        return std::string();
    std::string said = "its tags have no ";
    for (size_t i = 0; i < missing.size(); i++)
        said += std::string(i == 0                    ? ""
                            : i + 1 == missing.size() ? " and no "
                                                      : ", no ") +
                missing[i];
    return said;
}

bool walk_music_folder(const std::string &root, music_folder *found, std::string *error)
{
    *found = music_folder();
    struct stat info;
    if (stat(root.c_str(), &info) != 0) {
        *error = root + ": " + (errno == ENOENT ? "does not exist" : strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = root + ": is not a folder";
        return false;
    }
    music_walk walk;
    walk.found = found;
    walk.seen.insert({info.st_dev, info.st_ino});
    std::string problem;
    if (!walk_folder(&walk, root, &problem)) {
        *error = root + ": " + problem;
        return false;
    }
    // Every file and folder reached without a link is taken before any link
    // is followed, so a file is listed at its own place, not at a link's.
    while (!walk.folders.empty() || !walk.links.empty()) {
        if (walk.folders.empty()) {
            std::string link = std::move(walk.links.back());
            walk.links.pop_back();
            follow_link(&walk, link);
            continue;
        }
        std::string folder = std::move(walk.folders.back());
        walk.folders.pop_back();
        if (!walk_folder(&walk, folder, &problem))
            found->unreadable_folders.push_back({folder, problem});
    }
    std::sort(found->tracks.begin(), found->tracks.end(), track_before);
    auto by_path = [](const music_left_out &a, const music_left_out &b) { return a.path < b.path; };
    std::sort(found->untitled.begin(), found->untitled.end(), by_path);
    std::sort(found->unreadable_folders.begin(), found->unreadable_folders.end(), by_path);
    return true;
}
