// Debug text of pattern lists: the disassembler, the trace writer, the dump
// and its reader. The text (docs/pattern-list.md):
//
//   *PATTERN-LIST <count> <flags hex> <length in words>
//   # [NOT ]<kind>,<escape kind>[,<flag>]...
//   *PATTERN <code bytes>                 one block per alternative
//   #<address of an op with a label, 16 hex digits>
//   <op name> [N] [M] [operand]
//   *END-PATTERN
//   *END-PATTERN-LIST
//
// Operands: a number; a label as "<offset> #<target address>"; a string or
// set list as "<length> '<bytes>'" (a negated set list "<total> <positive
// length> '<bytes>'"); a bitset as "<bit offset> <byte count> '<bits>'"
// with each byte as eight '0'/'1' from its lowest bit. Bytes print as
// themselves when printable, else (and the quote and the backslash) as
// \xHH; units of a UCS-2 list as four hex digits and a blank. A line that
// an operand continues past ends in a backslash; the next line starts with
// a tab. Addresses count from the list's start, so a text read back and
// dumped again is the same text.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/lo.h"
#include "cl/hdr/si.h"
#include "cl/hdr/tr.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adupat.h"

namespace {

// Sizes include the closing null. A dumped line is at most 255 characters plus the backslash and
// line feed written after it, which fits a reader line of kLoadLine, so raise the two together.
constexpr i4 kDumpLine = 256;
constexpr i4 kTraceLine = 80;
constexpr i4 kLoadLine = 512;
// The longest op line the dump writes has six words (name, N, M, two numbers, quoted bytes).
// Whatever follows the tenth word of a line is not looked at.
constexpr i4 kMaxWords = 10;

// Appends formatted text at out + *pos, never past size - 1 bytes.
void put(char* out, i4 size, i4* pos, const char* fmt, ...) {
    // A full buffer stays full: later calls change nothing and the closing null stays at size - 1.
    if (*pos >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out + *pos, static_cast<size_t>(size - *pos), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so the position is capped. With
    // size 80, position 70 and a text of 20 characters, it becomes 79, not 90.
    if (n > 0) *pos = std::min(size - 1, *pos + n);
}

// Subtracts as integers, so a label target in front of the base prints as a wrapped 64-bit value
// instead of being an invalid pointer difference.
unsigned long long address(const void* p, const void* base) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p) -
                                           reinterpret_cast<std::uintptr_t>(base));
}

// Writes operand bytes from *cursor while room lasts: *pending bytes of a
// string (units: u16 units), or -*pending bitmap bytes. 0 when all were
// written and the quote closed, 1 at the buffer's limit.
i4 operand_bytes(char* out, i4 size, const u_i1** cursor, i4* pos, i4* pending, bool units, bool resumed) {
    // The sign of *pending is the mode and survives between calls, so a resumed call needs no
    // other state to know whether it is writing bits or string bytes.
    const bool bits = *pending < 0;
    i4 left = bits ? -*pending : *pending;
    bool first = true;
    while (left > 0) {
        if (bits) {
            // A blank and eight digits take nine characters, and the closing quote must still fit.
            // With size 80 the last start is at 69, which ends at 78, and the quote takes it to
            // 79.
            if (*pos >= size - 10) break;
            // The blank goes between two bytes of the same piece. A piece that follows a
            // continuation must start with a digit, because bitset_bytes reads eight digits
            // directly after the tab.
            if (!(first && resumed) && !first) put(out, size, pos, " ");
            const u_i1 b = **cursor;
            for (int i = 0; i < 8; ++i) put(out, size, pos, "%c", (b >> i) & 1 ? '1' : '0');
            ++*cursor;
            --left;
        } else if (units) {
            // Four digits and a blank make five characters. A unit started at size - 7 ends at
            // size - 2, which leaves one place for the quote.
            if (*pos + 1 >= size - 5) break;
            u_i2 u = 0;
            if (left >= 2) {
                // Copied by memcpy because operand bytes may start at an odd address. The value is
                // read in the machine's byte order, the same order in which string_bytes stores
                // it.
                std::memcpy(&u, *cursor, 2);
                *cursor += 2;
                left -= 2;
            } else {   // an odd byte count: the last byte alone
                u = **cursor;
                ++*cursor;
                left = 0;
            }
            put(out, size, pos, "%04X ", u);
        } else {
            // Reserves the longest form, the four characters of \xHH, plus the quote, even when
            // the byte turns out to print as itself.
            if (*pos >= size - 5) break;
            const u_i1 b = **cursor;
            // The quote would end the word for the reader and the backslash would start an escape,
            // so both take the hex form although they are printable.
            if (b >= 0x20 && b < 0x7F && b != '\'' && b != '\\')
                put(out, size, pos, "%c", b);
            else
                put(out, size, pos, "\\x%02X", b);
            ++*cursor;
            --left;
        }
        first = false;
    }
    // The rest is stored with its sign and *cursor already stands on the next unwritten byte, so
    // the next call goes on exactly there.
    if (left > 0) {
        *pending = bits ? -left : left;
        return 1;
    }
    *pending = 0;
    // There is room for this quote, since each limit above stops early enough to leave one
    // character for it.
    put(out, size, pos, "'");
    return 0;
}

}  // namespace

