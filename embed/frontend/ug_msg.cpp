// Front-end messages and errors: message text with time stamp and SQLSTATE,
// the terminal layout of an error text, error display and the fatal path,
// the message-language code and the plain message routine FEmsg.
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/er.h"
#include "cl/hdr/ex.h"
#include "cl/hdr/nm.h"
#include "cl/hdr/pc.h"
#include "cl/hdr/si.h"
#include "cl/hdr/tm.h"
#include "embed/frontend/ug_chars.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

UG_ERR_HOOK QZugefa_err_function = nullptr;
UG_MSG_HOOK QZugmfa_msg_function = nullptr;
UG_HOOK_CALL QZug_hook_call = nullptr;

namespace {

bool isopen = false;
i4 language = 0;

// Name the diagnostic lines give the system when no text can be read.
constexpr const char kProductName[] = "VARNEL";

// Replacement-text SQLSTATE for an unknown id or a bad message class.
constexpr const char kSqlstateNoText[] = "5000K";

void collect(i4 count, va_list ap, void** params) {
    if (count > UG_MAX_PARAMS) count = UG_MAX_PARAMS;
    for (i4 i = 0; i < count; ++i) params[i] = va_arg(ap, void*);
}

// When no message text can be read at all, the text says so: the name of
// the message asked for, why its text is missing and what to check, its
// number, and the failing lookup's status (SQLSTATE "5000K"). The caller
// reports it as it would the message's own text; nothing ends here.
void lookup_failed(STATUS failure, STATUS id, char* sqlstate, char* buf, i4 size) {
    const char* p = SystemVarPrefix;
    char check[96];
    std::snprintf(check, sizeof check, "Check %s_MSGDIR and %s_LANGUAGE logical variables.", p, p);
    char language[64];
    std::snprintf(language, sizeof language, "Bad language value for %s_LANGUAGE.", p);
    const char* files = "Check messages files in the installation.";
    const char* internal = "Internal error.  Report this problem to your technical representative.";
    const char* lines[3] = {};
    switch (failure) {
    case ER_FILE_NOT_FOUND: lines[0] = "No message file found."; lines[1] = check; lines[2] = files; break;
    case ER_BADPARAM: lines[0] = "Error in parameters to ERlookup."; lines[1] = internal; break;
    case ER_TRUNCATED: lines[0] = "Truncation of system error."; lines[1] = internal; break;
    case ER_BADOPEN: lines[0] = "Error opening message file."; lines[1] = check; lines[2] = files; break;
    case ER_DIRERR: lines[0] = "Error accessing message directory."; lines[1] = check; break;
    case ER_NO_ALLOC:
    case ER_NOFREE: lines[0] = "Error in memory allocation."; lines[1] = internal; break;
    case ER_BADLANGUAGE: lines[0] = language; lines[1] = check; break;
    default: lines[0] = "For unknown reasons."; lines[1] = files; lines[2] = internal; break;
    }
    char name[16] = "";
    for (const ER_FACILITY_CODE& f : qzFactab)
        if (u_i4(f.facility) == QZ_STATUS_FACILITY(id)) {
            std::snprintf(name, sizeof name, "E_%s%04X ", f.code, QZ_STATUS_NUMBER(id));
            break;
        }
    TM_INSTANT now{};
    char stamp[64] = {};
    TMnow(&now);
    TMstr(&now, stamp);
    size_t used = 0;
    auto add = [&](const char* format, auto... args) {
        if (used + 1 >= size_t(size)) return;
        const int n = std::snprintf(buf + used, size_t(size) - used, format, args...);
        if (n > 0) used = used + size_t(n) < size_t(size) ? used + size_t(n) : size_t(size) - 1;
    };
    add("%s %sERlookup:  Error accessing message text:", stamp, name);
    for (const char* line : lines)
        if (line != nullptr) add("\n%s", line);
    add("\n%s ERROR:  %ld\nERlookup:  %d", kProductName, static_cast<long>(id), static_cast<int>(failure));
    std::memcpy(sqlstate, kSqlstateNoText, 5);
}

// The hooks' calls, each through QZug_hook_call. Plain blocks: a hook may
// jump out over them.
struct ErrHookCall {
    UG_ERR_HOOK hook;
    const char* text;
    i4 answer;
};
struct MsgHookCall {
    UG_MSG_HOOK hook;
    const char* text;
    i4 wait;
    void* const* args;
};

void call_hook(void (*call)(void*), void* closure) {
    if (QZug_hook_call != nullptr)
        QZug_hook_call(call, closure);
    else
        call(closure);
}

i4 call_err_hook(UG_ERR_HOOK hook, const char* text) {
    ErrHookCall c{hook, text, 0};
    call_hook([](void* p) {
        auto* c = static_cast<ErrHookCall*>(p);
        c->answer = c->hook(c->text);
    }, &c);
    return c.answer;
}

void call_msg_hook(UG_MSG_HOOK hook, const char* text, i4 wait, void* const* args) {
    MsgHookCall c{hook, text, wait, args};
    call_hook([](void* p) {
        auto* c = static_cast<MsgHookCall*>(p);
        c->hook(c->text, 0, c->wait, c->args);
    }, &c);
}

// The standard streams are checked once before the first error text.
void check_streams(FILE* stream) {
    if (!isopen && (stream == stdout || stream == stderr)) {
        SIeqinit();
        isopen = true;
    }
}

// Hook layout: text after the name, a blank, "(E_XXnnnn)" and with the time
// flag a newline and the parenthesised time part.
void ugfrmerr(const char* text, bool with_time) {
    char out[1600];
    const char* name = nullptr;
    for (const char* s = text; *s && s[1]; ++s) {
        if ((s[0] == 'E' || s[0] == 'S' || s[0] == 'W') && s[1] == '_') {
            name = s;
            break;
        }
    }
    char suffix[80];
    char timepart[56] = "";
    const char* body = text;
    if (name != nullptr) {
        i4 tl = static_cast<i4>(name - text);
        if (tl > 50) tl = 50;
        std::memcpy(timepart, text, static_cast<size_t>(tl));
        timepart[tl] = '\0';
        while (tl > 0 && ug_is_white(timepart[tl - 1])) timepart[--tl] = '\0';
        std::snprintf(suffix, sizeof suffix, " (%.8s)", name);
        body = name;
        while (*body && !ug_is_white(*body)) ++body;
        while (*body && ug_is_white(*body)) ++body;
    } else {
        std::snprintf(suffix, sizeof suffix, " ()");
    }
    const size_t room = 1566 - std::strlen(suffix) - 1;
    size_t n = std::strlen(body);
    if (n > room) n = room;
    std::memcpy(out, body, n);
    out[n] = '\0';
    std::strcat(out, suffix);
    if (with_time && name != nullptr) {
        std::strcat(out, "\n(");
        std::strcat(out, timepart);
        std::strcat(out, ")");
    }
    if (call_err_hook(QZugefa_err_function, out) != 0 && QZugmfa_msg_function != nullptr)
        call_msg_hook(QZugmfa_msg_function, out, 1, nullptr);
}

void ugstderr(FILE* stream, const char* text, bool with_time) {
    char out[UG_LAYOUT_BUFSIZE];
    QZUGfemFormatErrorMessage(out, sizeof out, text, with_time);
    check_streams(stream);
    std::fprintf(stream, "%s\n", out);
    std::fflush(stream);
}

}  // namespace

