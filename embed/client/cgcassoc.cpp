// Client association: initiation of the communication facility, the
// connect dialogue, the session parameters, hand-over to a child process,
// release and termination.
//
// Connect dialogue, per attempt:
//   GCA_REQUEST (partner, users) -> association id, buffer size, level
//   GCA_FORMAT of the send buffer
//   receive the server's unprompted GCA_ACCEPT
//   GCA_MD_ASSOC: i32 count, then {i32 index, GCA_DATA_VALUE} per
//     parameter (the count may exceed what is sent; the list runs to the
//     end of the message)
//   receive GCA_ACCEPT (a GCA_REJECT fails the connect)
//   GCA_ATTRIBS (heterogeneous peer)
//
// Parent save text: "association=%d,database=%s,version=%d,bufsize=%d,
// flags=%d," and optionally "client=(%s),".
//
// Connect log (QZ_CONNECT_LOG): one line per step, each beginning with the
// process group id; a password in a target's "[user,password]" is never
// written. It is appended to only as the user's own regular file
// (FEopen_private); any other name leaves logging off, and says why.
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/me.h"
#include "cl/hdr/mh.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/st.h"
#include "cl/hdr/tm.h"
#include "embed/client/cgcint.h"
#include "embed/hdr/cgctrace.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

// Carries a client session from the start of the communication facility to its end, with the state
// of one association kept in the CGC_ASSOC_BLOCK handed from function to function. QZcgc_init
// comes first; QZcgc_connect then tries partners pass by pass, sends the session parameters and
// reads the server's answer. Steps that need strings or vectors finish first and leave plain
// arrays or held areas in the block, since later steps may leave by longjmp. The process shares
// one connect log and this record of a refused log, which moves from none through writing, kept
// and telling back to none. A child process takes over a session with the text QZcgc_save writes
// and QZcc2_connect_restore reads.
CGC_LOG_REFUSED cgc_log_refused;