// Writes one op at *outpos. Start an op with *pending at 0 and *cursor on its code byte. A return
// of 1 means the operand did not fit: print the line, reset *outpos and call again with *cursor
// and *pending untouched. A return of 0 leaves *cursor on the next op. There is no end limit here,
// so the caller must know that the op lies wholly inside its list.
i4 adu_pat_disass(char* out, i4 size, const u_i1** cursor, i4* outpos, i4* pending, bool units,
                  const void* base) {
    if (*pending != 0) return operand_bytes(out, size, cursor, outpos, pending, units, true);
    const u_i1* op = *cursor;
    if (*op >= PAT_OP_COUNT) {
        // Steps over one byte, so a caller that loops over the code still moves forward.
        put(out, size, outpos, "Bad op code:%d", *op);
        *cursor = op + 1;
        return 0;
    }
    const ADU_PAT_OPDESC& d = opcodes[*op];
    // The address goes on a line of its own in the same buffer. It starts with '#', so the reader
    // skips it as a comment.
    if (d.operand == PAT_K_LABEL) put(out, size, outpos, "#%016llX\n", address(op, base));
    put(out, size, outpos, "%s", d.name);
    const u_i1* p = op + 1;
    i4 v = 0;
    if (d.has_n == PAT_YES) {
        p += adu_pat_pkget(p, &v);
        put(out, size, outpos, " %d", v);
    }
    if (d.has_m == PAT_YES) {
        p += adu_pat_pkget(p, &v);
        put(out, size, outpos, " %d", v);
    }
    switch (d.operand) {
    case PAT_K_NUMBER:
        p += adu_pat_pkget(p, &v);
        put(out, size, outpos, " %d", v);
        break;
    case PAT_K_LABEL:
        p += adu_pat_pkget(p, &v);
        // The offset counts from the byte after the operand, and p has already moved there. For an
        // op at 0x10 with a one-byte operand of 5 and no N or M, p is 0x12 and the target prints
        // as 0x17.
        put(out, size, outpos, " %d #%016llX", v, address(p + v, base));
        break;
    case PAT_K_STRING:
    case PAT_K_SET:
        p += adu_pat_pkget(p, &v);
        put(out, size, outpos, " %d '", v);
        *cursor = p;
        *pending = v;
        if (v == 0) {
            put(out, size, outpos, "'");
            return 0;
        }
        // Set lists print byte by byte even in a UCS-2 list; op_line makes the same distinction
        // when it reads them back.
        return operand_bytes(out, size, cursor, outpos, pending, units && d.operand == PAT_K_STRING, false);
    case PAT_K_NSET: {
        p += adu_pat_pkget(p, &v);
        // The total also covers the packed positive length, so the end is fixed before that number
        // is read. With a total of 6 and a positive length packed in one byte, five bytes are left
        // to print.
        const u_i1* t_end = p + v;
        i4 positive = 0;
        p += adu_pat_pkget(p, &positive);
        put(out, size, outpos, " %d %d '", v, positive);
        *cursor = p;
        *pending = static_cast<i4>(t_end - p);
        if (*pending == 0) {
            put(out, size, outpos, "'");
            return 0;
        }
        return operand_bytes(out, size, cursor, outpos, pending, false, false);
    }
    case PAT_K_BSET:
    case PAT_K_NBSET: {
        // The count is stored negated in *pending, which makes operand_bytes print bitmap digits,
        // on this call and on those that resume it.
        i4 bit = 0, count = 0;
        p += adu_pat_pkget(p, &bit);
        p += adu_pat_pkget(p, &count);
        put(out, size, outpos, " %d %d '", bit, count);
        *cursor = p;
        *pending = -count;
        if (count == 0) {
            put(out, size, outpos, "'");
            return 0;
        }
        return operand_bytes(out, size, cursor, outpos, pending, false, false);
    }
    default:
        break;
    }
    *cursor = p;
    return 0;
}