void QZUGvsber(char* sqlstate, char* buf, i4 size, STATUS id, i4 count, void* const* values) {
    ER_MSG_PARAM params[UG_MAX_PARAMS];
    if (count > UG_MAX_PARAMS) count = UG_MAX_PARAMS;
    if (count < 0) count = 0;
    for (i4 i = 0; i < count; ++i) params[i] = ER_MSG_PARAM{-1, values[i]};
    assert(size > 1);
    buf[0] = '\0';
    i4 length = 0;
    CL_SYSCALL_ERROR err{};
    const i4 lang = qzuglcd_langcode();
    // The lookup writes size + 1 bytes: leave room for its NUL.
    STATUS st = ERslookup(id, nullptr, ER_TIMESTAMP, sqlstate, buf, size - 1, lang, &length, &err,
                          count, params);
    if (st == ER_MSG_NOT_FOUND || st == ER_BADCLASS) {
        std::memcpy(sqlstate, kSqlstateNoText, 5);
        STATUS failing = id;
        ER_MSG_PARAM p{static_cast<i4>(sizeof failing), &failing};
        i4 generic = 0;
        const STATUS replacement = st == ER_MSG_NOT_FOUND ? E_UG0002_NO_MESSAGE : E_UG0003_BAD_MSG_CLASS;
        st = ERlookup(replacement, nullptr, ER_TIMESTAMP, &generic, buf, size - 1, lang, &length,
                      &err, 1, &p);
    }
    if (st != OK) {
        lookup_failed(st, id, sqlstate, buf, size);
        return;
    }
    buf[length < size ? length : size - 1] = '\0';
}

void QZUGsber(char* sqlstate, char* buf, i4 size, STATUS id, i4 severity, i4 count, ...) {
    void* params[UG_MAX_PARAMS];
    va_list ap;
    va_start(ap, count);
    collect(count, ap, params);
    va_end(ap);
    QZUGvsber(sqlstate, buf, size, id, count, params);
}