namespace {

// REQUEST flag: a local user and password are passed (the facility reads
// the pair itself; the bit only tells it so).
constexpr i4 RQ_LOCAL_PASSWORD = 0x40;

// Null means logging is off, and clog and now_text both test it, so callers need no test of their
// own. QZcgc_init opens it and QZcgc_term closes it.
FILE* connect_log = nullptr;
// Set in QZcgc_init before the log is opened, so it is valid whenever connect_log is not null.
i4 log_pgrp = 0;
// A fork child starts with no refusal a thread of its parent was keeping
// or telling (one the child does not have, perhaps between its steps):
// the child keeps and tells its own. One kept whole is the child's to tell.
void log_fork_renew(PC_FORK_LOCK*) {
    const int state = cgc_log_refused.state.load(std::memory_order_relaxed);
    // Either state belongs to a thread between two steps. If it stayed, the exchange from none in
    // QZcgc_init and the one from kept in QZcgc_init_told would both fail from then on, and the
    // child could neither keep nor tell a refusal.
    if (state == CGC_LOG_WRITING || state == CGC_LOG_TELLING)
        cgc_log_refused.state.store(CGC_LOG_NONE, std::memory_order_relaxed);
}
// The record is guarded by its own state and not by a mutex, so what matters in this entry is the
// renew routine.
PC_FORK_LOCK log_fork = {
    .name = "refused connect log", .rank = PC_RANK_CONNECT_LOG, .kind = PC_FORK_STEPS, .taken = false,
    .renew = log_fork_renew,
};
// The init priority fixes when this object is constructed relative to static objects of other
// source files; without it that order is unspecified.
[[gnu::init_priority(PC_FORK_PRIORITY)]] const PC_FORK_ENLISTED log_enlisted{&log_fork};

// The attribute has the compiler check the arguments against the format: the format is argument 1
// and the values start at argument 2.
void clog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void clog(const char* fmt, ...) {
    // The arguments are evaluated before this test, so the masking and time texts in a call are
    // built even when there is no log. The caller supplies the newline.
    if (!connect_log) return;
    std::fprintf(connect_log, "%d: ", log_pgrp);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(connect_log, fmt, ap);
    va_end(ap);
    // Flushed line by line, so the log shows the last step reached even if the process ends
    // abruptly afterwards.
    std::fflush(connect_log);
}

// The time for a line of the connect log; nothing when there is no log.
std::string now_text() {
    if (!connect_log) return {};
    TM_INSTANT t{};
    TMnow(&t);
    char buf[32] = "";
    TMstamp_str(&t, buf);
    return buf;
}

// An unset variable and an empty one both come back as an empty string. The value is copied, so
// the caller holds its own text.
std::string env(const char* name) {
    char* v = nullptr;
    NMgtAt(name, &v);
    return v ? std::string(v) : std::string();
}

// A variable set to an empty text counts as not set, so callers that test here first may rely on
// env giving at least one character.
bool env_set(const char* name) {
    char* v = nullptr;
    NMgtAt(name, &v);
    return v && *v;
}

// Copy at most `max` bytes of whole characters.
std::string cut(const char* s, size_t len, size_t max) {
    if (len <= max) return std::string(s, len);
    std::string out(max, '\0');
    // A character that would cross the limit is left out whole, so the count copied can be below
    // max: with max 4 and two three-byte characters, 3 bytes remain, and the resize drops the
    // unused one.
    u_i4 n = cmicopy(s, static_cast<u_i4>(max), out.data());
    out.resize(n);
    return out;
}

std::string masked(const std::string& s) {
    // Each masked password becomes four characters: room for any text.
    std::vector<char> buf(2 * s.size() + 8);
    // The masker terminates what it writes, so the buffer can be returned as a C string.
    QZcgc_mask_target(s.c_str(), buf.data(), buf.size());
    return buf.data();
}

// The system error usually lies in the parameter block of the call that failed, so this must run
// before another service uses that block.
void report_gca(CGC_ASSOC_BLOCK* cgc, const char* service, STATUS st, CL_SYSCALL_ERROR* err) {
    char text[256];
    QZcc3_util_status(st, err, text);
    QZcc1_util_error(cgc, false, E_LC0001_GCA_FAILED, 2, service, text);
}

// The connect's session parameters, worked out before any of them is put
// in the message: a put may send a full buffer, whose trace calls a
// routine of the program, and no object with a destructor may be alive
// for its longjmp to cross. The plan is then laid out in the block's
// CGC_HELD_PARMS area as plain entries and their texts.
struct CONNECT_PARM {
    i4 index;
    i4 number;        // a number's value
    // An offset and not a pointer, because the texts move in memory while more are appended and
    // are copied once more into the held area.
    i4 text_at;       // a text's offset in the texts; -1 for a number
    i4 text_length;
};
// Both members have destructors, so an object of this type may live only where no routine of the
// program can be called; ready_parms is that place. The order of the entries is the order in which
// they are sent.
struct PARMS_PLAN {
    std::vector<CONNECT_PARM> parms;
    std::string texts;
};

void parm_int(PARMS_PLAN* plan, i4 index, i4 value) { plan->parms.push_back({index, value, -1, 0}); }

void parm_text(PARMS_PLAN* plan, i4 index, const std::string& text) {
    // The offset is taken before the text is appended: with 3 bytes already stored, a text of 2
    // bytes gets offset 3 and length 2. No terminator is stored, so the length is the only end
    // mark.
    plan->parms.push_back({index, 0, static_cast<i4>(plan->texts.size()), static_cast<i4>(text.size())});
    plan->texts += text;
}

// The index goes raw, as four bare bytes, while the parameter after it goes as a described value.
// The two puts must stay paired and in this order.
void put_index(CGC_ASSOC_BLOCK* cgc, i4 index) {
    DB_VALUE_DESC dv{};
    dv.db_data = &index;
    dv.db_length = 4;
    dv.db_datatype = DB_INT_TYPE;
    QZcgc_put_msg(cgc, false, CGC_PUT_RAW, &dv);
}

void put_parm_int(CGC_ASSOC_BLOCK* cgc, i4 index, i4 value) {
    put_index(cgc, index);
    DB_VALUE_DESC dv{};
    dv.db_data = &value;
    dv.db_length = 4;
    dv.db_datatype = DB_INT_TYPE;
    QZcgc_put_msg(cgc, false, CGC_PUT_VALUE, &dv);
}

// A text parameter: a c value of its length (sent as char); an empty text
// as a varchar of length 4 holding a zero count.
void put_parm_text(CGC_ASSOC_BLOCK* cgc, i4 index, const char* text, i4 length) {
    put_index(cgc, index);
    DB_VALUE_DESC dv{};
    char zero[4] = {0, 0, 0, 0};
    // The zero-length case needs a different type and not just length 0; the buffer of zeros
    // serves as the varchar's count and padding.
    if (length == 0) {
        dv.db_data = zero;
        dv.db_length = 4;
        dv.db_datatype = DB_VCH_TYPE;
    } else {
        dv.db_data = const_cast<char*>(text);
        dv.db_length = length;
        dv.db_datatype = DB_CHR_TYPE;
    }
    QZcgc_put_msg(cgc, false, CGC_PUT_VALUE, &dv);
}

std::string lower(std::string s) {
    // The terminator is made part of the string while CVlower changes it in place, then taken off
    // again, so the result has the length of the input.
    s.push_back('\0');
    CVlower(s.data());
    s.pop_back();
    return s;
}

// At most `bound` characters compared; a text that ends before a
// difference matches.
bool bounded_eq(const std::string& text, size_t from, const char* word, size_t bound, bool nocase) {
    for (size_t i = 0; i < bound; ++i) {
        // Running out of either side counts as a match. With the word "warn" and bound 4, "wa" and
        // "warning" both match, and so does an empty text.
        if (from + i >= text.size() || word[i] == '\0') return true;
        char a = text[from + i];
        char b = word[i];
        if (nocase) {
            // The cast matters for bytes above 127: tolower is undefined for a negative value,
            // which a plain char may hold.
            a = static_cast<char>(std::tolower(static_cast<unsigned char>(a)));
            b = static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        }
        if (a != b) return false;
    }
    return true;
}

// Lets a long flag be written with blanks around its sign: "-numeric_overflow = fail" is examined
// as "-numeric_overflow=fail".
std::string no_blanks(const char* s) {
    std::string out;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t') out.push_back(*s);
    return out;
}

// One connect flag as its session parameter.
void flag_parm(PARMS_PLAN* plan, const char* flag, ADF_SESSION_BLOCK* adf) {
    // Turns a flag into at most one entry of the plan. The caller has checked that the text starts
    // with '-' or '+', so the first character can be read. The argument is whatever follows the
    // second character: "-Gstaff" gives "staff".
    const std::string f = flag;
    const std::string arg = f.size() > 2 ? f.substr(2) : std::string();
    const bool minus = f[0] == '-';
    // The fallback sends the flag exactly as typed, so a form not recognised here still reaches
    // the server and is not dropped.
    auto misc = [&] { parm_text(plan, GCA_MISC_PARM, f); };
    // Compares the whole flag, so "+U" is recognised but "+Ux" falls through to the unchanged
    // form.
    auto is = [&](std::initializer_list<const char*> forms) {
        for (const char* x : forms)
            if (f == x) return true;
        return false;
    };
    // A plus flag either sets one of the three switches to 1 or is passed on as typed; it never
    // reaches the letter cases below.
    if (!minus) {
        if (is({"+U", "+^u", "+^U"})) parm_int(plan, GCA_XUPSYS, 1);
        else if (is({"+Y", "+^y", "+^Y"})) parm_int(plan, GCA_SUPSYS, 1);
        else if (f == "+w") parm_int(plan, GCA_WAIT_LOCK, 1);
        else misc();
        return;
    }
    if (is({"-U", "-^u", "-^U"})) return parm_int(plan, GCA_XUPSYS, 0);
    if (is({"-Y", "-^y", "-^Y"})) return parm_int(plan, GCA_SUPSYS, 0);
    if (f == "-w") return parm_int(plan, GCA_WAIT_LOCK, 0);
    if (f == "-l") return parm_int(plan, GCA_EXCLUSIVE, 0);
    // A lone "-" has no letter; the zero character sends it to the default case.
    const char c = f.size() > 1 ? f[1] : '\0';
    // The long forms need the whole name; the word starts one character
    // after it (normally '=').
    const std::string nb = no_blanks(flag);
    // This test has to come before the switch, where the same flag would be taken for -n. The sign
    // and the 16 letters of the name make 17 characters, character 17 is the '=', and the word
    // begins at 18, so "-numeric_overflow=fail" yields "fail".
    if (nb.size() >= 17 && bounded_eq(nb, 1, "numeric_overflow", 16, false)) {
        // The size test keeps substr from being given a start past the end, which would throw.
        std::string word = nb.size() > 18 ? nb.substr(18) : std::string();
        if (bounded_eq(word, 0, "fail", 4, true) || bounded_eq(word, 0, "ignore", 6, true) ||
            bounded_eq(word, 0, "warn", 4, true))
            return parm_text(plan, GCA_MATHEX, lower(word));
        return misc();
    }
    // The same layout with a name of 17 letters: the word begins at character 19.
    if (nb.size() >= 18 && bounded_eq(nb, 1, "string_truncation", 17, false)) {
        std::string word = nb.size() > 19 ? nb.substr(19) : std::string();
        i2 mode = 0;
        if (bounded_eq(word, 0, "fail", 4, true)) mode = 3;
        else if (bounded_eq(word, 0, "ignore", 6, true)) mode = 1;
        if (!mode) return misc();
        // The choice also goes into the caller's session block, so the client side has the same
        // mode as the one sent to the server.
        if (adf) adf->scb_truncation = mode;
        return parm_text(plan, GCA_STRTRUNC, lower(word));
    }
    switch (c) {
    case 'A': {
        // Only an argument that converts to a number is sent as one: "-A12" gives 12, while "-A"
        // alone or "-Ax" is passed on as typed.
        i4 n = 0;
        if (!arg.empty() && CVal(arg.c_str(), &n) == OK) return parm_int(plan, GCA_APPLICATION, n);
        return misc();
    }
    case 'G': return parm_text(plan, GCA_GRPID, arg);
    case 'P': return parm_text(plan, GCA_RUPASS, arg);
    case 'R': return parm_text(plan, GCA_APLID, arg);
    case 'k':
        // Only the first letter is checked here; the whole argument is sent.
        if (!arg.empty() && (arg[0] == 'd' || arg[0] == 'f')) return parm_text(plan, GCA_DECFLOAT, arg);
        return misc();
    case 'n': return parm_text(plan, GCA_IDX_STRUCT, lower(arg));
    case 'x':
        if (!arg.empty() && (arg[0] == 'f' || arg[0] == 'w')) return parm_text(plan, GCA_MATHEX, arg);
        return misc();
    case 'r': return parm_text(plan, GCA_RES_STRUCT, lower(arg));
    case 'u': return parm_text(plan, GCA_EUSER, arg);
    // Not sent at all: it names the saved association for a child process, and QZcgc_connect has
    // already picked it out.
    case 'X': return;
    default: return misc();
    }
}

bool is_flag(const char* s) { return s[0] == '-' || s[0] == '+'; }
bool is_blank_start(const char* s) {
    // As an unsigned value the byte can be compared with 0xE3 and passed to isspace. The tests
    // below stop at the first mismatch, so the second and third bytes are read only when the ones
    // before matched, and a short text is not read past its terminator.
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // A space, or the double-byte (UTF-8 ideographic) space.
    return std::isspace(c) || (c == 0xE3 && static_cast<unsigned char>(s[1]) == 0x80 &&
                               static_cast<unsigned char>(s[2]) == 0x80);
}

// Mark the association failed and let go of it.
void drop_assoc(CGC_ASSOC_BLOCK* cgc) {
    // The failed flag makes a later QZcgc_disconnect skip the release message, which could not be
    // delivered on this association.
    QZcc3_discon_service(cgc);
    cgc->cgc_assoc_flags |= CGC_A_FAILED;
}

}  // namespace