// Traces one op and returns the address of the next, so a caller can walk the code with it.
// Continued lines start with two tabs and carry no backslash, so unlike the dump this text is not
// meant for pat_load.
const u_i1* trace_op(const u_i1* op, bool units, const void* base) {
    char line[kTraceLine];
    i4 pos = 0, pending = 0;
    const u_i1* cursor = op;
    while (adu_pat_disass(line, kTraceLine, &cursor, &pos, &pending, units, base) == 1) {
        TRdisplay("%s\n", line);
        pos = 0;
        put(line, kTraceLine, &pos, "\t\t");
    }
    TRdisplay("%s\n", line);
    return cursor;
}

// ---------------------------------------------------------------------------
// Dump.

namespace {

// Where the text goes: a file, or the trace line by line.
struct Sink {
    FILE* file = nullptr;
    std::string pending;   // trace: text up to the next line feed
    // For the trace, text is held until its line feed arrives, so a line may be built from several
    // writes. Text without a final line feed stays in pending and is not displayed.
    void write(const char* text) {
        if (file) {
            std::fputs(text, file);
            return;
        }
        pending += text;
        // One write may complete several lines: "a\nb\nc" displays a and b and keeps c for the
        // next write.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            TRdisplay("%s\n", pending.substr(0, nl).c_str());
            pending.erase(0, nl + 1);
        }
    }
};

// The comparison is exact, so "trace" in lower case names a file.
bool to_trace(const char* target) { return target == nullptr || std::strcmp(target, "TRACE") == 0; }

// Opens `name` as a location of kind path and file (one to write by the
// rule for files written on a user's behalf, SIfopen_write); writes the
// failure line to the trace and returns its status.
STATUS open_debug_file(const char* name, const char* mode, FILE** f) {
    // A name longer than LO_MAX_LOC is cut to that length here, while the failure message below is
    // built from the name as given.
    char buf[LO_MAX_LOC + 1];
    std::snprintf(buf, sizeof buf, "%s", name);
    LO_PATH loc{};
    STATUS st = LOfroms(LO_KIND_PATH_FILE, buf, &loc);
    if (st == OK && std::strcmp(mode, "w") == 0) {
        *f = SIfopen_write(loc.string, 0, 0666);
        if (*f == nullptr) st = SI_CANT_OPEN;
    } else if (st == OK) {
        st = SIopen(&loc, mode, f);
    }
    if (st != OK) {
        char msg[LO_MAX_LOC + 80];
        std::snprintf(msg, sizeof msg, "Can't open debugging file (%s)\n SIopen returns %p\n", name,
                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(st)));
        Sink trace;
        trace.write(msg);
        *f = nullptr;
    }
    return st;
}

// Indexed by the kind bits after the shift, so the order must follow the kind values. dump_list
// prints a kind of 5 or more as a number instead of reading past the end.
const char* const kKinds[] = {"LIKE", "BEGINNING", "ENDING", "CONTAINING", "SIMILAR TO"};
// Indexed by the masked escape bits with no range test, so each value that AD_PAT_ESCAPE_MASK lets
// through needs an entry.
const char* const kEscapes[] = {"AD_PAT_NO_ESCAPE", "AD_PAT_HAS_ESCAPE", "AD_PAT_DOESNT_APPLY",
                                "AD_PAT_HAS_UESCAPE"};
// Names print in table order, on the '#' line that the reader skips, so a new entry changes the
// dump but not what pat_load accepts.
const struct { u_i4 bit; const char* name; } kFlagNames[] = {
    {AD_PAT_WO_CASE, "WO_CASE"},       {AD_PAT_WITH_CASE, "WITH_CASE"},
    {AD_PAT_DIACRIT_OFF, "DIACRIT_OFF"}, {AD_PAT_BIGNORE, "BIGNORE"},
    {AD_PAT_COLLATE, "COLLATE"},       {AD_PAT_UNICODE_CE, "UNICODE_CE"},
    {AD_PAT_UCS_BASIC, "UCS_BASIC"},   {AD_PAT_UTF8_UCS_BASIC, "UTF8_UCS_BASIC"},
    {AD_PAT_ENDLIT, "ENDLIT"},         {AD_PAT_MATCH, "MATCH"},
    {AD_PAT_LITERAL, "LITERAL"},       {AD_PAT_PURE_LITERAL, "PURE_LITERAL"},
    {AD_PAT_FORCE_FAIL, "FORCE_FAIL"},
};

