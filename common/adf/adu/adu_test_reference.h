// Runs a Python reference script of the function-library tests over result
// lines the test wrote: the lines go to a scratch file, the script (a path
// below the source tree) reads it, prints its report and exits 0 when
// every line agrees or is explained by its table of intended differences.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace adutest {

inline void run_reference(const std::string& script, const std::vector<std::string>& lines) {
    char path[] = "/tmp/qz-reference-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path);
        for (const std::string& l : lines) out << l << '\n';
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QZ_SOURCE_DIR + "/" + script + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[1024];
    std::string report;
    while (std::fgets(buf, sizeof buf, p) != nullptr) report += buf;
    const int rc = pclose(p);
    std::remove(path);
    std::printf("%s", report.c_str());
    EXPECT_EQ(rc, 0) << report;
}

}  // namespace adutest
