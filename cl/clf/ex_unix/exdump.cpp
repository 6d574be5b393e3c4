// The diagnostic dump.
//
// EXdump is told the status of every message looked up and a fatal-error
// marker on every unwind. Evidence is collected only once EXdumpInit has
// read the dump options file ("qzexcept.opt" in the admin directory),
// filled the ignore table and set its magic word; nothing in this system
// calls EXdumpInit, so here EXdump records the last status and returns.
//
// Options file, one range per line (at most 200 characters):
//   columns 1-8   first status, hexadecimal
//   columns 9-16  last status, hexadecimal
//   column 17     I ignore, D or F dump the process, E run a command
//   column 18-    the command of an E line
//
// A dump makes one evidence set: the summary ("Evidence summary") first,
// then the error log's tail, the environment (the command "vrnprenv"), the
// configuration and the statistics the D lines ask for. What a host program
// supplies through Ex_diag_link runs under a frame of its own, so that a
// fault there ends only that section.
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "cl/clf/ex_unix/exint.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"

EX_DIAG_LINK Ex_diag_link = nullptr;

// Edition, release, platform and build date, thread library.
const char EX_version[] = "VN 1.0 (x86_64-linux/" __DATE__ ") pthreads";

namespace {

constexpr STATUS EX_DUMP_SKIP = 0x12530;  // never dumped
constexpr i4 EX_MAX_IGNORE = 1000;
constexpr size_t kOptionLine = 200;
constexpr size_t kCopyBlock = 2048;
constexpr i4 kErrlogLines = 100;
constexpr i4 kExecDescription = 74;
constexpr char kOptionsFile[] = "qzexcept.opt";
constexpr char kEndLine[] = "============= END OF EVIDENCE SUMMARY =============\n";

// Link codes.
constexpr i4 kLinkOpenTables = 1;
constexpr i4 kLinkQuery = 2;
constexpr i4 kLinkStacks = 6;

// Statuses a D line's range may cover to ask for a statistics section.
struct StatsSection {
    u_i4 marker;
    const char* name;
    i4 code;
};
constexpr StatsSection kStats[] = {
    {0xFFFFFFFCu, "DMF STATS", 3},
    {0xFFFFFFFDu, "QSF STATS", 4},
    {0xFFFFFFFBu, "PSF STATS", 5},
};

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
// Every thread's unwinds record here.
std::atomic<u_i4> ex_last_status{0};
bool ex_in_dump = false;
FILE* ex_summary = nullptr;

// The ranges are searched in file order; the search ends at the first
// range that starts above the status.
bool ex_ignored(u_i4 status) {
    for (i4 i = 0; i < errmap.count; ++i) {
        if (errmap.range[i].from > status) return false;
        if (status <= errmap.range[i].to) return true;
    }
    return false;
}

// One parsed line of the options file.
struct OptionLine {
    u_i4 from = 0, to = 0;
    char action = 0;
    std::string command;
};

bool parse_hex8(const char* p, u_i4* out) {
    u_i4 v = 0;
    for (int i = 0; i < 8; i++) {
        i4 d = to_hex(p[i]);
        if (d < 0) return false;
        v = v << 4 | static_cast<u_i4>(d);
    }
    *out = v;
    return true;
}

// The options file is the administrator's: a line that is too short or
// whose ranges are not hexadecimal is passed over.
bool parse_option(const char* line, OptionLine* o) {
    if (std::strlen(line) < 17 || !parse_hex8(line, &o->from) || !parse_hex8(line + 8, &o->to))
        return false;
    o->action = line[16];
    o->command = line + 17;
    return true;
}

std::string options_path() {
    LO_PATH loc;
    char* text = nullptr;
    if (NMloc(NM_ADMIN, LO_KIND_FILE, kOptionsFile, &loc) != OK || LOtos(&loc, &text) != OK ||
        !text)
        return {};
    return text;
}

// Calls f(line) for each line of the options file, its newline dropped
// and cut to 200 characters. False when the file cannot be opened.
template <typename F>
bool each_option_line(const std::string& path, F f) {
    // Only a regular file, opened without waiting on a FIFO.
    FILE* in = path.empty() ? nullptr : SIfopen_regular(path.c_str());
    if (!in) return false;
    char* buf = nullptr;
    size_t room = 0;
    ssize_t n;
    while ((n = getline(&buf, &room, in)) >= 0) {
        if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
        if (static_cast<size_t>(n) > kOptionLine) buf[kOptionLine] = '\0';
        f(buf);
    }
    std::free(buf);
    std::fclose(in);
    return true;
}

std::string admin_file(const char* name, i4 what = NM_ADMIN) {
    LO_PATH loc;
    char* text = nullptr;
    if (NMloc(what, LO_KIND_FILE, name, &loc) != OK || LOtos(&loc, &text) != OK || !text)
        return {};
    return text;
}

STATUS DIAGhandler(EX_SIGNAL_INFO*) { return EX_DECLARE; }

// Asks the diagnostic link under a frame of its own. False when there is
// no link or it faulted; *answer gets what it returned.
bool ask_link(i4 code, void* data, FILE* out, i4* answer) {
    if (!Ex_diag_link) return false;
    EX_HANDLER_FRAME frame;
    EXsetup(DIAGhandler, &frame);
    if (setjmp(frame.ex_jmpbuf)) {
        EXdelete();
        return false;
    }
    *answer = Ex_diag_link(code, data, out);
    EXdelete();
    return true;
}

// A new evidence file of set: its open stream, or null (*status says why).
FILE* evidence_file(i4 set, const char* description, STATUS* status,
                    std::string* path = nullptr) {
    char p[LO_MAX_LOC * 4];
    // Written through the descriptor that made it, never reopened by name.
    int fd = -1;
    *status = ev_set_create_file(set, EV_TYPE_FILE, description, p, sizeof p, &fd);
    if (*status != OK) return nullptr;
    if (path) *path = p;
    FILE* f = fdopen(fd, "w");
    if (f == nullptr) close(fd);
    return f;
}

// Copies source into a new evidence file: the whole of it (lines -1), or
// from the lines-th newline counted back from its end.
void copy(i4 set, const std::string& source, const char* description, i4 lines) {
    STATUS s;
    FILE* out = evidence_file(set, description, &s);
    if (s != OK) {
        DIAGoutput("Failed");
        return;
    }
    FILE* in = std::fopen(source.c_str(), "r");
    if (!out || !in) {
        DIAGoutput("Fail to open files");
        if (out) std::fclose(out);
        if (in) std::fclose(in);
        return;
    }
    long start = 0;
    if (lines >= 0 && std::fseek(in, 0, SEEK_END) == 0) {
        long pos = std::ftell(in);
        i4 seen = 0;
        char block[kCopyBlock];
        while (pos > 0 && seen < lines) {
            long n = pos < static_cast<long>(sizeof block) ? pos : static_cast<long>(sizeof block);
            pos -= n;
            if (std::fseek(in, pos, SEEK_SET) != 0 ||
                std::fread(block, 1, static_cast<size_t>(n), in) != static_cast<size_t>(n))
                break;
            for (long i = n - 1; i >= 0; i--) {
                if (block[i] == '\n' && ++seen == lines) {
                    start = pos + i;
                    break;
                }
            }
        }
    }
    std::fseek(in, start, SEEK_SET);
    char block[kCopyBlock];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
        std::fwrite(block, 1, n, out);
    std::fclose(in);
    std::fclose(out);
    DIAGoutput("CREATED OK\n");
}

void do_dump(void* data) {
    i4 answer = 0;
    if (!ask_link(kLinkStacks, data, ex_summary, &answer)) {
        DIAGoutput("Error occurred while dumping stacks Ex_diag_link 0x%x",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(Ex_diag_link)));
        DIAGoutput("To get more information set dump on fatal");
        return;
    }
    if (answer == 0) return;
    DIAGoutput("----------------------- OPEN TABLES -----------------------\n");
    ask_link(kLinkOpenTables, data, ex_summary, &answer);
    DIAGoutput("---------------------- CURRENT QUERY ----------------------\n");
    ask_link(kLinkQuery, data, ex_summary, &answer);
}

