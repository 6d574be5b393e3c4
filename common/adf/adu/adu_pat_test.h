// Set-up shared by the pattern-engine tests: the trace caught in a file,
// debug text written to a file, and pattern lists loaded from debug text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/tr.h"
#include "common/hdr/adupat.h"

namespace pattest {

// A temporary file that is removed when it goes.
class TempFile {
  public:
    explicit TempFile(const std::string& content = "") {
        char tmpl[] = "/tmp/qz-pat-XXXXXX";
        const int fd = mkstemp(tmpl);
        EXPECT_GE(fd, 0);
        if (fd >= 0) close(fd);
        path_ = tmpl;
        if (!content.empty()) std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    std::string path_;
};

// Catches the trace's plain output while it lives.
class TraceCapture {
  public:
    TraceCapture() {
        CL_SYSCALL_ERROR err{};
        EXPECT_EQ(TRset_file(TR_T_OPEN, file_.path(), static_cast<i4>(std::strlen(file_.path())), &err), OK);
    }
    ~TraceCapture() { stop(); }
    std::string text() {
        stop();
        return file_.read();
    }

  private:
    void stop() {
        if (!open_) return;
        CL_SYSCALL_ERROR err{};
        TRset_file(TR_T_CLOSE, file_.path(), static_cast<i4>(std::strlen(file_.path())), &err);
        open_ = false;
    }
    TempFile file_;
    bool open_ = true;
};

// A pattern list read from debug text by pat_load into a buffer of
// `capacity` words, the builder set up with `flags`.
struct Loaded {
    std::vector<u_i2> list;
    bool overflow = false;
    STATUS status = 0;
    u_i4 flags() const { return adu_pat_flags(list.data()); }
};

inline Loaded load(const std::string& text, u_i4 flags = 0, u_i2 capacity = 2000) {
    TempFile f(text);
    Loaded r;
    r.list.assign(capacity, 0);
    r.list[0] = capacity;
    ADU_PAT_MATCH_BLOCK pmb;
    pmb.pmb_pattern = r.list.data();
    ADU_PAT_BUILDER b;
    pat_bld_init(nullptr, &pmb, &b, flags);
    r.status = pat_load(&b, f.path());
    r.overflow = b.overflow != 0;
    return r;
}

// The debug text of a list.
inline std::string dump(const u_i2* list) {
    TempFile f;
    pat_dump(list, f.path());
    return f.read();
}

}  // namespace pattest