// The dump of a list of `bytes` bytes at most (word 0 is not trusted
// beyond them; an op that does not decode inside its alternative is shown
// as a bad op code byte).
void dump_list(const u_i2* list, i8 bytes, const char* target) {
    Sink sink;
    if (!to_trace(target) && open_debug_file(target, "w", &sink.file) != OK) return;
    char line[kDumpLine];
    const u_i4 flags = adu_pat_flags(list);
    const i4 count = list[ADU_PAT_W_COUNT];
    i8 length = list[ADU_PAT_W_LENGTH];
    // Shows the length word as stored, before it is cut to the bytes at hand, so that a wrong one
    // can be seen in the dump.
    std::snprintf(line, sizeof line, "*PATTERN-LIST %d %x %d\n", count, flags, static_cast<i4>(length));
    sink.write(line);
    i4 pos = 0;
    put(line, kDumpLine, &pos, "# %s", flags & AD_PAT_ISNOT ? "NOT " : "");
    const u_i4 kind = (flags & AD_PAT_KIND_MASK) >> AD_PAT_KIND_SHIFT;
    if (kind < 5)
        put(line, kDumpLine, &pos, "%s", kKinds[kind]);
    else
        put(line, kDumpLine, &pos, "KIND %u", kind);
    put(line, kDumpLine, &pos, ",%s", kEscapes[flags & AD_PAT_ESCAPE_MASK]);
    for (const auto& f : kFlagNames)
        if (flags & f.bit) put(line, kDumpLine, &pos, ",%s", f.name);
    if (const u_i2 rsvd = list[ADU_PAT_W_FLAGS_HI] & AD_PAT_HIGH_UNUSED) put(line, kDumpLine, &pos, ",RSVD_UNUSED=%x", rsvd);
    put(line, kDumpLine, &pos, "\n");
    sink.write(line);
    // Cuts the walk to the real data: a length word of 50 over 60 bytes becomes 30 words.
    if (length * 2 > bytes) length = bytes / 2;
    const bool units = (flags & (AD_PAT_UCS_BASIC | AD_PAT_UNICODE_CE)) != 0;
    if (count != 0 && length > ADU_PAT_HDR_WORDS) {
        i8 at = ADU_PAT_HDR_WORDS;
        for (i4 written = 0; written < count && at < length; ++written) {
            i8 alt = list[at];
            // The first word of an alternative is its length in words, itself included. At least 1
            // keeps the walk moving, and the cut keeps it in the list: with length 20, at 15 and a
            // stored 9, alt becomes 5, which leaves 8 code bytes.
            if (alt < 1) alt = 1;
            if (alt > length - at) alt = length - at;
            std::snprintf(line, sizeof line, "*PATTERN %d\n", static_cast<i4>((alt - 1) * 2));
            sink.write(line);
            const u_i1* p = reinterpret_cast<const u_i1*>(list + at + 1);
            const u_i1* end = p + (alt - 1) * 2;
            while (p < end) {
                pos = 0;
                i4 pending = 0;
                // Tested before adu_pat_disass, which reads operands without an end limit. On
                // failure one byte is shown and skipped, and decoding is tried again from the
                // next.
                if (adu_pat_next_checked(p, end, units) == nullptr) {
                    std::snprintf(line, sizeof line, "Bad op code:%d\n", *p);
                    sink.write(line);
                    ++p;
                    continue;
                }
                // The list itself is the base, so printed addresses include the header words and
                // do not depend on where the list lies in memory.
                while (adu_pat_disass(line, kDumpLine, &p, &pos, &pending, units, list) == 1) {
                    sink.write(line);
                    // The backslash is written apart from the buffer, so the limits in
                    // operand_bytes need no room for it. The tab put next is the character the
                    // reader drops after a continuation.
                    sink.write("\\\n");
                    pos = 0;
                    put(line, kDumpLine, &pos, "\t");
                }
                sink.write(line);
                sink.write("\n");
            }
            sink.write("*END-PATTERN\n");
            at += alt;
        }
    }
    sink.write("*END-PATTERN-LIST\n");
    if (sink.file) std::fclose(sink.file);
}

}  // namespace

// Takes the list's own length word as the bound, so the caller must hold a list that really has
// that many words. For data of known size use adu_patcomp_dump.
void pat_dump(const u_i2* list, const char* target) {
    dump_list(list, static_cast<i8>(list[ADU_PAT_W_LENGTH]) * 2, target);
}

// A given value wins over the match block, which is used when value is null. If neither has a
// pattern, nothing is written.
void adu_patcomp_dump(const DB_VALUE_DESC* value, const ADU_PAT_MATCH_BLOCK* pmb, const char* target) {
    if (target == nullptr) target = "TRACE";
    if (value != nullptr) {
        // The header words are read without further tests, so a value too short to hold them is
        // not dumped.
        if (value->db_data == nullptr || value->db_length < ADU_PAT_HDR_WORDS * 2) return;
        // A stored value may lie at any address: dump an aligned copy.
        std::vector<u_i2> copy(static_cast<size_t>(value->db_length) / 2);
        // The copy has whole words: an odd last byte of the value is left out, and dump_list gets
        // the size of the copy as its limit.
        std::memcpy(copy.data(), value->db_data, copy.size() * 2);
        dump_list(copy.data(), static_cast<i8>(copy.size()) * 2, target);
    } else if (pmb != nullptr && pmb->pmb_pattern != nullptr) {
        pat_dump(pmb->pmb_pattern, target);
    }
}

