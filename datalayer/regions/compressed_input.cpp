/*
 * Tells a file's format from its first bytes and returns a stream that yields the decompressed
 * bytes. Each stream owns a Compressed, which holds one block of the file; a decoder is given the
 * unread part of that block and what it leaves is written back to next_ and left_, so input
 * carries over between reads and from one concatenated stream to the next. A read loops until some
 * output has come or the input has ended, because 0 tells the caller that the data are over.
 */
#include "regions/compressed_input.h"

#include <bzlib.h>
#include <cstring>
#include <lzma.h>
#include <vector>
#include <zlib.h>

#include "messages/data_error.h"
#include "messages/text.h"
#include "talvo_data.h"

namespace talvo {
namespace data {
namespace {

constexpr int64_t kInput = int64_t(1) << 16;

// The compressed bytes, read from the open file a block at a time.
class Compressed {
public:
    explicit Compressed(OpenFile file) : file_(std::move(file)), buffer_(static_cast<size_t>(kInput)) {}
    // Refills when empty; false at the end of the file.
    bool fill() {
        // Unread bytes must be used up first, since a refill overwrites the buffer from its start.
        if (left_ > 0) return true;
        // The offset is kept here and starts at 0, so the bytes that open_decompressed looked at
        // are read again as part of the data.
        left_ = file_.read_some(buffer_.data(), kInput, offset_);
        offset_ += left_;
        next_ = buffer_.data();
        return left_ > 0;
    }
    // The unread part of buffer_. The streams move these two themselves and must change them
    // together.
    unsigned char *next_ = nullptr;
    int64_t left_ = 0;
    const std::string &path() const { return file_.path(); }

private:
    OpenFile file_;
    std::vector<unsigned char> buffer_;
    int64_t offset_ = 0;
};

[[noreturn]] void damaged(const std::string &path, const char *what, const char *format, const char *detail) {
    fail(TALVO_FORMAT, "%s %s is a damaged %s file (%s)", what, escaped(path).c_str(), format, detail);
}

class Plain final : public ByteStream {
public:
    explicit Plain(OpenFile file) : in_(std::move(file)) {}
    int64_t read(unsigned char *buf, int64_t length) override {
        if (!in_.fill()) return 0;
        // Gives at most what is left of the block, so a result shorter than length does not mean
        // the end.
        const int64_t take = in_.left_ < length ? in_.left_ : length;
        std::memcpy(buf, in_.next_, static_cast<size_t>(take));
        in_.next_ += take;
        in_.left_ -= take;
        return take;
    }

private:
    Compressed in_;
};

class Gzip final : public ByteStream {
public:
    Gzip(OpenFile file, const char *what) : in_(std::move(file)), what_(what) {
        // Zeroed fields select zlib's own allocator and mean no input yet; inflateInit2 reads
        // them.
        std::memset(&z_, 0, sizeof z_);
        // Adding 16 to the window bits makes zlib expect a gzip header and check the gzip trailer.
        // If this throws, the destructor does not run, so inflateEnd is not called on a stream
        // that was never set up.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~Gzip() override { inflateEnd(&z_); }
    int64_t read(unsigned char *buf, int64_t length) override {
        z_.next_out = buf;
        z_.avail_out = static_cast<uInt>(length);
        // Goes round while nothing has been written: a header, a trailer or an empty stream uses
        // up input without giving output.
        while (z_.avail_out == static_cast<uInt>(length)) {
            if (!in_.fill()) {
                if (in_stream_) damaged(in_.path(), what_, "gzip", "it ends inside a stream");
                return 0;
            }
            z_.next_in = in_.next_;
            z_.avail_in = static_cast<uInt>(in_.left_);
            // Set before each call and cleared at a stream's end, so a file that stops anywhere
            // else is reported as cut short.
            in_stream_ = true;
            const int rc = inflate(&z_, Z_NO_FLUSH);
            in_.next_ = z_.next_in;
            in_.left_ = z_.avail_in;
            if (rc == Z_STREAM_END) {  // another stream may follow
                in_stream_ = false;
                // Makes the decoder ready for a new header but leaves the output pointer and count
                // as they are, so the loop can go on filling buf.
                inflateReset(&z_);
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                // Z_BUF_ERROR means that no progress was possible with this input, not that the
                // data are bad. zlib may leave msg null, hence the fallback text.
                damaged(in_.path(), what_, "gzip", z_.msg ? z_.msg : "invalid data");
            }
        }
        return length - static_cast<int64_t>(z_.avail_out);
    }

private:
    Compressed in_;
    const char *what_;
    z_stream z_;
    bool in_stream_ = false;
};

class Bzip2 final : public ByteStream {
public:
    Bzip2(OpenFile file, const char *what) : in_(std::move(file)), what_(what) { start(); }
    ~Bzip2() override { BZ2_bzDecompressEnd(&bz_); }
    int64_t read(unsigned char *buf, int64_t length) override {
        bz_.next_out = reinterpret_cast<char *>(buf);
        bz_.avail_out = static_cast<unsigned>(length);
        while (bz_.avail_out == static_cast<unsigned>(length)) {
            if (!in_.fill()) {
                if (in_stream_) damaged(in_.path(), what_, "bzip2", "it ends inside a stream");
                return 0;
            }
            // A finished bzip2 decoder cannot be reused, so it is ended and set up anew. That
            // waits until fill() has found more input: a file that stops at a stream's end returns
            // 0 above.
            if (!in_stream_ && started_) {  // another stream follows: the output so far stays
                char *next_out = bz_.next_out;
                const unsigned avail_out = bz_.avail_out;
                BZ2_bzDecompressEnd(&bz_);
                start();
                // start() zeroes the whole struct, so the place in buf has to be put back.
                bz_.next_out = next_out;
                bz_.avail_out = avail_out;
            }
            started_ = true;
            bz_.next_in = reinterpret_cast<char *>(in_.next_);
            bz_.avail_in = static_cast<unsigned>(in_.left_);
            in_stream_ = true;
            const int rc = BZ2_bzDecompress(&bz_);
            in_.next_ = reinterpret_cast<unsigned char *>(bz_.next_in);
            in_.left_ = bz_.avail_in;
            if (rc == BZ_STREAM_END) in_stream_ = false;
            else if (rc != BZ_OK) damaged(in_.path(), what_, "bzip2", "invalid data");
        }
        return length - static_cast<int64_t>(bz_.avail_out);
    }

private:
    void start() {
        std::memset(&bz_, 0, sizeof bz_);
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    Compressed in_;
    const char *what_;
    bz_stream bz_;
    bool in_stream_ = false, started_ = false;
};

class Xz final : public ByteStream {
public:
    Xz(OpenFile file, const char *what) : in_(std::move(file)), what_(what) {
        // UINT64_MAX lifts the memory limit. LZMA_CONCATENATED lets the decoder go from one stream
        // to the next by itself, so no restart is needed as for bzip2.
        if (lzma_stream_decoder(&lz_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
    }
    ~Xz() override { lzma_end(&lz_); }
    int64_t read(unsigned char *buf, int64_t length) override {
        lz_.next_out = buf;
        lz_.avail_out = static_cast<size_t>(length);
        // Once the decoder has reported the end it is not called again: later reads skip the loop
        // and return 0.
        while (!done_ && lz_.avail_out == static_cast<size_t>(length)) {
            const bool more = in_.fill();
            lz_.next_in = in_.next_;
            lz_.avail_in = static_cast<size_t>(in_.left_);
            // With LZMA_CONCATENATED the decoder reports LZMA_STREAM_END only after LZMA_FINISH
            // has told it that no input follows.
            const lzma_ret rc = lzma_code(&lz_, more ? LZMA_RUN : LZMA_FINISH);
            in_.next_ = const_cast<unsigned char *>(lz_.next_in);
            in_.left_ = static_cast<int64_t>(lz_.avail_in);
            // liblzma gives LZMA_BUF_ERROR on the second call in a row without progress, so a file
            // cut short may go round once more before it is refused.
            if (rc == LZMA_STREAM_END) done_ = true;
            else if (rc != LZMA_OK) damaged(in_.path(), what_, "xz", rc == LZMA_BUF_ERROR ? "it ends inside a stream" : "invalid data");
        }
        return length - static_cast<int64_t>(lz_.avail_out);
    }

private:
    Compressed in_;
    const char *what_;
    lzma_stream lz_ = LZMA_STREAM_INIT;
    bool done_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> open_decompressed(const std::string &path, const char *what) {
    OpenFile file = OpenFile::open(path);
    unsigned char head[6] = {0, 0, 0, 0, 0, 0};
    // got is below 6 for a very short file; the tests below check it before they trust head. An
    // empty file becomes a Plain stream that ends at once.
    const int64_t got = file.read_some(head, 6, 0);
    if (got >= 2 && head[0] == 0x1f && head[1] == 0x8b) return std::unique_ptr<ByteStream>(new Gzip(std::move(file), what));
    if (got >= 3 && std::memcmp(head, "BZh", 3) == 0) return std::unique_ptr<ByteStream>(new Bzip2(std::move(file), what));
    // The literal is split after \xfd because the hex escape would otherwise take in the 7. The
    // length 6 includes the zero byte.
    if (got == 6 && std::memcmp(head, "\xfd" "7zXZ\0", 6) == 0) return std::unique_ptr<ByteStream>(new Xz(std::move(file), what));
    return std::unique_ptr<ByteStream>(new Plain(std::move(file)));
}

}  // namespace data
}  // namespace talvo
