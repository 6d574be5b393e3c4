// The diagnostic dump's entry point.
//
// EXdump is told the status of every message looked up and a fatal-error
// marker on every unwind. Evidence is collected only once EXdumpInit has
// read the dump options file, filled the ignore table and set its magic
// word; nothing in this system calls EXdumpInit, so here EXdump records the
// last status and returns.

#include <cstring>

#include "cl/clf/ex_unix/exint.h"
#include "cl/hdr/ex.h"

EX_DIAG_LINK Ex_diag_link = nullptr;

namespace {

constexpr STATUS EX_DUMP_SKIP = 0x12530;  // never dumped
constexpr i4 EX_MAX_IGNORE = 1000;

// Status ranges the options file's I lines exclude from dumping, in file
// order; the magic reads "EXOK" once the file was read.
struct EX_ERRMAP {
    char magic[4];
    i4 count;
    struct {
        u_i4 from, to;
    } range[EX_MAX_IGNORE];
};

EX_ERRMAP errmap = {};
u_i4 ex_last_status = 0;
bool ex_in_dump = false;

// The ranges are searched in file order; the search ends at the first
// range that starts above the status.
bool ex_ignored(u_i4 status) {
    for (i4 i = 0; i < errmap.count; ++i) {
        if (errmap.range[i].from > status) return false;
        if (status <= errmap.range[i].to) return true;
    }
    return false;
}

}  // namespace

u_i4 ex_dump_last_status() { return ex_last_status; }

void EXdump(u_i4 status, void* data) {
    if (status == 0 || status == ex_last_status || status == EX_DUMP_SKIP || ex_in_dump) return;
    ex_last_status = status;
    if (memcmp(errmap.magic, "EXOK", 4) != 0) return;
    if (ex_ignored(status)) return;
    // Collecting the evidence set (summary, error log tail, environment,
    // configuration, statistics) belongs to the evidence-set routines,
    // which this system does not build yet.
}
