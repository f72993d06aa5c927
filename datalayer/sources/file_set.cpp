/*
 * Holds a source's open files by role and tells whether they are still the files that were opened,
 * judging by device, inode, size and modification time. stamp writes these as one line of text;
 * check compares the open files with the disk as it is now and then, if given such a line, with
 * what it records. check splits the line at white space and at the first '=', so roles must be
 * distinct, differ from "host" and contain neither.
 */
#include "sources/file_set.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <unistd.h>

#include "messages/data_error.h"
#include "messages/text.h"
#include "talvo_data.h"

namespace talvo {
namespace data {
namespace {

// The host's name, with anything but [A-Za-z0-9.-_] as %HH so that the
// token stays one word.
std::string host_name() {
    // The zero-filled array and the length one short keep a final zero byte even if a long name is
    // cut.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    std::string out;
    for (const char *c = name; *c; ++c) {
        // isalnum is undefined for a negative char, so the byte is made unsigned first.
        const unsigned char u = static_cast<unsigned char>(*c);
        if (std::isalnum(u) || u == '.' || u == '-' || u == '_') out.push_back(*c);
        else {
            // Room for '%', two hex digits and the final zero byte: a space becomes "%20".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            out += hex;
        }
    }
    return out.empty() ? "unknown" : out;
}

// parse reads these four numbers back in the same order, so the two formats must change together.
std::string words(const FileStamp &s) {
    return say("%" PRIu64 ":%" PRIu64 ":%" PRId64 ":%" PRId64, s.device, s.inode, s.size, s.mtime_ns);
}

bool parse(const std::string &text, FileStamp *s) {
    // A result of 4 means that all the fields were read. With fewer, *s may be half filled and
    // must not be used.
    return std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNu64 ":%" SCNd64 ":%" SCNd64, &s->device,
                       &s->inode, &s->size, &s->mtime_ns) == 4;
}

// What differs between two stamps of one path, in words.
std::string differences(const FileStamp &was, const FileStamp &now, bool compare_device) {
    std::string out;
    auto add = [&](const std::string &what) { out += (out.empty() ? "" : ", ") + what; };
    // The device counts only if the caller asks for it, since its number may differ between hosts
    // for the same file.
    if (was.inode != now.inode || (compare_device && was.device != now.device))
        add("another file (inode " + std::to_string(now.inode) + ", not " + std::to_string(was.inode) + ")");
    if (was.size != now.size)
        add(say("%" PRId64 " bytes, not %" PRId64, now.size, was.size));
    if (was.mtime_ns != now.mtime_ns) add("another modification time");
    return out;
}

}  // namespace

void FileSet::add(std::string role, OpenFile file) { files_.emplace_back(std::move(role), std::move(file)); }

std::string FileSet::stamp() const {
    std::string out = "talvo-stamp-1 host=" + host_name();
    for (const auto &f : files_) out += " " + f.first + "=" + words(f.second.stamp());
    return out;
}

void FileSet::check(const char *expected) const {
    for (const auto &f : files_) {
        const OpenFile &file = f.second;
        const std::string path = escaped(file.path());
        const FileStamp now = file.current();
        // Catches a file that was written to in place since it was opened.
        if (now != file.stamp())
            fail(TALVO_CHANGED, "%s changed after it was opened (%s): open it again", path.c_str(),
                 differences(file.stamp(), now, true).c_str());
        // A file replaced by renaming another over it leaves the open one as it was, so the path
        // has to be looked up as well.
        bool found = false;
        const FileStamp named = file.at_path(&found);
        if (!found)
            fail(TALVO_CHANGED, "%s was removed after it was opened: open it again", path.c_str());
        if (named != file.stamp())
            fail(TALVO_CHANGED, "%s was replaced after it was opened: its path now names %s; open it again",
                 path.c_str(), differences(file.stamp(), named, true).c_str());
    }
    if (expected == nullptr) return;

    std::map<std::string, std::string> fields;
    std::istringstream in(expected);
    std::string word, version;
    in >> version;
    while (in >> word) {
        const size_t eq = word.find('=');
        // Fields may come in any order, and words without '=' are passed over. The first word was
        // taken as the version and is checked before any field is used.
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    if (version != "talvo-stamp-1")
        fail(TALVO_VALUE, "'%s' is not a stamp of talvo_source_stamp", escaped(expected).c_str());
    // A stamp without a host gives "" here, which host_name never returns, so it counts as coming
    // from another host and devices are not compared.
    const bool same_host = fields["host"] == host_name();
    for (const auto &f : files_) {
        FileStamp want;
        const auto at = fields.find(f.first);
        // Each open file needs a readable field in the stamp; fields for other roles are ignored.
        if (at == fields.end() || !parse(at->second, &want))
            fail(TALVO_VALUE, "the stamp '%s' names no %s file", escaped(expected).c_str(), f.first.c_str());
        // The stamp from opening will do, as the first loop has just shown that the file still
        // matches it.
        const FileStamp &have = f.second.stamp();
        const bool same = have.inode == want.inode && have.size == want.size &&
                          have.mtime_ns == want.mtime_ns && (!same_host || have.device == want.device);
        // differences gets the same same_host as the test above, so it names at least one thing
        // that differs.
        if (!same)
            fail(TALVO_CHANGED,
                 "%s is not the file that was opened first (it is %s): it was changed or replaced "
                 "in between; open it again",
                 escaped(f.second.path()).c_str(), differences(want, have, same_host).c_str());
    }
}

}  // namespace data
}  // namespace talvo