// One pass with two states: inside brackets, and masking. A comma inside brackets writes ",****"
// and starts masking, which drops characters up to the ']'; the bracket itself is copied. So
// "[user,secret]east::sales" becomes "[user,****]east::sales". With no closing bracket the rest of
// the text is dropped.
void QZcgc_mask_target(const char* target, char* out, size_t size) {
    // With no room at all nothing is written, not even a terminator.
    if (!size) return;
    size_t o = 0;
    bool in_brackets = false;
    bool masking = false;
    // The condition keeps one byte free for the terminator; a longer result is cut.
    for (const char* p = target; *p && o + 1 < size; ++p) {
        if (masking) {
            if (*p != ']') continue;
            masking = false;
            in_brackets = false;
        } else if (*p == '[') {
            in_brackets = true;
        } else if (*p == ']') {
            in_brackets = false;
        } else if (*p == ',' && in_brackets) {
            out[o++] = ',';
            for (const char* m = "****"; *m && o + 1 < size; ++m) out[o++] = *m;
            masking = true;
            continue;
        }
        out[o++] = *p;
    }
    out[o] = '\0';
}

i4 QZcgc_init(CGC_HANDLER handler, i4* header_room) {
    GCA_SERVICE_PARMS p{};
    p.gca_in.gca_flags = 1;
    p.gca_in.gca_client_protocol = 68;
    STATUS st = cgc_call(GCA_INITIATE, &p, -1);
    if (st != OK) {
        // No association exists yet, so a temporary block carries the handler for the report and
        // nothing else.
        CGC_ASSOC_BLOCK tmp{};
        tmp.cgc_handler = handler;
        report_gca(&tmp, "GCA_INITIATE", st, &p.gca_in.gca_sys_error);
        return 1;
    }
    if (header_room) *header_room = p.gca_in.gca_header_room;
    // Seeds the generator from which QZcgc_connect draws its starting element, so that clients
    // sharing a hunt list spread over its servers.
    MHsrand(TMsecs());
    // The user is told through the front end's hooks, routines of the
    // program: nothing with a destructor is alive then.
    char* logname = nullptr;
    NMgtAt("QZ_CONNECT_LOG", &logname);
    // A log already open is kept, so a repeated call does not open a second one.
    if (logname && *logname && !connect_log) {
        log_pgrp = static_cast<i4>(getpgrp());
        char buf[LO_MAX_LOC + 1];
        std::snprintf(buf, sizeof buf, "%s", logname);
        LO_PATH loc{};
        FILE* f = nullptr;
        char why[256] = "";
        const STATUS named = LOfroms(7, buf, &loc);
        // The reason has two sources: the text for a name that cannot be parsed, or what
        // FEopen_private writes when it refuses the file.
        if (named != OK) std::snprintf(why, sizeof why, "%s", ERget(named));
        if (named == OK && (f = FEopen_private(loc.string, true, why, sizeof why)) != nullptr) {
            // Must be set before the heading is written, because now_text gives an empty text
            // while there is no log.
            connect_log = f;
            std::fprintf(f, "Process %d (0x%x) at %s\n", log_pgrp, static_cast<unsigned>(log_pgrp),
                         now_text().c_str());
            std::fflush(f);
        } else {
            // Logging stays off and the connection goes on; the user is
            // told why, by QZcgc_init_told.
            int none = CGC_LOG_NONE;
            // The exchange lets one thread claim the record. If another refusal is being written,
            // kept or told, this one is let go; waiting or overwriting would disturb the other
            // thread's text.
            if (cgc_log_refused.state.compare_exchange_strong(none, CGC_LOG_WRITING, std::memory_order_acquire)) {
                std::snprintf(cgc_log_refused.name, sizeof cgc_log_refused.name, "%s", buf);
                std::snprintf(cgc_log_refused.why, sizeof cgc_log_refused.why, "%s", why);
                // The release store publishes the name and the reason to the thread whose acquire
                // exchange in QZcgc_init_told finds the state kept.
                cgc_log_refused.state.store(CGC_LOG_KEPT, std::memory_order_release);
            }
        }
    }
    // A refused log does not fail the call; only the facility's own start can.
    return 0;
}

void QZcgc_init_told() {
    int kept = CGC_LOG_KEPT;
    // Moving from kept to telling gives the refusal to a single caller, so it is told once. With
    // nothing kept the function returns at once.
    if (!cgc_log_refused.state.compare_exchange_strong(kept, CGC_LOG_TELLING, std::memory_order_acquire)) return;
    char name[sizeof cgc_log_refused.name];
    char why[sizeof cgc_log_refused.why];
    std::memcpy(name, cgc_log_refused.name, sizeof name);
    std::memcpy(why, cgc_log_refused.why, sizeof why);
    // The record is given back before the report, and the report uses the local copies. The report
    // reaches routines of the program that may not return here, and the state would then stay at
    // telling for good.
    cgc_log_refused.state.store(CGC_LOG_NONE, std::memory_order_release);
    QZUGerr(E_LC0040_CONNECT_LOG, 0, 2, name, why);
}

void QZcgc_term() {
    GCA_SERVICE_PARMS p{};
    cgc_call(GCA_TERMINATE, &p, -1);
    if (connect_log) {
        std::fclose(connect_log);
        // Cleared so that clog becomes silent and a later QZcgc_init can open the log again.
        connect_log = nullptr;
    }
}

i4 QZcgc_alloc_cgc(CGC_ASSOC_BLOCK** cgc, CGC_HANDLER handler) {
    STATUS st = OK;
    void* p = QZMEreqmem(0, CGC_BLOCK_SIZE, 1, &st);
    if (!p) {
        char num[16];
        CVla(static_cast<i4>(st), num);
        CGC_EVENT_INFO info{};
        info.cgc_generic = CGC_GE_NO_MEMORY;
        info.cgc_local = static_cast<i4>(E_LC0014_NO_MEMORY);
        info.cgc_count = 1;
        info.cgc_values[0] = num;
        // The handler is called directly, since the usual report needs an association block and
        // there is none. The event's value points into this frame, so it is good only during the
        // call.
        if (handler) handler(CGC_HDL_LOCERR, &info);
        *cgc = nullptr;
        return 1;
    }
    *cgc = static_cast<CGC_ASSOC_BLOCK*>(p);
    return 0;
}

// Gives the block's area of this kind, enlarged if needed. Growing does not keep the old contents,
// and pointers from an earlier call for the same kind are then stale. Null means an invalid kind
// or no memory.
char* QZcgc_held(CGC_ASSOC_BLOCK* cgc, i4 kind, u_i8 size) {
    if (kind < 0 || kind >= CGC_HELD_KINDS) return nullptr;
    char*& area = cgc->cgc_held[kind];
    u_i8& has = cgc->cgc_held_size[kind];
    // An area that is large enough is reused as it is, old bytes included, and keeps its larger
    // recorded size.
    if (area && has >= size) return area;
    if (area) {
        // Overwritten before it is freed, using the recorded size, so the session parameters it
        // held do not stay behind in free memory.
        std::memset(area, 0, has);
        MEfree(area);
        area = nullptr;
        has = 0;
    }
    // A request for zero bytes still allocates one, so a null result is left to mean that there is
    // no memory.
    area = static_cast<char*>(QZMEreqmem(0, size > 0 ? size : 1, 0, nullptr));
    if (area) has = size;
    return area;
}

