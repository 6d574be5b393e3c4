// Regular expressions: a two-pass compiler into a node program and a
// backtracking matcher over it.
//
// Program layout (bytes), after the RE_PROGRAM head:
//
//   +-------+------+------+-----------------+------+----
//   | magic | op   | next | operand (text,  | op   | ...
//   |  19   | 1 B  | 2 B  |  NUL-ended)     |      |
//   +-------+------+------+-----------------+------+----
//
//   next: offset to the following node, high byte first; 0 means none.
//   For BACK the offset counts backwards. Only ANYOF, ANYBUT and EXACTLY
//   carry an operand. STAR and PLUS are followed directly by the single
//   simple node they repeat; BRANCH by the first node of its alternative.
//
// Working state lives in process globals (see re.h): callers serialise.

#include "cl/hdr/re.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cl/hdr/cm.h"
#include "cl/hdr/me.h"
#include "cl/hdr/pc.h"

namespace {

enum : u_i1 {
    END = 0, BOL = 1, EOL = 2, ANY = 3, ANYOF = 4, ANYBUT = 5, BRANCH = 6,
    BACK = 7, EXACTLY = 8, NOTHING = 9, STAR = 10, PLUS = 11, OPEN = 20,
    CLOSE = 30
};

// What an atom reports to its callers.
constexpr int WORST = 0;     // nothing known
constexpr int HASWIDTH = 1;  // always consumes at least one character
constexpr int SIMPLE = 2;    // a single simple node: STAR/PLUS may wrap it
constexpr int SPSTART = 4;   // may start with a repetition

constexpr const char META[] = "^$.[()|?+*\\";

bool is_mult(char c) { return c == '*' || c == '+' || c == '?'; }

[[noreturn]] void re_fail(const char* message) {
    std::fprintf(stderr, "RE: %s\n", message);
    std::fflush(stderr);
    PCexit(1);
    // PCexit does not return; this keeps the promise should it ever.
    std::exit(1);
}

// ---- compiler state ----
const char* regparse;  // input position in the pattern
int regnpar;           // next group number
char regdummy;         // target of the counting pass
char* regcode;         // emit position (== &regdummy while counting)
long regsize;          // bytes counted

u_i1 OP(const char* p) { return static_cast<u_i1>(*p); }
char* OPERAND(char* p) { return p + 3; }

char* regnext(char* p) {
    if (p == &regdummy) return nullptr;
    int offset = ((static_cast<u_i1>(p[1])) << 8) | static_cast<u_i1>(p[2]);
    if (offset == 0) return nullptr;
    return OP(p) == BACK ? p - offset : p + offset;
}

void regc(char b) {
    if (regcode != &regdummy)
        *regcode++ = b;
    else
        regsize++;
}

char* regnode(u_i1 op) {
    char* ret = regcode;
    if (ret == &regdummy) {
        regsize += 3;
        return ret;
    }
    *regcode++ = static_cast<char>(op);
    *regcode++ = 0;
    *regcode++ = 0;
    return ret;
}

// Insert a 3-byte node of op in front of the operand at opnd.
void reginsert(u_i1 op, char* opnd) {
    if (regcode == &regdummy) {
        regsize += 3;
        return;
    }
    std::memmove(opnd + 3, opnd, static_cast<size_t>(regcode - opnd));
    regcode += 3;
    opnd[0] = static_cast<char>(op);
    opnd[1] = 0;
    opnd[2] = 0;
}

// Set the next pointer of the last node of the chain at p to val.
void regtail(char* p, char* val) {
    if (p == &regdummy) return;
    char* scan = p;
    for (char* temp; (temp = regnext(scan)) != nullptr;) scan = temp;
    long offset = OP(scan) == BACK ? scan - val : val - scan;
    if (offset < 0 || offset > 0xFFFF) re_fail("internal foulup");
    scan[1] = static_cast<char>((offset >> 8) & 0xFF);
    scan[2] = static_cast<char>(offset & 0xFF);
}

// regtail on the operand of a BRANCH; nothing for any other node.
void regoptail(char* p, char* val) {
    if (p == nullptr || p == &regdummy || OP(p) != BRANCH) return;
    regtail(OPERAND(p), val);
}

char* reg(bool paren, int* flagp);

char* regatom(int* flagp) {
    char* ret;
    *flagp = WORST;
    char c = *regparse;
    switch (c) {
    case '^':
        regparse++;
        ret = regnode(BOL);
        break;
    case '$':
        regparse++;
        ret = regnode(EOL);
        break;
    case '.':
        regparse++;
        ret = regnode(ANY);
        *flagp |= HASWIDTH | SIMPLE;
        break;
    case '[': {
        regparse++;
        if (*regparse == '^') {
            ret = regnode(ANYBUT);
            regparse++;
        } else {
            ret = regnode(ANYOF);
        }
        // The previous member, for the start of a range.
        const char* prev = nullptr;
        int prevlen = 0;
        if (*regparse == ']' || *regparse == '-') {
            prev = regparse;
            prevlen = 1;
            regc(*regparse++);
        }
        while (*regparse != '\0' && *regparse != ']') {
            if (*regparse == '-') {
                regparse++;
                if (*regparse == ']' || *regparse == '\0') {
                    regc('-');
                    prev = regparse - 1;
                    prevlen = 1;
                    continue;
                }
                if (prevlen > 1 || CMcharlen(regparse) > 1)
                    re_fail("don't know how to support character "
                            "classes containing double-byte ranges");
                int first = prev ? static_cast<u_i1>(*prev) : 0;
                int last = static_cast<u_i1>(*regparse);
                if (first > last) re_fail("invalid [] range");
                for (int b = first + 1; b <= last; b++) regc(static_cast<char>(b));
                prev = regparse;
                prevlen = 1;
                regparse++;
            } else {
                int n = CMcharlen(regparse);
                prev = regparse;
                prevlen = n;
                for (int i = 0; i < n; i++) regc(*regparse++);
            }
        }
        regc('\0');
        if (*regparse != ']') re_fail("unmatched []");
        regparse++;
        *flagp |= HASWIDTH | SIMPLE;
        break;
    }
    case '(': {
        regparse++;
        int flags;
        ret = reg(true, &flags);
        *flagp |= flags & (HASWIDTH | SPSTART);
        break;
    }
    case '\0':
    case '|':
    case ')':
        re_fail("internal urp");
    case '?':
    case '+':
    case '*':
        re_fail("?+* follows nothing");
    case '\\': {
        regparse++;
        if (*regparse == '\0') re_fail("trailing \\");
        ret = regnode(EXACTLY);
        int n = CMcharlen(regparse);
        for (int i = 0; i < n; i++) regc(*regparse++);
        regc('\0');
        *flagp |= HASWIDTH | SIMPLE;
        break;
    }
    default: {
        // A run of ordinary characters, stepping by whole characters.
        const char* p = regparse;
        const char* last = p;
        int chars = 0;
        while (*p != '\0') {
            int n = CMcharlen(p);
            if (n == 1 && std::strchr(META, *p) != nullptr) break;
            last = p;
            p += n;
            chars++;
        }
        if (chars == 0) re_fail("internal disaster");
        // A quantifier after the run applies to its last character alone.
        if (chars > 1 && is_mult(*p)) {
            p = last;
            chars--;
        }
        *flagp |= HASWIDTH;
        if (chars == 1) *flagp |= SIMPLE;
        ret = regnode(EXACTLY);
        while (regparse < p) regc(*regparse++);
        regc('\0');
        break;
    }
    }
    return ret;
}

char* regpiece(int* flagp) {
    int flags;
    char* ret = regatom(&flags);
    char op = *regparse;
    if (!is_mult(op)) {
        *flagp = flags;
        return ret;
    }
    if (!(flags & HASWIDTH) && op != '?') re_fail("*+ operand could be empty");
    *flagp = op != '+' ? (WORST | SPSTART) : (WORST | HASWIDTH);

    if (op == '*' && (flags & SIMPLE)) {
        reginsert(STAR, ret);
    } else if (op == '*') {
        // x* becomes (x&|), where & loops back to x.
        reginsert(BRANCH, ret);
        regoptail(ret, regnode(BACK));
        regoptail(ret, ret);
        regtail(ret, regnode(BRANCH));
        regtail(ret, regnode(NOTHING));
    } else if (op == '+' && (flags & SIMPLE)) {
        reginsert(PLUS, ret);
    } else if (op == '+') {
        // x+ becomes x(&|), where & loops back to x.
        char* next = regnode(BRANCH);
        regtail(ret, next);
        regtail(regnode(BACK), ret);
        regtail(next, regnode(BRANCH));
        regtail(ret, regnode(NOTHING));
    } else {
        // x? becomes (x|).
        reginsert(BRANCH, ret);
        regtail(ret, regnode(BRANCH));
        char* next = regnode(NOTHING);
        regtail(ret, next);
        regoptail(ret, next);
    }
    regparse++;
    if (is_mult(*regparse)) re_fail("nested *?+");
    return ret;
}

char* regbranch(int* flagp) {
    *flagp = WORST;
    char* ret = regnode(BRANCH);
    char* chain = nullptr;
    while (*regparse != '\0' && *regparse != '|' && *regparse != ')') {
        int flags;
        char* latest = regpiece(&flags);
        *flagp |= flags & HASWIDTH;
        if (chain == nullptr)
            *flagp |= flags & SPSTART;
        else
            regtail(chain, latest);
        chain = latest;
    }
    if (chain == nullptr) regnode(NOTHING);
    return ret;
}

// The top level, or a parenthesised group.
char* reg(bool paren, int* flagp) {
    *flagp = HASWIDTH;
    char* ret = nullptr;
    int parno = 0;
    if (paren) {
        if (regnpar >= RE_NSUBEXP) re_fail("too many ()");
        parno = regnpar++;
        ret = regnode(static_cast<u_i1>(OPEN + parno));
    }
    int flags;
    char* br = regbranch(&flags);
    if (ret != nullptr)
        regtail(ret, br);
    else
        ret = br;
    if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
    *flagp |= flags & SPSTART;
    while (*regparse == '|') {
        regparse++;
        br = regbranch(&flags);
        regtail(ret, br);
        if (!(flags & HASWIDTH)) *flagp &= ~HASWIDTH;
        *flagp |= flags & SPSTART;
    }
    char* ender = regnode(paren ? static_cast<u_i1>(CLOSE + parno) : static_cast<u_i1>(END));
    regtail(ret, ender);
    for (br = ret; br != nullptr; br = regnext(br)) regoptail(br, ender);

    if (paren) {
        if (*regparse++ != ')') re_fail("unmatched ()");
    } else if (*regparse != '\0') {
        if (*regparse == ')') re_fail("unmatched ()");
        re_fail("junk on end");
    }
    return ret;
}

// ---- matcher state ----
const char* reginput;  // current input position
const char* regbol;    // start of the subject
char** regstartp;
char** regendp;

bool regmatch(char* prog);

// How many characters from reginput the simple node p matches in a row;
// the byte positions after 0, 1, ... matched characters go to stops when
// characters may differ in length.
long regrepeat(char* p, std::vector<const char*>& stops) {
    const char* scan = reginput;
    char* opnd = OPERAND(p);
    long count = 0;
    stops.clear();
    stops.push_back(scan);
    for (;;) {
        if (*scan == '\0') break;
        int n = CMcharlen(scan);
        bool ok;
        switch (OP(p)) {
        case ANY: ok = true; break;
        case EXACTLY: {
            size_t len = std::strlen(opnd);
            ok = std::strncmp(opnd, scan, len) == 0;
            n = static_cast<int>(len);
            break;
        }
        case ANYOF: ok = std::strchr(opnd, *scan) != nullptr; break;
        case ANYBUT: ok = std::strchr(opnd, *scan) == nullptr; break;
        default: re_fail("internal foulup");
        }
        if (!ok) break;
        scan += n;
        count++;
        stops.push_back(scan);
    }
    reginput = scan;
    return count;
}

bool regmatch(char* prog) {
    char* scan = prog;
    while (scan != nullptr) {
        char* next = regnext(scan);
        u_i1 op = OP(scan);
        switch (op) {
        case BOL:
            if (reginput != regbol) return false;
            break;
        case EOL:
            if (*reginput != '\0') return false;
            break;
        case ANY:
            if (*reginput == '\0') return false;
            reginput += CMcharlen(reginput);
            break;
        case EXACTLY: {
            const char* opnd = OPERAND(scan);
            size_t len = std::strlen(opnd);
            if (std::strncmp(opnd, reginput, len) != 0) return false;
            reginput += len;
            break;
        }
        case ANYOF:
            if (*reginput == '\0' || std::strchr(OPERAND(scan), *reginput) == nullptr)
                return false;
            reginput += CMcharlen(reginput);
            break;
        case ANYBUT:
            if (*reginput == '\0' || std::strchr(OPERAND(scan), *reginput) != nullptr)
                return false;
            reginput += CMcharlen(reginput);
            break;
        case NOTHING:
        case BACK:
            break;
        case BRANCH: {
            if (next == nullptr || OP(next) != BRANCH) {
                next = OPERAND(scan);  // only one choice: no recursion
                break;
            }
            do {
                const char* save = reginput;
                if (regmatch(OPERAND(scan))) return true;
                reginput = save;
                scan = regnext(scan);
            } while (scan != nullptr && OP(scan) == BRANCH);
            return false;
        }
        case STAR:
        case PLUS: {
            char nextch = next != nullptr && OP(next) == EXACTLY ? *OPERAND(next) : '\0';
            long min = op == STAR ? 0 : 1;
            std::vector<const char*> stops;
            long no = regrepeat(OPERAND(scan), stops);
            while (no >= min) {
                reginput = stops[static_cast<size_t>(no)];
                if (nextch == '\0' || *reginput == nextch)
                    if (regmatch(next)) return true;
                no--;
            }
            return false;
        }
        case END:
            return true;
        default:
            if (op > OPEN && op < OPEN + RE_NSUBEXP) {
                int n = op - OPEN;
                const char* save = reginput;
                if (!regmatch(next)) return false;
                if (regstartp[n] == nullptr) regstartp[n] = const_cast<char*>(save);
                return true;
            }
            if (op > CLOSE && op < CLOSE + RE_NSUBEXP) {
                int n = op - CLOSE;
                const char* save = reginput;
                if (!regmatch(next)) return false;
                if (regendp[n] == nullptr) regendp[n] = const_cast<char*>(save);
                return true;
            }
            re_fail("memory corruption");
        }
        scan = next;
    }
    re_fail("corrupted pointers");
}

bool regtry(RE_PROGRAM* prog, const char* at) {
    reginput = at;
    regstartp = prog->startp;
    regendp = prog->endp;
    for (int i = 0; i < RE_NSUBEXP; i++) {
        prog->startp[i] = nullptr;
        prog->endp[i] = nullptr;
    }
    if (regmatch(prog->program + 1)) {
        prog->startp[0] = const_cast<char*>(at);
        prog->endp[0] = const_cast<char*>(reginput);
        return true;
    }
    return false;
}

}  // namespace

