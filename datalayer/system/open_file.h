// Opening a file of a source without ever blocking on it: the file is
// opened non-blocking and refused unless it is a regular file (a FIFO would
// otherwise hang the open, or the first read, for ever), then read with
// pread. Its stamp says which file it was and how it was when opened.
#pragma once
#include <cstdint>
#include <string>

namespace talvo {
namespace data {

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp &o) const {
        return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }
};

// An open regular file, closed with the object.
class OpenFile {
public:
    OpenFile() = default;
    // Opens path; DataError NOT_FOUND when it does not exist, IO when it cannot
    // be opened or is not a regular file (naming what it is). `what` names
    // the file's role in messages ("fileset's .bed", "BED file").
    static OpenFile open(const std::string &path);
    OpenFile(OpenFile &&other) noexcept;
    OpenFile &operator=(OpenFile &&other) noexcept;
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile();

    const std::string &path() const { return path_; }
    const FileStamp &stamp() const { return stamp_; }  // as opened
    int64_t size() const { return stamp_.size; }

    // Reads length bytes at offset; DataError FORMAT when the file ends first
    // (it was cut short after it was opened), IO when the read fails.
    void read_exactly(void *buf, int64_t length, int64_t offset) const;
    // Reads up to length bytes at offset; returns how many (0 at the end).
    int64_t read_some(void *buf, int64_t length, int64_t offset) const;

    // The file as it is now through the open descriptor, and the file its
    // path names now (found = false when there is none).
    FileStamp current() const;
    FileStamp at_path(bool *found) const;

private:
    int fd_ = -1;
    std::string path_;
    FileStamp stamp_;
};

// What a path names when it is not a regular file: "a folder", "a FIFO
// (named pipe)", ...; "" for a regular file or a path that does not exist.
std::string kind_of_path(const std::string &path);

}  // namespace data
}  // namespace talvo