// Leaves pointers null and sizes zero, so a second call finds nothing to free and QZcgc_held can
// start afresh on the same block.
void QZcgc_free_held(CGC_ASSOC_BLOCK* cgc) {
    if (!cgc) return;
    for (i4 k = 0; k < CGC_HELD_KINDS; ++k) {
        if (!cgc->cgc_held[k]) continue;
        std::memset(cgc->cgc_held[k], 0, cgc->cgc_held_size[k]);
        MEfree(cgc->cgc_held[k]);
        cgc->cgc_held[k] = nullptr;
        cgc->cgc_held_size[k] = 0;
    }
    if (cgc->cgc_prompt.data) MEfree(cgc->cgc_prompt.data);
    cgc->cgc_prompt = CGC_PROMPT_PARTS{};
}

// Frees only what the block owns; it does not end the association, which is the task of
// QZcgc_disconnect beforehand. The receive buffer and query text lie inside cgc_buffers and must
// not be freed on their own.
void QZcgc_free_cgc(CGC_ASSOC_BLOCK* cgc) {
    if (!cgc) return;
    QZcgc_free_held(cgc);
    if (cgc->cgc_buffers) MEfree(cgc->cgc_buffers);
    if (cgc->cgc_client_info) MEfree(cgc->cgc_client_info);
    if (cgc->cgc_trace.cgt_cont_buf) MEfree(cgc->cgc_trace.cgt_cont_buf);
    if (cgc->cgc_stmt_text) MEfree(cgc->cgc_stmt_text);
    MEfree(cgc);
}

void QZcc3_discon_service(CGC_ASSOC_BLOCK* cgc) {
    // Uses the block's shared send parameters, so a caller must have reported or copied the result
    // of an earlier service first. The status is not returned, and the association's flags and id
    // are left as they were.
    GCA_SERVICE_PARMS* p = &cgc->cgc_send_parms;
    p->gca_da.gca_association_id = cgc->cgc_assoc_id;
    cgc_call(GCA_DISASSOC, p, -1);
}

namespace {

// What the connect tries, worked out before any step that may call a
// routine of the program (the error handler at a report, the trace at a
// message): those may leave by a longjmp, which no object with a
// destructor may be alive to cross. The partners of the hunt list's
// elements, cut to 255 bytes of whole characters; the vnode as the log
// shows it. 0, or the error of QZ_CONNECT_RETRIES (value in `bad`).
constexpr i4 CONNECT_HUNT_MAX = 17;
// Plain arrays throughout, so QZcgc_connect can keep it on its stack while routines of the program
// run.
struct CONNECT_PLAN {
    i4 passes;
    bool delay;
    i4 elements;
    bool direct;   // the partner is the server named by QZ_DBMS_SERVER
    char vnode_log[2 * 64 + 16];
    char var[256];
    char element[CONNECT_HUNT_MAX][64];
    // Filled for each element in use, so the connect loop builds no strings. The other entries
    // stay zero.
    char partner[CONNECT_HUNT_MAX][256];
    char bad[256];
};

void plan_copy(const std::string& from, char* to, size_t size) {
    // One byte is kept back for the terminator, and the cut falls between characters.
    const std::string c = cut(from.data(), from.size(), size - 1);
    std::memcpy(to, c.data(), c.size());
    to[c.size()] = '\0';
}

STATUS connect_plan(const char* target, CONNECT_PLAN* plan) {
    *plan = CONNECT_PLAN{};
    // Target: vnode "::" database; extra ':' after "::" are skipped.
    const std::string tgt = target ? target : "";
    std::string vnode;
    std::string dbpart = tgt;
    // The first "::" divides the target: "east::sales" gives vnode "east" and database "sales". In
    // "east:::sales" the third colon is skipped and the result is the same.
    size_t dc = tgt.find("::");
    if (dc != std::string::npos) {
        vnode = cut(tgt.data(), dc, 63);
        size_t s = dc + 2;
        while (s < tgt.size() && tgt[s] == ':') ++s;
        dbpart = tgt.substr(s);
    }
    const std::string vnode_log = vnode.empty() ? "local vnode" : masked(vnode);

    // Passes.
    i4 passes = 1;
    bool delay = false;
    // Accepts a count of at least 1 with an optional d or D: "3d" means three passes with delays.
    // "0" and "d" fail as numbers, and "3x" fails for its ending.
    if (env_set("QZ_CONNECT_RETRIES")) {
        std::string v = env("QZ_CONNECT_RETRIES");
        size_t d = 0;
        while (d < v.size() && std::isdigit(static_cast<unsigned char>(v[d]))) ++d;
        i4 n = 0;
        std::string digits = v.substr(0, d);
        if (d == 0 || CVal(digits.c_str(), &n) != OK || n < 1) {
            clog("QZ_CONNECT_RETRIES value '%s' isn't a good number\n", v.c_str());
            // The value travels back in the plan, and QZcgc_connect reports it once the strings of
            // this function are gone.
            plan_copy(v, plan->bad, sizeof plan->bad);
            return E_LC0035_RETRIES_NUMBER;
        }
        std::string rest = v.substr(d);
        if (!rest.empty() && rest != "d" && rest != "D") {
            clog("QZ_CONNECT_RETRIES value '%s' doesn't end with [d|D]\n", v.c_str());
            plan_copy(v, plan->bad, sizeof plan->bad);
            return E_LC0036_RETRIES_SUFFIX;
        }
        passes = n;
        delay = !rest.empty();
    }

    // Hunt list.
    std::string upper = vnode;
    upper.push_back('\0');
    CVupper(upper.data());
    upper.pop_back();
    // The name follows the vnode: "east" looks up QZ_EAST_PATH, and a target with no vnode looks
    // up QZ__PATH.
    std::string var = "QZ_" + upper + "_PATH";
    if (var.size() > 255) var.resize(255);
    const std::string path = env(var.c_str());
    std::vector<std::string> hunt;
    if (!path.empty()) {
        size_t s = 0;
        // Splits at commas and keeps empty elements: "a,,b" gives three. Elements past
        // CONNECT_HUNT_MAX are ignored, which keeps the fixed arrays of the plan in bounds.
        while (hunt.size() < CONNECT_HUNT_MAX) {
            size_t e = path.find(',', s);
            std::string el = path.substr(s, e == std::string::npos ? std::string::npos : e - s);
            hunt.push_back(cut(el.data(), el.size(), 63));
            if (e == std::string::npos) break;
            s = e + 1;
        }
    } else {
        // One empty element makes the connect loop run once per pass with the target as given.
        hunt.emplace_back();
    }
    if (vnode.empty())
        clog("Want to connect to local vnode, database:%s\n", masked(dbpart).c_str());
    else
        clog("_Want to connect to vnode:%s, database:%s\n", vnode_log.c_str(), masked(dbpart).c_str());
    clog("symbol '%s'='%s', max_tries %d, retry_delay %s\n", masked(var).c_str(), masked(path).c_str(),
         passes, delay ? "ON" : "OFF");

    std::string dbms_server;
    if (env_set("QZ_DBMS_SERVER")) {
        std::string low = lower(tgt);
        // The override by QZ_DBMS_SERVER does not apply to a target that contains "/quil" in upper
        // or lower case.
        if (low.find("/quil") == std::string::npos) {
            std::string v = env("QZ_DBMS_SERVER");
            dbms_server = cut(v.data(), v.size(), 255);
        }
    }

    plan->passes = passes;
    plan->delay = delay;
    plan->elements = static_cast<i4>(hunt.size());
    plan->direct = !dbms_server.empty();
    plan_copy(vnode_log, plan->vnode_log, sizeof plan->vnode_log);
    plan_copy(var, plan->var, sizeof plan->var);
    for (size_t el = 0; el < hunt.size(); ++el) {
        const std::string& e = hunt[el];
        plan_copy(e, plan->element[el], sizeof plan->element[el]);
        // The named server comes first, then the hunt element appended to the vnode, then the
        // plain target. With vnode "east", element "2" and database "sales" the partner is
        // "east2::sales".
        const std::string partner = !dbms_server.empty() ? dbms_server : !e.empty() ? vnode + e + "::" + dbpart : tgt;
        plan_copy(partner, plan->partner[el], sizeof plan->partner[el]);
    }
    return OK;
}

}  // namespace

