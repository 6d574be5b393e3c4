// The module descriptor "lib<name>.dsc" (docs/dl-descriptor.md).
//
// Text lines (records up to 16384 bytes), trailing white space removed; a
// line ending in '\' continues with the next record. A line belongs to the
// first keyword it begins with (any case); the value follows the first '='
// after the keyword:
//
//   comment ...                 ignored, no '=' needed
//   dlmodname    = word         module name
//   exename      = word         executable the module was built for
//   version      = word         module version
//   date-created = word         creation date
//   functions    = word...      functions the module offers
//   inputlibs    = word...      libraries the module was built from
//
// Other lines are ignored.

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cl/clf/dl_unix/dlint.h"
#include "cl/hdr/si.h"
#include "cl/hdr/st.h"

namespace {

constexpr char kUnit[] = "cl/clf/dl_unix/dltext";

enum Kind { kComment, kWord, kList };
struct Keyword {
    const char* name;
    Kind kind;
};
constexpr Keyword kKeywords[] = {
    {"comment", kComment},   {"dlmodname", kWord}, {"exename", kWord}, {"version", kWord},
    {"date-created", kWord}, {"functions", kList}, {"inputlibs", kList},
};

char* word_field(DL_HANDLE_BLOCK* h, int k, size_t* size) {
    switch (k) {
        case 1: *size = sizeof h->modname; return h->modname;
        case 2: *size = sizeof h->exename; return h->exename;
        case 3: *size = sizeof h->version; return h->version;
        default: *size = sizeof h->datecreated; return h->datecreated;
    }
}

// Splits the list text in place. `limit` is the most words kept.
void split_list(DL_LIST* l, const char* value, i4 limit) {
    std::snprintf(l->text, sizeof l->text, "%s", value);  // longer values are cut
    l->count = 0;
    if (limit <= 0) return;
    i4 count = limit;
    QZSTgetwords(l->text, &count, l->names);
    l->count = count;
}

// Reads one record without its newline; false at end of file.
bool read_record(FILE* f, std::vector<char>& rec) {
    if (!std::fgets(rec.data(), static_cast<int>(rec.size()), f)) return false;
    rec[std::strcspn(rec.data(), "\n")] = '\0';
    return true;
}

}  // namespace

STATUS dl_read_descriptor(const char* path, DL_HANDLE_BLOCK* h, CL_SYSCALL_ERROR* err) {
    // Only a regular file, opened without waiting on a FIFO.
    FILE* f = SIfopen_regular(path);
    if (f == nullptr) return DL_FAIL(err, DL_MALFORMED_TEXT, kUnit);
    std::unique_ptr<FILE, int (*)(FILE*)> closer(f, std::fclose);

    std::vector<char> rec(DL_MAX_REC + 1), next(DL_MAX_REC + 1);
    std::string line;
    i4 list_limit[2] = {DL_MAX_LIST, DL_MAX_LIST};  // functions, inputlibs
    int lineno = 0;
    while (read_record(f, rec)) {
        lineno++;
        line.assign(rec.data());
        QZSTtrmwhite(line.data());
        line.resize(std::strlen(line.c_str()));
        // Continuations: the '\' gives way to the next record's text.
        while (!line.empty() && line.back() == '\\') {
            if (!read_record(f, next)) return DL_FAIL(err, DL_MALFORMED_TEXT, kUnit);
            lineno++;
            line.pop_back();
            line += next.data();
            QZSTtrmwhite(line.data());
            line.resize(std::strlen(line.c_str()));
        }

        int k = -1;
        for (int i = 0; i < static_cast<int>(std::size(kKeywords)); i++)
            if (strncasecmp(line.c_str(), kKeywords[i].name, std::strlen(kKeywords[i].name)) == 0) {
                k = i;
                break;
            }
        if (k < 0) {
            if (dl_debug()) std::printf("Unrecognized line %d \"%s\" ignored\n", lineno, line.c_str());
            continue;
        }
        if (kKeywords[k].kind == kComment) continue;
        const size_t eq = line.find('=', std::strlen(kKeywords[k].name));
        if (eq == std::string::npos) {
            if (dl_debug()) std::printf("Malformed line %d: \"%s\"\n", lineno, line.c_str());
            return DL_FAIL(err, DL_MALFORMED_TEXT, kUnit);
        }
        std::string value = line.substr(eq + 1);

        if (kKeywords[k].kind == kWord) {
            char* words[2] = {nullptr, nullptr};
            i4 count = 1;
            QZSTgetwords(value.data(), &count, words);
            if (count < 1 || words[0] == nullptr) {
                if (dl_debug()) std::printf("Malformed line %d: \"%s\"\n", lineno, line.c_str());
                return DL_FAIL(err, DL_MALFORMED_TEXT, kUnit);
            }
            size_t size = 0;
            char* field = word_field(h, k, &size);
            std::snprintf(field, size, "%s", words[0]);  // longer words are cut
        } else {
            // A later line of the same list replaces it, holding at most as
            // many words as the earlier one had.
            const int which = k == 5 ? 0 : 1;
            DL_LIST* l = which == 0 ? &h->funcs : &h->libs;
            split_list(l, value.c_str(), list_limit[which]);
            list_limit[which] = l->count;
        }
    }

    if (dl_debug()) {
        auto show = [](const char* s) { return *s ? s : "<unspecified>"; };
        std::printf("Parsed text file, module name was \"%s\"\n", show(h->modname));
        std::printf("Executable filename was \"%s\"\n", show(h->exename));
        std::printf("Created on \"%s\"\n", show(h->datecreated));
        std::printf("Version \"%s\"\n", show(h->version));
        for (i4 i = 0; i < h->funcs.count; i++)
            std::printf("Function %d in module: \"%s\"\n", i, h->funcs.names[i]);
        for (i4 i = 0; i < h->libs.count; i++)
            std::printf("Library %d in module: \"%s\"\n", i, h->libs.names[i]);
    }
    return OK;
}