void QZUGber(char* buf, i4 size, STATUS id, i4 severity, i4 count, ...) {
    void* params[UG_MAX_PARAMS];
    va_list ap;
    va_start(ap, count);
    collect(count, ap, params);
    va_end(ap);
    char sqlstate[5];
    QZUGvsber(sqlstate, buf, size, id, count, params);
}

namespace {
void vfer(FILE* stream, STATUS id, i4 severity, i4 count, void* const* params) {
    char text[UG_MSG_BUFSIZE];
    char sqlstate[5];
    QZUGvsber(sqlstate, text, sizeof text, id, count, params);
    if (stream != nullptr) QZUGeppErrorPrettyPrint(stream, text, false);
    if (severity == UG_ERR_FATAL) {
        FEexits("");
        PCexit(1);
    }
}
}  // namespace

void QZUGfer(FILE* stream, STATUS id, i4 severity, i4 count, ...) {
    void* params[UG_MAX_PARAMS];
    va_list ap;
    va_start(ap, count);
    collect(count, ap, params);
    va_end(ap);
    vfer(stream, id, severity, count, params);
}

void QZUGerr(STATUS id, i4 severity, i4 count, ...) {
    void* params[UG_MAX_PARAMS];
    va_list ap;
    va_start(ap, count);
    collect(count, ap, params);
    va_end(ap);
    vfer(stdout, id, severity, count, params);
}

STATUS QZUGeppErrorPrettyPrint(FILE* stream, const char* text, bool with_time) {
    if (QZugefa_err_function != nullptr && (stream == stdout || stream == stderr))
        ugfrmerr(text, with_time);
    else
        ugstderr(stream, text, with_time);
    return OK;
}

// ---------------------------------------------------------------------------
// Layout of an error text.
//
//   "<stamp> E_LQ0010 text ..."  becomes
//   "E_LQ0010 <up to 65 characters of text>\n"
//   "    <up to 73 bytes>\n" ...
//   ["    (<stamp>)\n"]              with the time flag