i4 QZcgc_connect(i4 flag_count, char** flags, i4 language, i4 header_room, bool more_parms,
                 bool send_timezone, char* target, ADF_SESSION_BLOCK* adf, CGC_HANDLER handler,
                 CGC_ASSOC_BLOCK* cgc, const char* user, const char* password,
                 const char* remote_user, const char* remote_password) {
    cgc->cgc_query_language = language;
    cgc->cgc_handler = handler;
    // A starting level only; GCA_REQUEST, or the parent's save text, replaces it.
    cgc->cgc_protocol = 64;
    const char* inherit = nullptr;
    // The last -X flag wins, and what follows those two characters is the name of the saved
    // association.
    for (i4 i = 0; i < flag_count; ++i)
        if (flags[i] && std::strncmp(flags[i], "-X", 2) == 0) inherit = flags[i] + 2;

    CONNECT_PLAN plan;
    if (const STATUS bad = connect_plan(target, &plan); bad != OK) {
        QZcc1_util_error(cgc, true, bad, 1, plan.bad);
        return 1;
    }
    const i4 passes = plan.passes;
    const bool delay = plan.delay;
    const char* const vnode_log = plan.vnode_log;
    // A pair is used only when both halves are present and not empty; a user name without a
    // password is not sent at all.
    const bool local_pair = user && *user && password && *password;
    const bool remote_pair = remote_user && *remote_user && remote_password && *remote_password;

    const i4 elements = plan.elements;
    i4 pass = 0;
    for (; pass < passes; ++pass) {
        // Scales the draw to an index: 0.5 with 3 elements gives 1. The clamp covers a product
        // that reaches the element count, which would be one past the end.
        i4 start = static_cast<i4>(MHrand() * elements);
        if (start >= elements) start = elements - 1;
        if (elements > 1)
            clog("Try %d, hunt starting at %s element %d: '%s'\n", pass, masked(plan.var).c_str(), start,
                 masked(plan.element[start]).c_str());
        // The first two passes follow each other without a wait. Pass 2 sleeps 3000 msec, pass 3
        // sleeps 4000, and so on.
        if (delay && pass >= 2) {
            clog("We'll go into a %d msec sleep now...\n", (pass + 1) * 1000);
            PCsleep(static_cast<u_i4>((pass + 1) * 1000));
        }
        for (i4 k = 0; k < elements; ++k) {
            // Wraps round the list, so a pass covers the elements once from any start: 3 elements
            // from 2 are tried as 2, 0, 1.
            const i4 el = (start + k) % elements;
            // A failed request is reported to the program only on the very last try; earlier ones
            // appear in the log alone, since another partner may still answer.
            const bool last_try = pass == passes - 1 && k == elements - 1;
            i4 size = 0;
            if (inherit) {
                // A failed restore ends the connect at once: the saved association is the only one
                // to take over, so other partners or passes cannot help.
                if (QZcc2_connect_restore(cgc, inherit, header_room, target) != 0) return 1;
                size = cgc->cgc_buffer_size;
                // Set after the restore, which adds the parent's flags. It tells QZcgc_disconnect
                // to leave the association alone.
                cgc->cgc_assoc_flags |= CGC_A_INHERITED;
            } else {
                // Clears what the previous attempt left behind; a leftover failed flag would make
                // this attempt look failed after its first receive.
                cgc->cgc_assoc_flags = 0;
                cgc->cgc_msg_flags = 0;
                char* const partner = plan.partner[el];
                const bool direct = plan.direct;
                clog("Trying %s at %s ...\n", vnode_log, now_text().c_str());
                GCA_SERVICE_PARMS* p = &cgc->cgc_send_parms;
                std::memset(static_cast<void*>(p), 0, sizeof *p);
                GCA_RQ_PARMS& rq = p->gca_rq;
                rq.gca_flags = (direct ? GCA_RQ_NO_XLATE : 0) | (local_pair ? RQ_LOCAL_PASSWORD : 0) |
                               (remote_pair ? GCA_RQ_REMPW : 0);
                rq.gca_protocol_level = 61;
                rq.gca_target = partner;
                if (local_pair) {
                    rq.gca_user = const_cast<char*>(user);
                    rq.gca_password = const_cast<char*>(password);
                }
                if (remote_pair) {
                    rq.gca_remote_user = const_cast<char*>(remote_user);
                    rq.gca_remote_password = const_cast<char*>(remote_password);
                }
                STATUS st = cgc_call(GCA_REQUEST, p, -1);
                // Stored before the status is examined, because letting go after a failed last try
                // uses the id in the block.
                cgc->cgc_assoc_id = rq.gca_association_id;
                if (st != OK) {
                    if (last_try) {
                        report_gca(cgc, "GCA_REQUEST", st, &rq.gca_sys_error);
                        QZcc3_discon_service(cgc);
                    }
                    clog("Failed GCA_REQUEST\n");
                    continue;
                }
                size = rq.gca_advised_size;
                // Leaves at least 1024 bytes beyond the header room: with a header room of 64, an
                // advised size of 512 is raised to 1088.
                if (size < header_room + 1024) size = header_room + 1024;
                cgc->cgc_protocol = rq.gca_protocol_level;
                if (cgc->cgc_trace.cgt_output)
                    QZcgct1_set_trace(cgc, cgc->cgc_trace.cgt_width, cgc->cgc_trace.cgt_sem,
                                      cgc->cgc_trace.cgt_output);
                if (adf) {
                    const i4 lvl = cgc->cgc_protocol;
                    if (lvl > 59) adf->scb_peer_caps |= 0x0D;
                    if (lvl > 64) adf->scb_peer_caps |= 0x10;
                    // The limits change at different levels: level 67 has precision 39 but still
                    // names of 32, and only from 68 are names 256.
                    adf->scb_max_decimal_prec = lvl >= 67 ? 39 : 31;
                    if (lvl >= 68) {
                        adf->scb_peer_caps |= 0x40;
                        adf->scb_max_name = 256;
                    } else {
                        adf->scb_max_name = 32;
                    }
                }
            }

            // Buffers: send, receive, query text.
            if (cgc->cgc_buffers) MEfree(cgc->cgc_buffers);
            // Cleared before the new request, so that if it fails the block does not keep a freed
            // pointer for QZcgc_free_cgc to free again.
            cgc->cgc_buffers = nullptr;
            STATUS mst = OK;
            // One allocation serves three uses. With a size of 4096 the send buffer is at 0, the
            // receive buffer at 4096 and the query text at 8192, 9216 bytes in all. The query text
            // has only the last 1024 bytes, so CGC_QTEXT_CAPACITY must not exceed that.
            char* buf = static_cast<char*>(
                QZMEreqmem(0, static_cast<u_i8>(2) * static_cast<u_i8>(size) + 1024, 1, &mst));
            if (!buf) {
                char num[16];
                CVla(static_cast<i4>(mst), num);
                QZcc1_util_error(cgc, true, E_LC0014_NO_MEMORY, 1, num);
                drop_assoc(cgc);
                clog("MEreqmem failed\n");
                return 1;
            }
            cgc->cgc_buffer_size = size;
            cgc->cgc_buffers = buf;
            cgc->cgc_recv_size = size;
            cgc->cgc_recv_buffer = buf + size;
            cgc->cgc_qtext_capacity = CGC_QTEXT_CAPACITY;
            cgc->cgc_qtext = buf + 2 * size;
            cgc->cgc_qtext_length = 0;

            GCA_SERVICE_PARMS* fp = &cgc->cgc_send_parms;
            std::memset(static_cast<void*>(fp), 0, sizeof *fp);
            fp->gca_fo.gca_buffer = buf;
            fp->gca_fo.gca_buffer_length = size;
            STATUS st = cgc_call(GCA_FORMAT, fp, -1);
            if (st != OK) {
                report_gca(cgc, "GCA_FORMAT", st, &fp->gca_fo.gca_sys_error);
                drop_assoc(cgc);
                clog("GCA FORMAT failed\n");
                return 1;
            }
            // The facility decides where message data starts in the buffer and how much fits, so
            // senders must use this area and size and not the raw buffer.
            cgc->cgc_send_size = fp->gca_fo.gca_data_length;
            cgc->cgc_send_area = fp->gca_fo.gca_data_area;
            cgc->cgc_send_used = 0;

            // An inherited association went through the dialogue in the parent, so the child only
            // needs its buffers.
            if (!inherit) {
                cgc->cgc_msg_flags |= CGC_M_CONNECTING;
                // The body is empty because the call does the work: it is repeated until it
                // reports nothing more to read, and the type and flags it leaves are examined
                // below.
                while (QZcgc_read_results(cgc, true, GCA_ACCEPT)) {
                }
                if (cgc->cgc_recv_type != GCA_ACCEPT || (cgc->cgc_assoc_flags & CGC_A_FAILED)) {
                    // A failed receive has reported the facility's status
                    // already; "answered with" would hide it.
                    if (cgc->cgc_recv_type != 0) {
                        char scratch[32];
                        QZcc1_util_error(cgc, false, E_LC0010_NO_ACCEPT, 1,
                                         QZcc2_util_type_name(cgc->cgc_recv_type, scratch));
                    }
                    clog("Failed read_results\n");
                    // Let go of this association before the next attempt.
                    QZcc3_discon_service(cgc);
                    continue;
                }
                QZcgc_init_msg(cgc, GCA_MD_ASSOC, language, 0);
                // The target is overwritten here with the bare database name, up to 255 bytes and
                // a terminator, so the caller's buffer must hold 256. The partners were copied
                // into the plan earlier and are not affected.
                if (QZcc1_connect_params(cgc, flag_count, flags, more_parms, send_timezone, adf, target) != 0) {
                    drop_assoc(cgc);
                    clog("Failed GCA_MD_ASSOC, returning FAIL\n");
                    return 1;
                }
                // With more parameters to come the message stays open; the caller adds them and
                // then calls QZcgc_tail_connect itself.
                if (!more_parms && QZcgc_tail_connect(cgc) != 0) {
                    clog("Failed tail_connect, returning FAIL.\n");
                    // No release is needed here, as QZcgc_tail_connect lets go of the association
                    // on both of its failing paths.
                    return 1;
                }
                GCA_SERVICE_PARMS* ap = &cgc->cgc_send_parms;
                std::memset(static_cast<void*>(ap), 0, sizeof *ap);
                ap->gca_at.gca_association_id = cgc->cgc_assoc_id;
                st = cgc_call(GCA_ATTRIBS, ap, -1);
                if (st != OK) {
                    report_gca(cgc, "GCA_ATTRIBS", st, &ap->gca_at.gca_sys_error);
                    drop_assoc(cgc);
                    clog("GCA_ATTRIBS failed\n");
                    return 1;
                }
                // Later handed to a child process through the save text, which passes on this flag
                // alone.
                if (ap->gca_at.gca_flags & GCA_HET) cgc->cgc_assoc_flags |= CGC_A_HET;
                else cgc->cgc_assoc_flags &= ~CGC_A_HET;
            }
            clog("Connected to %s at %s.\n", vnode_log, now_text().c_str());
            return 0;
        }
    }
    // Reached only when the passes are used up; errors that another partner could not cure have
    // returned before.
    clog("Connection failed after %d attempt(s), max tries %d.\n", pass, passes);
    return 1;
}

