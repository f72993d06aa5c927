// The files of one source, held open and stamped together: the stamp token
// that another process checks the files it opens against, and the check
// that a file was neither changed nor replaced since it was opened.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "system/open_file.h"

namespace talvo {
namespace data {

class FileSet {
public:
    // Each file with its role in the token ("bed", "bim", "fam").
    void add(std::string role, OpenFile file);
    const OpenFile &file(size_t k) const { return files_[k].second; }

    // "talvo-stamp-1 host=NAME bed=DEVICE:INODE:SIZE:MTIME_NS ...".
    std::string stamp() const;
    // CHANGED naming the first file that was changed, replaced or removed,
    // or (expected not null) that is not the one of that stamp.
    void check(const char *expected) const;

private:
    std::vector<std::pair<std::string, OpenFile>> files_;
};

}  // namespace data
}  // namespace talvo