// ---------------------------------------------------------------------------
// Reader.

namespace {

// The pointers lead into the line buffer, so a word goes stale as soon as next_line reads over it,
// for instance when an operand continues on another line.
struct Word {
    const char* begin;   // the text, without quotes
    const char* end;
    const char* raw;     // where the word starts in the line (its quote)
};

// Splits the line into at most kMaxWords words: blanks separate; a word
// that starts with a quote runs to the matching quote, or to the line end.
i4 split(const char* line, Word* words) {
    // The line X 3 'a b' gives three words, the last with begin at the letter a and raw at its
    // quote. A quoted operand that continues has no closing quote yet and runs to the line end,
    // its backslash included.
    i4 n = 0;
    const char* p = line;
    while (n < kMaxWords) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (*p == '\0') break;
        Word& w = words[n++];
        w.raw = p;
        if (*p == '\'' || *p == '"') {
            const char q = *p++;
            w.begin = p;
            while (*p && *p != q && *p != '\n') ++p;
            w.end = p;
            if (*p == q) ++p;
        } else {
            w.begin = p;
            while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
            w.end = p;
        }
    }
    return n;
}

std::string text(const Word& w) { return std::string(w.begin, w.end); }

bool is(const Word& w, const char* s) { return text(w) == s; }

// Reads an optional sign and digits, and sets *v only on success.
bool parse_dec(const Word& w, i4* v) {
    const std::string s = text(w);
    if (s.empty() || s.size() > 12) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    i8 r = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        r = r * 10 + (s[i] - '0');
        // Lets 2147483648 pass, since it is valid after a minus sign. The test after negation then
        // refuses it as a positive number and accepts -2147483648.
        if (r > 0x80000000LL) return false;
    }
    if (s[0] == '-') r = -r;
    if (r > 0x7FFFFFFF) return false;
    *v = static_cast<i4>(r);
    return true;
}

