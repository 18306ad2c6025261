#pragma once
// Small file operations the logs need. Safe to call from any thread.
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Opens a configuration or data file for reading ("r" or "rb") only when it
// is a regular file: a FIFO, a device or a link to one would block or never
// end. null otherwise, or when it cannot be opened. The open itself never
// blocks.
std::FILE* OpenRegularFile(const std::string& path, const char* mode = "r");

// The folder of a file path, with its trailing '/'; "." for a bare name.
std::string FolderOf(const std::string& path);

// Opens (creating, mode 0644) a file for appending; -1 on failure.
int OpenForAppend(const std::string& path);
// Writes all of text, retrying partial writes and EINTR; false on failure.
bool WriteAll(int fd, std::string_view text);
// Closes a descriptor from OpenForAppend (-1 is ignored).
void CloseFile(int fd);

// Appends text to the file with one write on an O_APPEND descriptor, so
// lines of concurrent writers never interleave. false when the file cannot
// be opened or the write fails.
bool AppendToFile(const std::string& path, std::string_view text);

// Renames from to to unless to exists (renameat2 RENAME_NOREPLACE).
// false on any failure, an existing file left untouched.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Replaces the file's content with text as one step: text goes to a
// temporary file in the same folder, is synced and renamed over path, and
// the folder is synced, so a crash, a power cut or a full disk leaves either
// the old file or the new one, never part of one. A new file gets mode 0644, an existing one keeps its mode. false
// (errno set, path untouched, no temporary file left) on any failure.
bool ReplaceFileContent(const std::string& path, std::string_view text);

// Moves the regular file from to to, replacing a file there: a rename, or,
// where the two lie on different file systems, a copy (written under a
// temporary name beside to, synced, then renamed into place, so no half
// file ever stands under to) and then the deletion of from. 0, or the errno
// of the failure (from then stays; to is as it was, unless only deleting
// from failed).
int MoveFileReplacing(const std::string& from, const std::string& to);
// Appends the content of the regular file from to the file to (created when
// missing): 0, or the errno of the failure (to may then hold part of it).
int AppendFileTo(const std::string& from, const std::string& to);
// The time of the last change of the file's content; nothing when it
// cannot be had (no such file).
std::optional<std::time_t> ModifiedTime(const std::string& path);
// name with suffix after it, the name cut short (never inside a UTF-8
// character) so that the whole takes at most maxBytes: a temporary or
// numbered name beside a long one still fits its file system.
std::string NameWithSuffix(std::string_view name, std::string_view suffix, std::size_t maxBytes);
// The longest file name the folder's file system takes, in bytes (255 when
// it cannot be told).
std::size_t LongestNameIn(const std::string& folder);
// Keeps a copy of a damaged file beside it before anything rewrites it: as
// <path>.bad, or .bad.1 ... .bad.99 when an earlier copy holds something
// else (a copy with the same content, kept at an earlier start, is taken as
// it is). The copy's path; "" when none could be made, error then holding
// the errno of the failed copy (0: every name was taken).
struct KeptCopy {
    std::string path;
    int error = 0;
};
KeptCopy KeepCopyAside(const std::string& path);
// Whether two regular files hold the same bytes (false when either cannot
// be read).
bool SameContent(const std::string& a, const std::string& b);
// unlink(2): 0, or the errno of the failure.
int RemoveFile(const std::string& path);

} // namespace platform