STATUS REcompile(const char* pattern, RE_PROGRAM** program, u_i2 tag) {
    if (pattern == nullptr || program == nullptr) re_fail("NULL argument");

    // Pass 1: size only.
    regparse = pattern;
    regnpar = 1;
    regsize = 0;
    regcode = &regdummy;
    regc(static_cast<char>(RE_MAGIC));
    int flags;
    reg(false, &flags);
    if (regsize > RE_MAX_PROGRAM) re_fail("regular expression too big");

    STATUS status = OK;
    auto* r = static_cast<RE_PROGRAM*>(
        QZMEreqmem(tag, sizeof(RE_PROGRAM) + static_cast<u_i8>(regsize), 1, &status));
    if (r == nullptr) re_fail("out of space");

    // Pass 2: emit.
    regparse = pattern;
    regnpar = 1;
    regcode = r->program;
    regc(static_cast<char>(RE_MAGIC));
    reg(false, &flags);

    r->regstart = 0;
    r->reganch = 0;
    r->regmust = nullptr;
    r->regmlen = 0;
    char* scan = r->program + 1;  // first BRANCH
    if (OP(regnext(scan)) == END) {  // a single top-level branch
        scan = OPERAND(scan);
        if (OP(scan) == EXACTLY)
            r->regstart = static_cast<u_i1>(*OPERAND(scan));
        else if (OP(scan) == BOL)
            r->reganch = 1;
        // A pattern that may start with a repetition is tried at many
        // places; a literal it must contain rules most of them out cheaply.
        if (flags & SPSTART) {
            char* longest = nullptr;
            size_t len = 0;
            for (; scan != nullptr; scan = regnext(scan)) {
                if (OP(scan) == EXACTLY && std::strlen(OPERAND(scan)) >= len) {
                    longest = OPERAND(scan);
                    len = std::strlen(OPERAND(scan));
                }
            }
            r->regmust = longest;
            r->regmlen = static_cast<i4>(len);
        }
    }
    *program = r;
    return OK;
}

i4 REexec(RE_PROGRAM* prog, const char* string) {
    if (prog == nullptr || string == nullptr) re_fail("NULL parameter");
    if (static_cast<u_i1>(prog->program[0]) != RE_MAGIC) re_fail("corrupted program");

    if (prog->regmust != nullptr && std::strstr(string, prog->regmust) == nullptr)
        return 0;

    regbol = string;
    if (prog->reganch) return regtry(prog, string) ? 1 : 0;

    const char* s = string;
    for (;;) {
        if (prog->regstart == 0 || static_cast<u_i1>(*s) == prog->regstart)
            if (regtry(prog, s)) return 1;
        if (*s == '\0') break;
        s += CMcharlen(s);
    }
    return 0;
}