// Tests the form only and yields no value: the flags in force are those already in the builder's
// list, not the ones in the text.
bool parse_hex(const Word& w) {
    const std::string s = text(w);
    if (s.empty() || s.size() > 8) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

i4 hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the text line by line into the builder. An error drops the line and sets overflow but does
// not stop the reading, so one run can report several. The builder must have been reset as
// pat_load does it.
class Loader {
  public:
    Loader(ADU_PAT_BUILDER* b, FILE* f) : b_(b), f_(f) {}
    void run();

  private:
    ADU_PAT_BUILDER* b_;
    FILE* f_;
    char line_[kLoadLine + 2]{};
    bool in_list_ = false;
    bool in_alt_ = false;
    // True while string operands are read as four-digit units; op_line turns it off for set lists.
    bool units_ = false;

    // The format may use up to three strings and must end in a line feed, because the Sink is
    // local and would drop an unfinished line with it.
    void error(const char* fmt, const std::string& a = "", const std::string& b = "",
               const std::string& c = "") {
        char msg[3 * kLoadLine + 128];
        std::snprintf(msg, sizeof msg, fmt, a.c_str(), b.c_str(), c.c_str());
        Sink trace;
        trace.write(msg);
        b_->overflow = 1;
    }
    bool next_line() { return SIgetrec(line_, sizeof line_ - 1, f_) == OK; }
    void op_line(Word* w, i4 n);
    bool string_bytes(const Word& w, std::vector<u_i1>& out);
    bool bitset_bytes(const Word& w, std::vector<u_i1>& out);
    bool number(const Word* w, i4 n, i4 i, const char* missing, const char* syntax, std::vector<u_i1>& out,
                i4* value = nullptr);
};

// Parses word i and appends it to out in packed form. The missing format gets the op name; the
// syntax format gets the op name and the bad word.
bool Loader::number(const Word* w, i4 n, i4 i, const char* missing, const char* syntax,
                    std::vector<u_i1>& out, i4* value) {
    if (i >= n) {
        error(missing, text(w[0]));
        return false;
    }
    i4 v = 0;
    if (!parse_dec(w[i], &v)) {
        error(syntax, text(w[0]), text(w[i]));
        return false;
    }
    u_i1 buf[PAT_PK_MAXLEN];
    out.insert(out.end(), buf, buf + adu_pat_pkput(buf, v));
    if (value) *value = v;
    return true;
}

// The quoted bytes of a string word, following backslash continuations
// onto the next lines.
bool Loader::string_bytes(const Word& w, std::vector<u_i1>& out) {
    const bool quoted = *w.raw == '\'' || *w.raw == '"';
    const char quote = quoted ? *w.raw : '\0';
    const char* p = w.begin;
    // A quoted string ends at the same quote that opened it, so the other kind may stand inside. A
    // bare word ends at a blank or tab.
    auto at_end = [&](const char* q) {
        return *q == '\0' || *q == '\n' || *q == '\r' || (quoted ? *q == quote : (*q == ' ' || *q == '\t'));
    };
    // Kept outside the loop so that a unit's digits are still counted across blanks and
    // continuation lines.
    i4 nibbles = 0;
    u_i4 unit = 0;
    while (!at_end(p)) {
        if (*p == '\\') {
            // Tested ahead of the escape rules, because a continuation is the one use of a
            // backslash that a UCS-2 string allows.
            if (p[1] == '\n' || p[1] == '\r' || p[1] == '\0') {
                if (!next_line()) {
                    error("Continuation record not got\n");
                    return false;
                }
                // Skips the leading tab, whatever character is there, but stays put on an empty
                // line so as not to step past the null.
                p = line_[0] ? line_ + 1 : line_;
                continue;
            }
            if (units_ || (p[1] != 'x' && p[1] != 'X')) {
                error("Escape char x expected\n");
                return false;
            }
            // The second digit is read after the first proved to be one, so a line that ends in \x
            // is not read past its null. For \x41 the byte is 4 * 16 + 1 = 65.
            const i4 h = hexval(p[2]), l = h < 0 ? -1 : hexval(p[3]);
            if (h < 0 || l < 0) {
                error("Non-hex digit\n");
                return false;
            }
            out.push_back(static_cast<u_i1>(h * 16 + l));
            p += 4;
            continue;
        }
        if (units_) {   // four hex digits a unit, blanks between
            if (*p == ' ') {
                ++p;
                continue;
            }
            const i4 h = hexval(*p);
            if (h < 0) {
                error("Non-hex digit\n");
                return false;
            }
            unit = unit * 16 + static_cast<u_i4>(h);
            // The digits 0041 build the unit 0x41, which is appended as two bytes in the machine's
            // byte order.
            if (++nibbles == 4) {
                const u_i2 u = static_cast<u_i2>(unit);
                const u_i1* ub = reinterpret_cast<const u_i1*>(&u);
                out.insert(out.end(), ub, ub + 2);
                nibbles = 0;
                unit = 0;
            }
            ++p;
            continue;
        }
        out.push_back(static_cast<u_i1>(*p++));
    }
    // Leftover digits mean a broken unit: six digits give one unit and leave two over.
    if (nibbles != 0) {
        error("Non-hex digit\n");
        return false;
    }
    return true;
}

bool Loader::bitset_bytes(const Word& w, std::vector<u_i1>& out) {
    const char* p = w.begin;
    // Copied now, because a continuation overwrites the line that w points into and the messages
    // below would show other text.
    const std::string shown = text(w);
    while (*p != '\'' && *p != '"' && *p != '\0' && *p != '\n') {
        u_i1 b = 0;
        for (int i = 0; i < 8; ++i, ++p) {
            // The null at the line end fails this test too, so a short byte is an error and p does
            // not run past the line.
            if (*p != '0' && *p != '1') {
                error("Bad bit value - %s\n", shown);
                return false;
            }
            // The first digit is the lowest bit: 10100000 gives 1 + 4 = 5.
            if (*p == '1') b = static_cast<u_i1>(b | (1u << i));
        }
        out.push_back(b);
        // One blank, a continuation or the end may follow a byte. A second blank would fail the
        // digit test of the next round.
        if (*p == ' ') {
            ++p;
        } else if (*p == '\\' && (p[1] == '\n' || p[1] == '\r' || p[1] == '\0')) {
            if (!next_line()) {
                error("Continuation record not got\n");
                return false;
            }
            p = line_[0] ? line_ + 1 : line_;
        } else if (*p != '\'' && *p != '"' && *p != '\0' && *p != '\n') {
            error("Bitset structure problem - %s\n", shown);
            return false;
        }
    }
    return true;
}

// The op is built in a vector of its own and copied to the builder at the very end, so a line with
// an error leaves the code as it was.
void Loader::op_line(Word* w, i4 n) {
    i4 code = -1;
    for (i4 c = 0; c < PAT_OP_COUNT; ++c)
        if (is(w[0], opcodes[c].name)) code = c;
    if (code < 0) {
        error("OP not recognised - %s\n", text(w[0]));
        return;
    }
    const ADU_PAT_OPDESC& d = opcodes[code];
    // The code byte is the position in the opcodes table, the same index that adu_pat_disass uses
    // to find the description.
    std::vector<u_i1> op{static_cast<u_i1>(code)};
    i4 i = 1;
    if (d.has_n == PAT_YES && !number(w, n, i++, "Param N missing - %s\n", "Param N syntax %s %s\n", op)) return;
    if (d.has_m == PAT_YES) {
        if (i >= n) {
            error("Param M missing - %s\n", text(w[0]));
            return;
        }
        i4 v = 0;
        // Parsed here and not by number(), because this message also shows the word before M.
        if (!parse_dec(w[i], &v)) {
            error("Param M syntax %s %s %s\n", text(w[0]), text(w[i - 1]), text(w[i]));
            return;
        }
        u_i1 buf[PAT_PK_MAXLEN];
        op.insert(op.end(), buf, buf + adu_pat_pkput(buf, v));
        ++i;
    }
    switch (d.operand) {
    case PAT_K_NONE:
        // Surplus words are refused for ops without an operand; the other kinds ignore what
        // follows their last operand.
        if (n > i) {
            error("Extra params - %s\n", text(w[0]));
            return;
        }
        break;
    case PAT_K_NUMBER:
    case PAT_K_LABEL:
        // For a label the offset alone is used. The "#<target address>" word that the dump adds
        // after it is not read.
        if (!number(w, n, i++, "Numeric param missing - %s\n", "Param J/F syntax %s ... %s\n", op)) return;
        break;
    case PAT_K_STRING:
    case PAT_K_SET:
    case PAT_K_NSET: {
        i4 len = 0, positive = 0;
        // The packed length is held apart, so it goes into the op in front of the body once the
        // body is known to match it.
        std::vector<u_i1> lenbytes;
        if (!number(w, n, i++, "String length param missing - %s\n", "Param len syntax %s ... %s\n", lenbytes,
                    &len))
            return;
        if (len < 0) {
            error("Param len syntax %s ... %s\n", text(w[0]), text(w[i - 1]));
            return;
        }
        std::vector<u_i1> body;
        if (d.operand == PAT_K_NSET) {
            // The packed positive length becomes the first part of body, so the size test below
            // counts it as part of the total. A total of 6 with a one-byte positive length needs
            // five set bytes.
            if (!number(w, n, i++, "Aux String length param missing - %s\n", "Param len2 syntax %s ... %s\n",
                        body, &positive))
                return;
            if (positive < 0) {
                error("Param len2 syntax %s ... %s\n", text(w[0]), text(w[i - 1]));
                return;
            }
        }
        if (i >= n) {
            error("String param missing - %s\n", text(w[0]));
            return;
        }
        const bool save_units = units_;
        // Set lists are dumped as plain bytes, so units are off for this call and restored before
        // the result is tested, which keeps a failed line from affecting the next ones.
        units_ = units_ && d.operand == PAT_K_STRING;
        const bool ok = string_bytes(w[i], body);
        units_ = save_units;
        if (!ok) return;
        // The total of a negated set list covers its positive length too.
        if (body.size() != static_cast<size_t>(len)) {
            error("String mis-write\n");
            return;
        }
        op.insert(op.end(), lenbytes.begin(), lenbytes.end());
        op.insert(op.end(), body.begin(), body.end());
        break;
    }
    case PAT_K_BSET:
    case PAT_K_NBSET: {
        i4 count = 0;
        if (!number(w, n, i++, "Offset param expected - %s\n", "Param J/F syntax %s ... %s\n", op)) return;
        if (!number(w, n, i++, "Count param expected - %s\n", "Param J/F syntax %s ... %s\n", op, &count))
            return;
        if (i >= n) {
            error("Bitset param expected - %s\n", text(w[0]));
            return;
        }
        std::vector<u_i1> bits;
        if (!bitset_bytes(w[i], bits)) return;
        // A negative count turns into a huge size_t here and so fails the comparison as well.
        if (bits.size() != static_cast<size_t>(count)) {
            error("Bitset structure problem - %s\n", text(w[i]));
            return;
        }
        op.insert(op.end(), bits.begin(), bits.end());
        break;
    }
    default:
        break;
    }
    // Units of a UCS-2 list stay aligned: a string op starts at an even
    // offset of the list.
    const bool pad = units_ && d.operand == PAT_K_STRING &&
                     ((b_->cursor - reinterpret_cast<u_i1*>(b_->list)) & 1) != 0;
    // Room for the op and its padding is asked for together, so either both are written or
    // neither.
    if (chk_space(b_, static_cast<i4>(op.size()) + (pad ? 1 : 0)) != E_DB_OK) return;
    if (pad) *b_->cursor++ = PAT_NOP;
    std::memcpy(b_->cursor, op.data(), op.size());
    // Set before the cursor moves on, so it points at the op's code byte and not at a padding NOP
    // in front of it.
    b_->current_op = b_->cursor;
    b_->cursor += op.size();
    ++b_->op_count;
}

void Loader::run() {
    // Taken from the flags in the builder's list, which must therefore be set before loading; the
    // flags in the text do not change how strings are read.
    units_ = (adu_pat_flags(b_->list) & (AD_PAT_UCS_BASIC | AD_PAT_UNICODE_CE)) != 0;
    Word w[kMaxWords];
    while (next_line()) {
        // Drops the dump's comment and address lines. Continuation lines do not come through here,
        // since the operand readers fetch those themselves.
        if (line_[0] == '#') continue;
        const i4 n = split(line_, w);
        if (n == 0) continue;
        if (!in_list_) {
            if (n == 4 && is(w[0], "*PATTERN-LIST")) {
                i4 count = 0, length = 0;
                if (!parse_dec(w[1], &count) || !parse_hex(w[2]) || !parse_dec(w[3], &length) || length < 0) {
                    error("*PATTERN-LIST parm error\n");
                    continue;
                }
                // The header gives its length in words and the capacity is in bytes: 600 words
                // need a capacity of 1200. The product is taken in i8 so that a large length
                // cannot overflow.
                if (static_cast<i8>(length) * 2 > b_->capacity) {
                    error("*PATTERN-LIST parm error\n");
                    continue;
                }
                in_list_ = true;
            } else {
                error("Not in pattern - line dropped\n");
            }
            continue;
        }
        // Tested before the state of the alternative, so the end of the list is recognised inside
        // an open one, which is then reported and closed.
        if (is(w[0], "*END-PATTERN-LIST")) {
            if (in_alt_) {
                error("Missing *END-PATTERN\n");
                pat_bld_finpat(b_, nullptr);
                in_alt_ = false;
            }
            in_list_ = false;
            continue;
        }
        if (!in_alt_) {
            i4 size = 0;
            if (n == 2 && is(w[0], "*PATTERN")) {
                if (!parse_dec(w[1], &size) || size < 0) {
                    error("*PATTERN parm error\n");
                    continue;
                }
                // Room for two bytes is secured first, then the stated code size is compared with
                // what is left. The size is not kept after this test.
                if (chk_space(b_, 2) != E_DB_OK || size > b_->limit - b_->cursor) {
                    error("*PATTERN parm error\n");
                    continue;
                }
                pat_bld_newpat(b_, nullptr);
                in_alt_ = true;
            } else {
                error("Not in pattern - line dropped\n");
            }
            continue;
        }
        if (is(w[0], "*END-PATTERN")) {
            pat_bld_finpat(b_, nullptr);
            in_alt_ = false;
            continue;
        }
        // An op line that fails leaves the alternative open, and the lines after it are still read
        // and checked.
        op_line(w, n);
    }
    // Text that stops inside an alternative still gets it closed, so the check in pat_load sees a
    // finished one.
    if (in_alt_) pat_bld_finpat(b_, nullptr);
}

}  // namespace

