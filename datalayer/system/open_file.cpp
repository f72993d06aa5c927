/*
 * Opens a regular file read-only and keeps its descriptor together with a stamp (device, inode,
 * size, modification time) taken at open. Reads name their own offset through pread, so they share
 * no file position. Fresh stamps come from the descriptor or from the path, and a caller can
 * compare either with the one kept.
 */
#include "system/open_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/data_error.h"
#include "messages/text.h"
#include "talvo_data.h"

namespace talvo {
namespace data {

// Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
static FileStamp stamp_of(const struct stat &info) {
    FileStamp s;
    s.device = static_cast<uint64_t>(info.st_dev);
    s.inode = static_cast<uint64_t>(info.st_ino);
    s.size = static_cast<int64_t>(info.st_size);
    s.mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return s;
}

static const char *kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISREG(mode)) return "";
    return "not a regular file";
}

// Empty both for a regular file and when stat fails; symbolic links are followed.
std::string kind_of_path(const std::string &path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return "";
    return kind_of_mode(info.st_mode);
}

OpenFile OpenFile::open(const std::string &path) {
    OpenFile file;
    file.path_ = path;
    // Non-blocking: opening a FIFO for reading returns at once instead of
    // waiting for a writer. A regular file ignores the flag.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd_ < 0) fail_errno(errno, "open", escaped(path));
    struct stat info;
    // Asks the descriptor, not the path, so the file checked is the one opened even if the name is
    // replaced meanwhile.
    if (::fstat(file.fd_, &info) != 0) fail_errno(errno, "read", escaped(path));
    if (!S_ISREG(info.st_mode))
        fail(TALVO_IO, "%s is %s, not a regular file", escaped(path).c_str(),
             kind_of_mode(info.st_mode));
    const int flags = ::fcntl(file.fd_, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK);
    file.stamp_ = stamp_of(info);
    return file;
}

OpenFile::OpenFile(OpenFile &&other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), stamp_(other.stamp_) {
    // -1 marks the descriptor as given away, so the other destructor doesn't close it.
    other.fd_ = -1;
}

OpenFile &OpenFile::operator=(OpenFile &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        stamp_ = other.stamp_;
        other.fd_ = -1;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
}

// May return fewer bytes than asked, and 0 at the end of the file; a read interrupted by a signal
// is retried.
int64_t OpenFile::read_some(void *buf, int64_t length, int64_t offset) const {
    for (;;) {
        const ssize_t got = ::pread(fd_, buf, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno != EINTR) fail_errno(errno, "read", escaped(path_));
    }
}

// Repeats short reads: for 100 bytes at offset 50, if 60 arrive, the next call asks for 40 at 110.
void OpenFile::read_exactly(void *buf, int64_t length, int64_t offset) const {
    auto *at = static_cast<unsigned char *>(buf);
    while (length > 0) {
        const int64_t got = read_some(at, length, offset);
        // Without this test the loop would never end on a file that is too short.
        if (got == 0)
            fail(TALVO_FORMAT,
                 "%s is truncated: it ended at byte %lld while it was read (was it changed "
                 "after it was opened?)",
                 escaped(path_).c_str(), static_cast<long long>(offset));
        at += got;
        length -= got;
        offset += got;
    }
}

// Sees changes made in place, but not another file renamed over the path.
FileStamp OpenFile::current() const {
    struct stat info;
    if (::fstat(fd_, &info) != 0) fail_errno(errno, "read", escaped(path_));
    return stamp_of(info);
}

// Any stat failure clears found, not just a missing file.
FileStamp OpenFile::at_path(bool *found) const {
    struct stat info;
    *found = ::stat(path_.c_str(), &info) == 0;
    return *found ? stamp_of(info) : FileStamp();
}

}  // namespace data
}  // namespace talvo