namespace {

// The parameters of QZcc1_connect_params in the order they go, and the
// count the message declares; the database's name into `dbname`.
void plan_parms(PARMS_PLAN* plan, i4* declared, const CGC_ASSOC_BLOCK* cgc, i4 flag_count, char** flags,
                bool more_parms, bool send_timezone, ADF_SESSION_BLOCK* adf, char* dbname) {
    std::string tz = env("QZ_TIMEZONE_NAME");
    if (tz.size() > 255) tz.resize(255);
    const i4 lvl = cgc->cgc_protocol;
    // The alias is worked out for any level but goes out only above 66, the same limit that the
    // count uses.
    const std::string alias = (lvl > 66 && adf && adf->scb_date_alias == 2) ? "ansidate" : "varneldate";
    // The length is bounded by the field's size, so a currency text that fills the field without a
    // terminator is read correctly.
    const std::string currency =
        adf ? std::string(adf->scb_currency, strnlen(adf->scb_currency, sizeof adf->scb_currency)) : "";

    // An upper count, fixed before the parameters are known: 2 for version and query language, and
    // 3 for the numeric literal, year cutoff and prompt, which may not be sent. Flags count in
    // full even when skipped. A new parameter below needs its share here, or the count could fall
    // short of what is sent.
    i4 count = flag_count + 2 + (more_parms ? 1 : 0) + 3;
    if (adf) {
        // Each condition mirrors a test further down; the 11 stands for the nine widths and
        // precisions and the two float styles that go whenever there is a session block.
        count += (adf->scb_message_language >= 2) + (adf->scb_date_format != 0) +
                 (adf->scb_money_prec != 2) + (adf->scb_money_sign != 0) +
                 (!currency.empty() && currency[0] != '$') + (adf->scb_decimal_char != '.') + 11;
    }
    if (send_timezone && lvl > 3) ++count;
    if (lvl > 66) ++count;
    *declared = count;

    parm_int(plan, GCA_VERSION, 0);
    parm_int(plan, GCA_QLANGUAGE, cgc->cgc_query_language);

    // Remembers an explicit -k flag, which takes precedence over QZ_NUMERIC_LITERAL.
    bool have_k = false;
    i4 texts = 0;
    for (i4 i = 0; i < flag_count; ++i) {
        const char* f = flags[i];
        if (!f || !*f) continue;
        if (is_flag(f)) {
            if (std::strncmp(f, "-k", 2) == 0) have_k = true;
            flag_parm(plan, f, adf);
            continue;
        }
        if (is_blank_start(f)) continue;
        // The first argument that is neither a flag nor blank names the database; later ones are
        // passed on as they are.
        if (texts++ == 0) {
            std::string db = f;
            // Keeps what follows the last "::" and precedes the first '/' after it:
            // "east::sales/star" is sent as "sales".
            size_t last = db.rfind("::");
            if (last != std::string::npos) db = db.substr(last + 2);
            size_t slash = db.find('/');
            if (slash != std::string::npos) db.resize(slash);
            if (db.size() > 255) db.resize(255);
            parm_text(plan, GCA_DBNAME, db);
            if (dbname) std::memcpy(dbname, db.c_str(), db.size() + 1);
        } else {
            parm_text(plan, GCA_MISC_PARM, f);
        }
    }

    if (!have_k && lvl > 59 && env_set("QZ_NUMERIC_LITERAL")) {
        const std::string v = env("QZ_NUMERIC_LITERAL");
        // The value is known not to be empty, so an empty text cannot match here and its first
        // character exists. Only that letter is sent, in lower case: "Decimal" goes as "d".
        if (bounded_eq(v, 0, "decimal", 7, true) || bounded_eq(v, 0, "float", 5, true))
            parm_text(plan, GCA_DECFLOAT,
                      std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(v[0])))));
    }

    if (adf) {
        if (adf->scb_message_language != 0 && adf->scb_message_language != 1)
            parm_int(plan, GCA_NLANGUAGE, adf->scb_message_language);
        if (adf->scb_date_format != 0) parm_int(plan, GCA_DATE_FORMAT, static_cast<i4>(adf->scb_date_format));
        if (adf->scb_money_prec != 2) parm_int(plan, GCA_MPREC, static_cast<i4>(adf->scb_money_prec));
        if (adf->scb_money_sign != 0) parm_int(plan, GCA_MLORT, static_cast<i4>(adf->scb_money_sign));
        parm_int(plan, GCA_CWIDTH, adf->scb_c_width);
        parm_int(plan, GCA_TWIDTH, adf->scb_t_width);
        parm_int(plan, GCA_I1WIDTH, adf->scb_i1_width);
        parm_int(plan, GCA_I2WIDTH, adf->scb_i2_width);
        parm_int(plan, GCA_I4WIDTH, adf->scb_i4_width);
        parm_int(plan, GCA_F4WIDTH, adf->scb_f4_width);
        parm_int(plan, GCA_F8WIDTH, adf->scb_f8_width);
        parm_int(plan, GCA_F4PRECISION, adf->scb_f4_prec);
        parm_int(plan, GCA_F8PRECISION, adf->scb_f8_prec);
        if (!currency.empty() && currency[0] != '$') parm_text(plan, GCA_MSIGN, currency);
        if (adf->scb_decimal_char != '.')
            parm_text(plan, GCA_DECIMAL, std::string(1, static_cast<char>(adf->scb_decimal_char)));
        parm_text(plan, GCA_F4STYLE, std::string(1, adf->scb_f4_style));
        parm_text(plan, GCA_F8STYLE, std::string(1, adf->scb_f8_style));
    }

    if (send_timezone && lvl > 3) {
        // Levels 4 to 59 get the zone as a number, and only if the session block has a zone; from
        // 60 on the name is sent.
        if (lvl <= 59) {
            if (adf && adf->scb_time_zone) {
                i4 off = TMtz_search(adf->scb_time_zone, TM_TIMETYPE_GMT, TMsecs());
                // The sign is reversed and the offset divided by 60: 3600 is sent as -60.
                parm_int(plan, GCA_TIMEZONE, -off / 60);
            }
        } else {
            parm_text(plan, GCA_TIMEZONE_NAME, tz);
        }
    }

    if (lvl > 61 && env_set("QZ_DATE_CENTURY_BOUNDARY")) {
        // -1 stands for no value, so a variable that is literally -1 sends nothing, just like one
        // that does not convert.
        i4 n = -1;
        if (CVal(env("QZ_DATE_CENTURY_BOUNDARY").c_str(), &n) == OK && n != -1)
            parm_int(plan, GCA_YEAR_CUTOFF, n);
    }

    if (lvl > 59) {
        bool prompt;
        if (env_set("QZ_DBPROMPT")) {
            std::string v = lower(env("QZ_DBPROMPT"));
            // Any text other than "off" or "no", in either case, allows prompting. Without the
            // variable it depends on whether standard input is a terminal.
            prompt = v != "off" && v != "no";
        } else {
            prompt = isatty(0) != 0;
        }
        if (prompt) parm_int(plan, GCA_CAN_PROMPT, 1);
    }

    if (lvl > 66) parm_text(plan, GCA_DATE_ALIAS, alias);
}