namespace {

constexpr i4 kFirstLine = 65;
constexpr i4 kLine = 73;
constexpr const char kIndent[] = "    ";

struct Out {
    char* p;
    void put(const char* s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
        *p = '\0';
    }
    void put(const char* s) { put(s, std::strlen(s)); }
};

// Lays out the first line from `s`: at most 65 characters; returns where
// the rest of the text starts (NULL when the text ended on this line).
const char* first_line(Out& o, const char* s) {
    const char* p = s;
    i4 chars = 0;
    const char* last_blank = nullptr;
    while (*p && *p != '\n' && chars < kFirstLine) {
        if (*p == ' ') last_blank = p;
        p += CMcharlen(p);
        ++chars;
    }
    if (*p == '\0') {
        o.put(s, static_cast<size_t>(p - s));
        o.put("\n");
        return nullptr;
    }
    if (*p == '\n') {
        o.put(s, static_cast<size_t>(p - s));
        o.put("\n");
        ++p;
        while (*p && ug_is_white(*p)) ++p;
        if (*p == '\0') return nullptr;
        o.put(kIndent);
        return p;
    }
    // The text goes on past the column.
    if (*p == ' ') {
        o.put(s, static_cast<size_t>(p - s));
        o.put("\n");
        o.put(kIndent);
        return p + 1;
    }
    if (last_blank != nullptr) {
        o.put(s, static_cast<size_t>(last_blank - s));
        o.put("\n");
        o.put(kIndent);
        return last_blank + 1;
    }
    o.put(s, static_cast<size_t>(p - s));
    o.put("\n");
    o.put(kIndent);
    return p;
}

// The rest: lines of at most 73 bytes, broken at a newline or the last
// blank, each continued with 4 blanks; the last piece ends with a newline.
void rest_lines(Out& o, const char* s) {
    while (*s) {
        // A last piece of up to 74 bytes stays whole.
        const size_t left = std::strlen(s);
        if (left <= kLine + 1 && std::memchr(s, '\n', left) == nullptr) {
            o.put(s, left);
            o.put("\n");
            return;
        }
        // Whole characters within 73 bytes; a newline ends the piece early.
        const char* p = s;
        const char* last_blank = nullptr;
        const char* newline = nullptr;
        while (*p) {
            if (*p == '\n') {
                newline = p;
                break;
            }
            const i4 n = CMcharlen(p);
            if (p - s + n > kLine) break;
            if (*p == ' ') last_blank = p;
            p += n;
        }
        if (newline == nullptr && *p == '\0') {
            o.put(s, static_cast<size_t>(p - s));
            o.put("\n");
            return;
        }
        const char* cut;
        const char* next;
        if (newline != nullptr) {
            cut = newline;
            next = newline + 1;
            while (*next && ug_is_white(*next)) ++next;
        } else if (*p == ' ') {
            cut = p;
            next = p + 1;
        } else if (last_blank != nullptr) {
            cut = last_blank;
            next = last_blank + 1;
        } else {
            cut = p;
            next = p;
        }
        o.put(s, static_cast<size_t>(cut - s));
        if (*next == '\0') {
            o.put("\n");
            return;
        }
        o.put("\n");
        o.put(kIndent);
        s = next;
    }
}

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

char* QZUGfemFormatErrorMessage(char* out, i4 size, const char* text, bool with_time) {
    Out o{out};
    *out = '\0';
    char timepart[56];
    const char* underscore = nullptr;
    for (i4 i = 0; i < 50 && text[i]; ++i) {
        if (text[i] == '_') {
            underscore = text + i;
            break;
        }
    }
    const char* body;
    if (underscore != nullptr && underscore > text) {
        // The name starts at the letters and digits in front of its first
        // '_'. One letter there makes a message code (E_LQ000E) of its first
        // 8 bytes, whatever follows; any other name (TM_NO_TZNAME) is shown
        // whole.
        const char* name = underscore - 1;
        while (name > text && is_ascii_alnum(name[-1])) --name;
        i4 tl = static_cast<i4>(name - text);
        std::memcpy(timepart, text, static_cast<size_t>(tl));
        timepart[tl] = '\0';
        while (tl > 0 && ug_is_white(timepart[tl - 1])) timepart[--tl] = '\0';
        const char* end = underscore;
        while (*end && ug_is_namechar(end)) end += CMcharlen(end);
        size_t nl = static_cast<size_t>(end - name);
        if (underscore - name == 1 && nl > 8) nl = 8;
        o.put(name, nl);
        o.put(" ");
        body = end;
        while (*body && ug_is_white(*body)) ++body;
    } else if (std::strlen(text) < 50) {
        // Too short to hold a name: all of it is the time part.
        std::snprintf(timepart, sizeof timepart, "%s", text);
        o.put("\n");
        body = nullptr;
    } else {
        timepart[0] = '\0';
        body = text;
    }
    if (body != nullptr) {
        const char* rest = first_line(o, body);
        if (rest != nullptr) rest_lines(o, rest);
    }
    if (with_time) {
        o.put(kIndent);
        o.put("(");
        o.put(timepart);
        o.put(")\n");
    }
    return out;
}

// ---------------------------------------------------------------------------

i4 qzuglcd_langcode() {
    if (language != 0) return language;
    i4 code = 0;
    if (ERlangcode(nullptr, &code) == OK) {
        language = code;
        return language;
    }
    if (ERlangcode("english", &code) != OK) return 0;
    // Settle the language first: the warning's own lookup asks for it.
    language = code;
    char* configured = nullptr;
    NMgtAt("QZ_LANGUAGE", &configured);
    QZUGerr(E_UG0001_BAD_LANGUAGE, UG_ERR_ERROR, 1, configured ? configured : const_cast<char*>(""));
    return language;
}

i4 qzuglcd_check() {
    i4 code = 0;
    return ERlangcode(nullptr, &code) == OK ? 0 : 1;
}

void FEmsg(const char* text, bool wait, i4 argc, void* const* argv) {
    char joined[256];
    if (wait) {
        const char* press = ERget(0x10A10080);
        const std::size_t tl = std::strlen(text), pl = std::strlen(press);
        if (tl + 1 + pl + 1 <= sizeof joined) {
            std::memcpy(joined, text, tl);
            joined[tl] = ' ';
            std::memcpy(joined + tl + 1, press, pl + 1);
            text = joined;
        }
    }
    if (QZugmfa_msg_function != nullptr) {
        call_msg_hook(QZugmfa_msg_function, text, wait ? 1 : 0, argv);
        return;
    }
    if (argc <= 0 || argv == nullptr) {
        std::fputs(text, stderr);
    } else {
    void* a[UG_MAX_PARAMS] = {};
    for (i4 i = 0; i < argc && i < UG_MAX_PARAMS; ++i) a[i] = argv[i];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::fprintf(stderr, text, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
#pragma GCC diagnostic pop
    }
    if (!wait) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        return;
    }
    std::fflush(stderr);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

void QZUGbmaBadMemoryAllocation(const char* place) {
    QZUGerr(E_UG0009_BAD_MEM_ALLOC, UG_ERR_FATAL, 1, const_cast<char*>(place));
}

void qzugbma_BadMemoryAllocation() { QZUGbmaBadMemoryAllocation("unknown"); }