// Returns the status of opening the file and nothing more: errors in the text show in b->overflow
// and in the AD_PAT_FORCE_FAIL flag. The builder needs its list, limit and capacity set
// beforehand.
STATUS pat_load(ADU_PAT_BUILDER* b, const char* name) {
    u_i2* list = b->list;
    // The list is made empty before the file is opened, so a failed open leaves no old
    // alternatives counted. The flag words are not touched, as the reader depends on them.
    list[ADU_PAT_W_LENGTH] = ADU_PAT_HDR_WORDS;
    list[ADU_PAT_W_COUNT] = 0;
    b->cursor = reinterpret_cast<u_i1*>(list + ADU_PAT_HDR_WORDS);
    b->alt = nullptr;
    b->pending_wild = nullptr;
    // Static because current_op keeps pointing at it until the first op is stored, which may be
    // after this call has returned.
    static const u_i1 nop = PAT_NOP;
    b->current_op = &nop;
    b->overflow = 0;
    FILE* f = nullptr;
    const STATUS st = open_debug_file(name, "r", &f);
    if (st == OK) {
        Loader(b, f).run();
        std::fclose(f);
        // The lines were checked one at a time; this looks at the finished list as a whole, and a
        // failure is treated like an error in the text.
        if (adu_pat_check(nullptr, list, b->capacity) != E_DB_OK) {
            Sink trace;
            trace.write("Pattern list not well formed\n");
            b->overflow = 1;
        }
    } else {
        b->overflow = 1;
    }
    // Covers a failed open, a bad line and a failed check alike. The bit is added to the flags
    // already there, so the others stay as they were.
    if (b->overflow) adu_pat_set_flags(list, adu_pat_flags(list) | AD_PAT_FORCE_FAIL);
    return st;
}
