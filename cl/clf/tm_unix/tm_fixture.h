// Test fixture for the zone tests: a private files/admin directory named by
// QZ_CONFIG, holding a config.dat with the installation's zone entries (plus
// the test's own lines) and a zoneinfo tree whose region directories link to
// the installed ones. Must be set up before the first NM or PM call.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace tmtest {

namespace fs = std::filesystem;

inline std::string installed_zoneinfo() {
    const char* sys = std::getenv("QZ_SYSTEM");
    return std::string(sys ? sys : "") + "/varnel/files/zoneinfo";
}

// Makes the directory, returns its path. `drop` names a zone entry to leave
// out; `extra` is appended to config.dat.
inline std::string make_config_dir(const std::string& drop, const std::string& extra) {
    char tmpl[] = "/tmp/qztmXXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) return {};
    const fs::path root(dir);
    fs::create_directories(root / "zoneinfo");
    for (const auto& e : fs::directory_iterator(installed_zoneinfo()))
        if (e.is_directory()) fs::create_directory_symlink(e.path(), root / "zoneinfo" / e.path().filename());

    std::ifstream in(QZ_TZ_CONFIG);
    std::ofstream out(root / "config.dat");
    std::string line;
    while (std::getline(in, line))
        if (drop.empty() || line.rfind("qz.*.tz." + drop + ":", 0) != 0) out << line << "\n";
    out << extra;
    setenv("QZ_CONFIG", dir, 1);
    return dir;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void remove_dir(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
}

}  // namespace tmtest
