// Set-up shared by the local collation tests: a small table in the file
// format, written into the installation's collation directory under a name
// of this process and removed again. The table is the fixture image of
// adu_lcoll_image.h.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/adf/adu/adu_lcoll_image.h"
#include "common/hdr/aducmp.h"

namespace lcolltest {

// A collation file of this process, removed when it goes.
struct CollFile {
    std::string name;
    explicit CollFile(const std::vector<char>& bytes, const char* tag = "t") {
        name = "qz_lcoll_" + std::to_string(getpid()) + "_" + tag;
        CL_SYSCALL_ERROR err{};
        EXPECT_EQ(CMdump_col(name.c_str(), bytes.data(), static_cast<u_i4>(bytes.size()), &err, CM_COLLATION_LOC), OK);
        EXPECT_EQ(access(path().c_str(), R_OK), 0) << path();
    }
    ~CollFile() { unlink(path().c_str()); }
    std::string path() const {
        const char* sys = std::getenv("QZ_SYSTEM");
        return std::string(sys != nullptr ? sys : "") + "/varnel/files/collation/" + name;
    }
};

}  // namespace lcolltest
