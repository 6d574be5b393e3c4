// A file a harness rewrites for every input. It is opened once; each
// input's bytes are written over it from the start and the file is cut to
// their length, so the reader, which opens it by name as always, sees
// exactly those bytes, without the file being created and emptied (its
// blocks freed and taken again) for every input.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace fuzzfile {

class KeptFile {
  public:
    KeptFile() = default;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    ~KeptFile() {
        if (fd_ >= 0) close(fd_);
    }

    // Opens (creating) the file; a harness that cannot write its file
    // cannot run at all.
    void open(const std::string& path, mode_t mode = 0600) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
        if (fd_ < 0) std::abort();
    }

    // The file now holds these n bytes and nothing else.
    void put(const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        for (size_t done = 0; done < n;) {
            const ssize_t w = pwrite(fd_, p + done, n - done, static_cast<off_t>(done));
            if (w <= 0) std::abort();
            done += static_cast<size_t>(w);
        }
        if (ftruncate(fd_, static_cast<off_t>(n)) != 0) std::abort();
    }

  private:
    int fd_ = -1;
};

}  // namespace fuzzfile
