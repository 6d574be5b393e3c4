// Fuzz target: the code-module descriptor reader. The input is written as
// a descriptor file and read into a handle block; the words it keeps must
// end inside their fields, and a list's words must lie in its text, in
// order, none running into the next.
//
// One handle block serves every input (a fresh one of 147 KB for each
// made the harness slow). Before each input it is set back to what the
// loader gives the reader, zero-filled; the name pointers are set to null
// only as far as the last input used them, so a count the reader sets
// without its words still points nowhere.
//
// fuzz/dl_descriptor.dict holds the keywords; fuzz/dl_descriptor.options
// lets inputs grow past a whole record and a whole list text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/clf/dl_unix/dlint.h"

namespace {

std::string path;
DL_HANDLE_BLOCK* block = nullptr;

void remove_file() {
    if (!path.empty()) std::remove(path.c_str());
}

// A word field ends inside itself (a read past its end would still be
// inside the block, unseen by the sanitizer).
void check_field(const char* field, size_t size) {
    if (std::memchr(field, 0, size) == nullptr) __builtin_trap();
}

void check_list(const DL_LIST& l) {
    if (l.count < 0 || l.count > DL_MAX_LIST) __builtin_trap();
    const char* after = l.text;   // where the next word may start
    for (i4 i = 0; i < l.count; ++i) {
        const char* w = l.names[i];
        if (w < after || w >= l.text + sizeof l.text) __builtin_trap();
        const char* end = static_cast<const char*>(std::memchr(w, 0, l.text + sizeof l.text - w));
        if (end == nullptr) __builtin_trap();
        after = end + 1;
    }
}

// The zero-filled block of a new load, at the cost of what the last input
// wrote.
void reset(DL_HANDLE_BLOCK* h) {
    for (DL_LIST* l : {&h->funcs, &h->libs}) {
        const i4 used = l->count > 0 && l->count <= DL_MAX_LIST ? l->count + 1 : 0;   // and the end mark
        std::memset(l->names, 0, static_cast<size_t>(used) * sizeof l->names[0]);
        std::memset(l->text, 0, sizeof l->text);
        l->count = 0;
    }
    std::memset(h->modname, 0, sizeof h->modname);
    std::memset(h->exename, 0, sizeof h->exename);
    std::memset(h->version, 0, sizeof h->version);
    std::memset(h->datecreated, 0, sizeof h->datecreated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (path.empty()) {
        // A memory file system when there is one: the file is written anew
        // for every input.
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(dir) + "/qz_dl_fuzz_XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0) std::abort();
        close(fd);
        path = tmpl;
        std::atexit(remove_file);
        block = new DL_HANDLE_BLOCK();
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    DL_HANDLE_BLOCK* h = block;
    reset(h);
    CL_SYSCALL_ERROR err{};
    if (dl_read_descriptor(path.c_str(), h, &err) == OK) {
        check_field(h->modname, sizeof h->modname);
        check_field(h->exename, sizeof h->exename);
        check_field(h->version, sizeof h->version);
        check_field(h->datecreated, sizeof h->datecreated);
        check_list(h->funcs);
        check_list(h->libs);
    }
    return 0;
}
