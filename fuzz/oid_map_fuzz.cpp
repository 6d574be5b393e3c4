// Fuzz target: the managed objects' object-id map file. The input is
// written as a map file of the files directory (QZ_CONFIG, a directory of
// this process) and named through the map's managed object, which reads it
// and gives the classes it names their numbered twins; a few classes of
// the harness stand beside the registry's own. Two file names take turns,
// so each input is read (an unchanged name and time would not be).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cl/hdr/mo.h"

namespace {

i4 public_value = 7;
i4 quiet_value = 3;
const MO_CLASS_ROW kClasses[] = {
    {0, "fuzz.mo.public", 4, MO_ANY_READ, nullptr, 0, MOintget, nullptr, &public_value, MOcdata_index},
    {0, "fuzz.mo.quiet", 4, MO_READ | MO_WRITE, nullptr, 0, MOintget, MOintset, &quiet_value, MOcdata_index},
    {MO_INDEX_CLASSID | MO_CDATA_CLASSID, "fuzz.mo.items", 0, MO_READ, nullptr, 0, MOstrget, MOnoset, nullptr,
     MOname_index},
    {},
};

std::string dir;
const char* const kNames[2] = {"a.map", "b.map"};

void remove_dir() {
    if (dir.empty()) return;
    for (const char* n : kNames) std::remove((dir + "/" + n).c_str());
    rmdir(dir.c_str());
}

void set_up() {
    if (!dir.empty()) return;
    char tmpl[] = "/tmp/qz_oid_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    std::atexit(remove_dir);
    setenv("QZ_CONFIG", dir.c_str(), 1);
    if (MOclassdef(MO_ALL_ROWS, kClasses) != OK) std::abort();
    (void)MOattach(0, "fuzz.mo.items", "one", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    static int turn = 0;
    const char* name = kNames[turn ^= 1];
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    (void)MOset(-1, "exp.glf.mo.oid_map.file_name", "0", name);
    return 0;
}
