// The bytes of a text file that may be compressed, known by its first bytes
// as R's file() knows them: gzip (1f 8b), bzip2 ("BZh"), xz (fd 37 7a 58 5a
// 00), else plain. Concatenated streams are read one after another. The file
// is opened as every file of the layer is (system/open_file.h): never
// blocking on a FIFO.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "system/open_file.h"

namespace talvo {
namespace data {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Up to length bytes into buf; 0 at the end. FORMAT for damaged data.
    virtual int64_t read(unsigned char *buf, int64_t length) = 0;
};

// The stream of the file at path, decompressed; `what` names it in messages
// ("the BED file"). NOT_FOUND, IO as OpenFile::open.
std::unique_ptr<ByteStream> open_decompressed(const std::string &path, const char *what);

}  // namespace data
}  // namespace talvo