// The plan laid out in the block's held area: the entries, then their
// texts. Null when there is no memory for it.
const CONNECT_PARM* hold_parms(CGC_ASSOC_BLOCK* cgc, const PARMS_PLAN& plan, const char** texts) {
    const u_i8 entries = plan.parms.size() * sizeof(CONNECT_PARM);
    // Entries hold offsets and lengths as i4, so longer texts could not be described; the caller
    // treats this like lack of memory.
    if (plan.texts.size() > 0x7fffffffu) return nullptr;
    char* held = QZcgc_held(cgc, CGC_HELD_PARMS, entries + plan.texts.size());
    if (!held) return nullptr;
    // An empty plan may have a null data pointer, which memcpy must not be given.
    if (entries > 0) std::memcpy(held, plan.parms.data(), entries);
    if (!plan.texts.empty()) std::memcpy(held + entries, plan.texts.data(), plan.texts.size());
    *texts = held + entries;
    // The entries come first because they need the alignment of the area's start; the texts may
    // begin at any byte.
    return reinterpret_cast<const CONNECT_PARM*>(held);
}

// Works out the parameters and lays them out in the block; 0, or 1 when
// there is no memory for them. Everything with a destructor ends here.
i4 ready_parms(CGC_ASSOC_BLOCK* cgc, i4 flag_count, char** flags, bool more_parms, bool send_timezone,
               ADF_SESSION_BLOCK* adf, char* dbname, i4* declared, i4* entries, const CONNECT_PARM** parms,
               const char** texts) {
    // Destroyed on return. The pointers handed back lead into the block's held area, so they stay
    // good until that area is enlarged or freed.
    PARMS_PLAN plan;
    plan_parms(&plan, declared, cgc, flag_count, flags, more_parms, send_timezone, adf, dbname);
    *parms = hold_parms(cgc, plan, texts);
    *entries = static_cast<i4>(plan.parms.size());
    return *parms ? 0 : 1;
}

}  // namespace

i4 QZcc1_connect_params(CGC_ASSOC_BLOCK* cgc, i4 flag_count, char** flags, bool more_parms,
                        bool send_timezone, ADF_SESSION_BLOCK* adf, char* dbname) {
    // Required even when send_timezone is false, and checked before anything is put in the
    // message.
    if (!env_set("QZ_TIMEZONE_NAME")) {
        QZcc1_util_error(cgc, true, E_LC0037_NO_TIMEZONE, 0);
        return 1;
    }
    i4 count = 0;
    i4 entries = 0;
    const CONNECT_PARM* parms = nullptr;
    const char* texts = nullptr;
    if (ready_parms(cgc, flag_count, flags, more_parms, send_timezone, adf, dbname, &count, &entries, &parms,
                    &texts) != 0) {
        // The value is a fixed "0" because the held area gives no status to show.
        QZcc1_util_error(cgc, true, E_LC0014_NO_MEMORY, 1, "0");
        return 1;
    }
    DB_VALUE_DESC cv{};
    cv.db_data = &count;
    cv.db_length = 4;
    cv.db_datatype = DB_INT_TYPE;
    // The count must be the first thing in the message body and goes raw, like the parameter
    // indexes.
    QZcgc_put_msg(cgc, false, CGC_PUT_RAW, &cv);
    for (i4 i = 0; i < entries; ++i) {
        const CONNECT_PARM& p = parms[i];
        if (p.text_at < 0)
            put_parm_int(cgc, p.index, p.number);
        else
            put_parm_text(cgc, p.index, texts + p.text_at, p.text_length);
    }
    return 0;
}