void do_exec(i4 set, const std::string& command) {
    std::string description = "EXEC " + command.substr(0, kExecDescription);
    STATUS s;
    std::string path;
    FILE* f = evidence_file(set, description.c_str(), &s, &path);
    if (!f) return;
    std::fclose(f);
    char buf[LO_MAX_LOC * 4];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    LO_PATH out;
    if (LOfroms(LO_KIND_PATH_FILE, buf, &out) != OK) return;
    CL_SYSCALL_ERROR err;
    PCcmdline(nullptr, command.c_str(), 1, &out, &err);
}

void do_stats(i4 set, const char* name, i4 code, void* data) {
    STATUS s;
    FILE* f = evidence_file(set, name, &s);
    DIAGoutput("----------------------- %s -----------------------\n", name);
    if (!f) {
        TRdisplay("Cannot get stats for %s\n", name);
        return;
    }
    i4 answer = 0;
    DIAGoutput(ask_link(code, data, f, &answer) ? "CREATED OK" : "Error creating");
    std::fclose(f);
}

void environment_section(i4 set) {
    DIAGoutput("----------------- ENVIRONMENT VARIABLES -------------------\n");
    const char* description = "Environment variables";
    STATUS s;
    std::string path;
    FILE* f = evidence_file(set, description, &s, &path);
    if (!f) {
        DIAGoutput("Failure 0x%x", static_cast<unsigned>(s == OK ? FAIL : s));
        DIAGoutput("Fail to create evidence set file \"%s\"", description);
        return;
    }
    std::fclose(f);
    char buf[LO_MAX_LOC * 4];
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    LO_PATH out;
    CL_SYSCALL_ERROR err;
    s = LOfroms(LO_KIND_PATH_FILE, buf, &out);
    if (s == OK) s = PCcmdline(nullptr, "vrnprenv", 1, &out, &err);
    if (s != OK)
        DIAGoutput("Failure 0x%x", static_cast<unsigned>(s));
    else
        DIAGoutput("CREATED OK\n");
}

