#pragma once
// A folder as a drop box: its entries listed without following links, an
// inotify watch that announces files closed after writing or moved in, and
// renames that report why they failed. Listing and renames may run on any
// thread; a DirWatch belongs to one thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DirEntry {
    std::string name;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool regular = false; // a regular file itself, not a link, folder or device
};

// The entries of a folder (without "." and ".."), in the order the folder
// returns them; with keep, only the names it accepts (the others are not
// even looked at). 0, or the errno of the failure (entries then empty).
int ListFolder(const std::string& folder, std::vector<DirEntry>& entries, bool (*keep)(std::string_view) = nullptr);
// true when path names a regular file itself (links are not followed).
bool IsRegularEntry(const std::string& path);
// rename(2); with replace false an existing target is never replaced
// (renameat2 RENAME_NOREPLACE). 0, or the errno of the failure.
int RenameEntry(const std::string& from, const std::string& to, bool replace);
// strerror of an errno value, thread-safe.
std::string ErrorText(int error);

// An inotify watch on one folder for files closed after writing and files
// moved into it.
class DirWatch {
public:
    struct Event {
        std::string name;        // the file announced (empty for the other kinds)
        bool overflow = false;   // events were lost: list the folder
        bool folderGone = false; // the folder was removed or moved: the watch has ended
    };

    DirWatch() = default;
    ~DirWatch();
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // 0, or the errno of the failure (the watch is then closed).
    int Open(const std::string& folder);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Readable when events wait; -1 when closed.
    int fd() const { return m_fd; }
    // The events waiting now; never blocks. A folder gone closes the watch.
    std::vector<Event> Read();

private:
    int m_fd = -1;
};

} // namespace platform
