// A folder of its own for a test's files, removed with everything in it.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace talvo_test {

struct TempFolder {
    std::string path;
    TempFolder() {
        char dir[] = "/tmp/talvo-data-test-XXXXXX";
        if (mkdtemp(dir) != nullptr) path = dir;
    }
    ~TempFolder() {
        if (!path.empty())
            nftw(path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); },
                 16, FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
};

}  // namespace talvo_test
