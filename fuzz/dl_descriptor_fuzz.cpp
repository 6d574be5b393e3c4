// Fuzz target: the code-module descriptor reader. The input is written as
// a descriptor file and read into a fresh handle block; the words it keeps
// must end inside their fields and lists.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cl/clf/dl_unix/dlint.h"

namespace {

std::string path;

void remove_file() {
    if (!path.empty()) std::remove(path.c_str());
}

void check_list(const DL_LIST& l) {
    if (l.count < 0 || l.count > DL_MAX_LIST) __builtin_trap();
    for (i4 i = 0; i < l.count; ++i) {
        const char* w = l.names[i];
        if (w < l.text || w >= l.text + sizeof l.text || std::memchr(w, 0, l.text + sizeof l.text - w) == nullptr)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (path.empty()) {
        char tmpl[] = "/tmp/qz_dl_fuzz_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        path = tmpl;
        std::atexit(remove_file);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    auto h = std::make_unique<DL_HANDLE_BLOCK>();
    CL_SYSCALL_ERROR err{};
    if (dl_read_descriptor(path.c_str(), h.get(), &err) == OK) {
        for (const char* field : {h->modname, h->exename, h->version, h->datecreated}) (void)std::strlen(field);
        check_list(h->funcs);
        check_list(h->libs);
    }
    return 0;
}