std::string description_of(u_i4 status) {
    if (status == EX_DUMP_FATAL) return "Fatal Error";
    if (status == EX_DUMP_ACCVIO) return "Access Violation";
    char buf[32];
    i4 facility = static_cast<i4>(status >> 16);
    for (const ER_FACILITY_CODE& f : qzFactab) {
        if (f.facility == facility) {
            std::snprintf(buf, sizeof buf, "E_%s%04x", f.code, status & 0xFFFF);
            return buf;
        }
    }
    std::snprintf(buf, sizeof buf, "E_??%04x\n", status & 0xFFFF);
    return buf;
}

void make_dump(u_i4 status, void* data) {
    TRdisplay("Calling EXdump error 0x%x\n", status);
    std::string description = description_of(status);
    i4 set = -1;
    if (EVSetCreate(&set, description.c_str(), EX_version) != OK) {
        TRdisplay("Failed to create evidence set \n");
        return;
    }
    ex_in_dump = true;
    STATUS s;
    ex_summary = evidence_file(set, "Evidence summary", &s);
    if (!ex_summary) {
        TRdisplay("Can create evidence summary\n");
        TRdisplay("DIAG: Failed to create summary file\n");
        ex_in_dump = false;
        return;
    }
    EV_SET_HEADER h{};
    i4 cursor = set;
    if (EVSetList(&cursor, &h) != OK) TRdisplay("EVSetList Error\n");
    TM_INSTANT created{static_cast<i4>(h.created), 0};
    char when[64] = "";
    TMstr(&created, when);
    DIAGoutput("VARNEL EVIDENCE SUMMARY");
    DIAGoutput("=======================");
    DIAGoutput("Description:   %s", h.description);
    DIAGoutput("Version:       %s", EX_version);
    DIAGoutput("Creation date: %s\n", when);

    bool stats[std::size(kStats)] = {};
    each_option_line(options_path(), [&](const char* line) {
        OptionLine o;
        if (!parse_option(line, &o)) return;
        bool dump = o.action == 'D' || o.action == 'F';
        for (size_t i = 0; i < std::size(kStats); i++)
            if (dump && kStats[i].marker >= o.from && kStats[i].marker <= o.to) stats[i] = true;
        if (status < o.from || status > o.to) return;
        if (dump) {
            TRdisplay("QZ_EXCEPTION is creating a dump file.\n");
            do_dump(data);
        } else if (o.action == 'E') {
            TRdisplay("QZ_EXCEPTION Running %s\n", line);
            do_exec(set, o.command);
        }
    });

    DIAGoutput("----------------------- ERRLOG.LOG ------------------------\n");
    copy(set, admin_file(ER_LOG_NAME, NM_LOG), "Errlog.log file", kErrlogLines);
    environment_section(set);
    DIAGoutput("----------------------- CONFIG.DAT ------------------------\n");
    copy(set, admin_file("config.dat"), "Config.dat file", -1);
    for (size_t i = 0; i < std::size(kStats); i++)
        if (stats[i]) do_stats(set, kStats[i].name, kStats[i].code, data);
    DIAGoutput(nullptr);
    std::fclose(ex_summary);
    ex_summary = nullptr;
    ex_in_dump = false;
}

}  // namespace

i4 to_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void DIAGoutput(const char* format, ...) {
    if (!ex_summary) return;
    if (!format) {
        std::fputs(kEndLine, ex_summary);
    } else {
        va_list ap;
        va_start(ap, format);
        std::vfprintf(ex_summary, format, ap);
        va_end(ap);
        std::fputc('\n', ex_summary);
    }
    std::fflush(ex_summary);
}

void DIAGerror() { DIAGoutput(nullptr); }

u_i4 ex_dump_last_status() { return ex_last_status; }

STATUS EXdumpInit() {
    std::memset(errmap.magic, 0, sizeof errmap.magic);
    errmap.count = 0;
    std::string path = options_path();
    bool found = each_option_line(path, [](const char* line) {
        OptionLine o;
        if (!parse_option(line, &o) || o.action != 'I' || errmap.count >= EX_MAX_IGNORE) return;
        errmap.range[errmap.count].from = o.from;
        errmap.range[errmap.count].to = o.to;
        errmap.count++;
    });
    if (found) {
        TRdisplay("Server Diagnostics found %s file\n", path.c_str());
        std::memcpy(errmap.magic, "EXOK", 4);
    }
    return DIAGObjectRead();
}

void EXdump(u_i4 status, void* data) {
    if (status == 0 || status == EX_DUMP_SKIP || ex_in_dump) return;
    if (ex_last_status.exchange(status) == status) return;
    if (memcmp(errmap.magic, "EXOK", 4) != 0) return;
    if (ex_ignored(status)) return;
    make_dump(status, data);
}