i4 QZcgc_tail_connect(CGC_ASSOC_BLOCK* cgc) {
    QZcgc_end_msg(cgc);
    // Set here as well, because a caller that added its own parameters enters through this
    // function.
    cgc->cgc_msg_flags |= CGC_M_CONNECTING;
    while (QZcgc_read_results(cgc, true, GCA_ACCEPT)) {
    }
    // The dialogue is over: what the session meets from now on (a wait
    // for events before any statement too) is no part of connecting.
    cgc->cgc_msg_flags &= ~CGC_M_CONNECTING;
    // Tested before the message type: after a failed receive the type says nothing about the
    // server's answer.
    if (cgc->cgc_assoc_flags & CGC_A_FAILED) {
        QZcc3_discon_service(cgc);
        return 1;
    }
    // A rejected session is not a session: nothing may be sent on it.
    if (cgc->cgc_recv_type == GCA_REJECT) {
        // A reject without data brings no error text of its own, so one is reported here;
        // otherwise the connect would fail without a message.
        if (cgc->cgc_data_length == 0) {
            char scratch[32];
            QZcc1_util_error(cgc, false, E_LC0010_NO_ACCEPT, 1, QZcc2_util_type_name(GCA_REJECT, scratch));
        }
        drop_assoc(cgc);
        return 1;
    }
    return 0;
}

void QZcgc_disconnect(CGC_ASSOC_BLOCK* cgc, bool abort) {
    if (!cgc) return;
    // An inherited association belongs to the parent, and a closed one is already gone. In both
    // cases only the closed flag is set, so a repeated call does no harm.
    if (!(cgc->cgc_assoc_flags & (CGC_A_INHERITED | CGC_A_CLOSED))) {
        // The release is sent only for an orderly end on an association that has not failed and
        // has a formatted send area. In the other cases the association is dropped without a word
        // to the server.
        if (!abort && !(cgc->cgc_assoc_flags & CGC_A_FAILED) && cgc->cgc_send_area) {
            QZcgc_init_msg(cgc, GCA_RELEASE, cgc->cgc_query_language, 0);
            i4 none = 0;
            // The body of the release is a single zero i32.
            QZcc3_put_bytes(cgc, true, 4, &none);
            QZcc1_send(cgc, 1);
        }
        QZcc3_discon_service(cgc);
        // The id may go to the next association: a reader or sender still
        // holding this block (under a routine of the program that
        // disconnected it) must not reach that one.
        cgc->cgc_assoc_id = -1;
    }
    cgc->cgc_assoc_flags |= CGC_A_CLOSED;
}

i4 QZcgc_save(CGC_ASSOC_BLOCK* cgc, const char* dbname, char* name_buf) {
    GCA_SERVICE_PARMS* p = &cgc->cgc_send_parms;
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    STATUS st = OK;
    {
        // Gone before the report, which reaches the error handler.
        std::string text = "association=" + std::to_string(cgc->cgc_assoc_id) + ",database=" +
                           (dbname ? dbname : "") + ",version=" + std::to_string(cgc->cgc_protocol) +
                           ",bufsize=" + std::to_string(cgc->cgc_buffer_size) +
                           ",flags=" + std::to_string(cgc->cgc_assoc_flags & CGC_A_HET) + ",";
        // The client part has to stay last: the reader takes the last ')' of the whole text as its
        // end, which lets the client text contain commas and brackets itself.
        if (cgc->cgc_client_info) text += std::string("client=(") + cgc->cgc_client_info + "),";
        p->gca_sv.gca_association_id = cgc->cgc_assoc_id;
        p->gca_sv.gca_save_file = name_buf;
        // The terminator is counted, and the reader stops at it.
        p->gca_sv.gca_user_length = static_cast<i4>(text.size() + 1);
        p->gca_sv.gca_user_data = text.data();
        st = cgc_call(GCA_SAVE, p, -1);
        // Cleared because the string it points to is about to be destroyed, while the parameter
        // block lives on.
        p->gca_sv.gca_user_data = nullptr;
    }
    if (st != OK) {
        report_gca(cgc, "GCA_SAVE", st, &p->gca_sv.gca_sys_error);
        return 1;
    }
    return 0;
}

namespace {

// Takes the parent's save text into the block (and the database's name
// into `dbname`): null, or what E_LC0012 names as wrong. It reports
// nothing: a report reaches the error handler, and the text's copies have
// destructors.
const char* read_save_text(CGC_ASSOC_BLOCK* cgc, const char* data, i4 len, char* dbname) {
    // Stops at the terminator or at the given length, whichever comes first. An empty text is not
    // an error: the loop does not run, and the defaults set by the caller stay.
    const std::string text = data && len > 0 ? std::string(data, strnlen(data, static_cast<size_t>(len))) : "";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos) return "=";
        std::string key = text.substr(pos, eq - pos);
        std::string value;
        size_t next;
        if (eq + 1 < text.size() && text[eq + 1] == '(') {
            // Searches from the end of the text. In "client=(a,b)," the '=' is at 6 and the last
            // ')' at 11, so the value is the 3 characters from 8, "a,b", and reading goes on after
            // the comma at 13.
            size_t close = text.rfind(')');
            if (close == std::string::npos || close < eq + 1) return ",)";
            value = text.substr(eq + 2, close - eq - 2);
            next = close + 1;
            if (next < text.size() && text[next] == ',') ++next;
        } else {
            size_t comma = text.find(',', eq + 1);
            // A plain value must be closed by a comma, the last one included, so the writer ends
            // its text with one.
            if (comma == std::string::npos) return ",)";
            value = text.substr(eq + 1, comma - eq - 1);
            next = comma + 1;
        }
        i4 n = 0;
        if (key == "association") {
            // A number that does not convert is passed over, and the block keeps the value it had;
            // this holds for the other numbers too.
            if (CVal(value.c_str(), &n) == OK) cgc->cgc_assoc_id = n;
        } else if (key == "database") {
            if (dbname) {
                std::string v = value.substr(0, 255);
                std::memcpy(dbname, v.c_str(), v.size() + 1);
            }
        } else if (key == "version") {
            if (CVal(value.c_str(), &n) == OK) cgc->cgc_protocol = n;
        } else if (key == "bufsize") {
            if (CVal(value.c_str(), &n) == OK) cgc->cgc_buffer_size = n;
        } else if (key == "flags") {
            // Added to the flags already in the block and not put in their place.
            if (CVal(value.c_str(), &n) == OK) cgc->cgc_assoc_flags |= static_cast<u_i4>(n);
        } else if (key == "client") {
            if (cgc->cgc_client_info) MEfree(cgc->cgc_client_info);
            cgc->cgc_client_info = QZSTalloc(value.c_str());
            if (!cgc->cgc_client_info) return "STalloc";
        }
        // An unknown key is skipped with its value, so extra items in the text do not stop the
        // restore.
        pos = next;
    }
    return nullptr;
}

}  // namespace

i4 QZcc2_connect_restore(CGC_ASSOC_BLOCK* cgc, const char* save_name, i4 header_room, char* dbname) {
    GCA_SERVICE_PARMS* p = &cgc->cgc_send_parms;
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->gca_rs.gca_save_file = const_cast<char*>(save_name);
    STATUS st = cgc_call(GCA_RESTORE, p, -1);
    if (st != OK) {
        report_gca(cgc, "GCA_RESTORE", st, &p->gca_rs.gca_sys_error);
        return 1;
    }
    // Defaults for a text that leaves out the version or buffer size; they must be set before the
    // text is read, which may replace them.
    cgc->cgc_protocol = 64;
    cgc->cgc_buffer_size = header_room + 1024;
    cgc->cgc_client_info = nullptr;
    char* data = static_cast<char*>(p->gca_rs.gca_user_data);
    const char* bad = read_save_text(cgc, data, p->gca_rs.gca_user_length, dbname);
    // The returned data is freed here, before the report, since the error handler may not come
    // back. What is reported is a constant text and does not point into it.
    if (data) MEfree(data);
    if (bad) {
        QZcc1_util_error(cgc, false, E_LC0012_BAD_SAVE_TEXT, 1, bad);
        return 1;
    }
    return 0;
}
