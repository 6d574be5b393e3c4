// The byte pattern compiler: golden disassemblies of its folds, the flags
// it derives, its errors, the debug directives, and compiled lists run by
// the model executor against a plain recursive LIKE matcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <random>
// The library's own regular-expression code draws a false
// maybe-uninitialized warning from g++ 12 in sanitizer builds (clang
// knows no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_test.h"
#include "common/adf/adu/adu_test_charsets.h"
#include "common/adf/adu/adu_test_ucol.h"
#include "common/hdr/adu.h"
#include "common/hdr/adupat.h"
#include "common/hdr/aduucol.h"
#include "tools/testsupport/planted_files.h"

namespace {

// The kind of match is a small number shifted into the flag word, so a case ORs exactly one of
// these constants with modifier bits such as AD_PAT_WO_CASE. ORing two kinds would blend their
// numbers into another kind instead of asking for both.
constexpr u_i4 kLike = AD_PAT_KIND_LIKE << AD_PAT_KIND_SHIFT;
constexpr u_i4 kBegin = AD_PAT_KIND_BEGINNING << AD_PAT_KIND_SHIFT;
constexpr u_i4 kEnd = AD_PAT_KIND_ENDING << AD_PAT_KIND_SHIFT;
constexpr u_i4 kContain = AD_PAT_KIND_CONTAINING << AD_PAT_KIND_SHIFT;
// The bits the compiler derives from the pattern, as opposed to those the caller passes in.
// GoldenDisassemblies compares the bits inside this mask with the expected result and the bits
// outside it with the input flags, so a newly derived bit has to be added here or the second
// comparison fails.
constexpr u_i4 kResultFlags = AD_PAT_LITERAL | AD_PAT_PURE_LITERAL | AD_PAT_MATCH | AD_PAT_ENDLIT;

// Lays out a varchar value: a 2-byte count in host order, then the bytes. "ab" becomes 4 bytes
// with a count of 2. Descriptors built on the result point into the vector, so it must outlive the
// call that reads them. The count is cut to 16 bits, so inputs have to stay below 65536 bytes.
std::vector<u_i1> varchar(const std::string& s) {
    std::vector<u_i1> d(2 + s.size());
    const u_i2 n = static_cast<u_i2>(s.size());
    std::memcpy(d.data(), &n, 2);
    std::memcpy(d.data() + 2, s.data(), s.size());
    return d;
}

// One compilation and what it owns. pmb.pmb_pattern points into the storage of `list`, so the list
// must not be resized after compiling. A Compiled must not be copied either: the copy's pmb would
// still point at the first object's list, and both destructors would release the same match block.
struct Compiled {
    DB_STATUS status = E_DB_OK;
    i4 error = 0;   // the session's error code after a failure
    std::vector<u_i2> list;
    ADU_PAT_MATCH_BLOCK pmb;
    // Read from the list itself, since the flags travel with the compiled words and not with the
    // match block.
    u_i4 flags() const { return adu_pat_flags(list.data()); }
    // PMB_NO_RUN lives in the match block, so this tells about the last use of pmb: after run()
    // has initialised the block again, the compiler's verdict is gone.
    bool runnable() const { return (pmb.pmb_flags & PMB_NO_RUN) == 0; }
    ~Compiled() { adu_patcomp_free(&pmb); }
};

// Compiles `pattern` with `flags`; `escape` (when not null) is the escape
// clause's value, and sets AD_PAT_HAS_ESCAPE.
void compile(ADF_SESSION_BLOCK* scb, const std::string& pattern, u_i4 flags, const char* escape, Compiled* out,
             u_i2 capacity = 1000) {
    std::vector<u_i1> pv = varchar(pattern);
    std::vector<u_i1> ev = varchar(escape ? escape : "");
    DB_VALUE_DESC p{pv.data(), static_cast<i4>(pv.size()), DB_VCH_TYPE, 0, -1};
    DB_VALUE_DESC e{ev.data(), static_cast<i4>(ev.size()), DB_VCH_TYPE, 0, -1};
    // Added here so that a case names its escape once; tests that compare flags have to add the
    // same bit to what they expect.
    if (escape) flags |= AD_PAT_HAS_ESCAPE;
    out->list.assign(capacity, 0);
    // The first word tells the compiler how many u_i2 words it may fill.
    // BufferFullFailsButAMissingCommentDoesNot depends on this, passing 12 and upwards to make the
    // space run out.
    out->list[0] = capacity;
    out->pmb.pmb_pattern = out->list.data();
    // Several compilations share one session, so an error code left by an earlier one would
    // otherwise be reported as this one's.
    scb->scb_error.err_id = 0;
    out->status = adu_patcomp_like(scb, &p, escape ? &e : nullptr, flags, &out->pmb);
    out->error = scb->scb_error.err_id;
}

// The ops of every alternative from the debug text, without padding and
// comments; alternatives joined by " | ".
std::string ops(const std::vector<u_i2>& list, bool with_comments = false) {
    // Works line by line on the text of pattest::dump. A "*PATTERN " line opens an alternative and
    // "*END-PATTERN" closes it; lines between them are joined by "; ". For two alternatives the
    // result reads "PAT_LIT 1 'a'; PAT_FINAL | PAT_LIT 1 'b'; PAT_FINAL".
    std::istringstream in(pattest::dump(list.data()));
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("*PATTERN ", 0) == 0) {
            if (!out.empty()) out += " | ";
            inside = true;
            continue;
        }
        if (line == "*END-PATTERN") inside = false;
        // The closing line has just cleared `inside`, so this test drops it too, along with the
        // list's header and trailer lines.
        if (!inside || line == "PAT_NOP" || line[0] == '#') continue;   // "#..." marks label targets
        if (!with_comments && line.rfind("PAT_COMMENT", 0) == 0) continue;
        // Addresses would tie the golden texts to the exact layout of the list. The cut is made at
        // the first " #", wherever it stands, so a literal in a golden pattern must not hold a
        // blank followed by '#'.
        if (const size_t at = line.find(" #"); at != std::string::npos) line.erase(at);   // a label's address
        // After " | " the text ends in a blank, which keeps the first op of a further alternative
        // from getting a "; " in front of it.
        if (!out.empty() && out.back() != ' ') out += "; ";
        out += line;
    }
    return out;
}

// ADU_pat_debug is a global, so it is cleared before and after the test: a value left behind would
// turn escapes such as \O= in a later test into directives. The session is built anew for each
// test, with a single-byte character set.
class PatComp : public testing::Test {
  protected:
    void SetUp() override { ADU_pat_debug = 0; }
    void TearDown() override { ADU_pat_debug = 0; }
    adutest::CharsetSession session{adutest::Charset::single};
};

struct Golden {
    const char* pattern;
    u_i4 flags;
    const char* escape;
    const char* code;
    u_i4 result;   // LITERAL, PURE_LITERAL, MATCH, ENDLIT
};

// Compiles each pattern and compares the ops as text, then the derived flags, then the flags
// passed in. When a fold changes on purpose, both the code and the result column have to follow,
// as LITERAL, MATCH and ENDLIT depend on the shape that the folds leave.
TEST_F(PatComp, GoldenDisassemblies) {
    // Folds worth knowing: the _ of a wildcard run are counted and put before its %, so "_%_a" is
    // two characters and then an end literal. A literal after % becomes ENDLIT at the pattern's
    // end and FNDLIT when another % follows directly; in "%a_%b" a _ follows, so the plain pair
    // ANY_0_W and LIT stays. An escape in a literal clears PURE_LITERAL but leaves LITERAL, and
    // the ENDLIT flag is set when the end literal is the whole pattern, not for "a%%b".
    const Golden cases[] = {
        {"", kLike, nullptr, "PAT_FINAL", AD_PAT_LITERAL | AD_PAT_PURE_LITERAL},
        {"abc", kLike, nullptr, "PAT_LIT 3 'abc'; PAT_FINAL", AD_PAT_LITERAL | AD_PAT_PURE_LITERAL},
        {"%", kLike, nullptr, "PAT_MATCH", AD_PAT_MATCH},
        {"abc%", kLike, nullptr, "PAT_LIT 3 'abc'; PAT_MATCH", 0},
        {"%abc", kLike, nullptr, "PAT_ENDLIT 3 'abc'; PAT_FINAL", AD_PAT_ENDLIT},
        {"%abc%", kLike, nullptr, "PAT_FNDLIT 3 'abc'; PAT_MATCH", 0},
        {"_%abc%", kLike, nullptr, "PAT_ANY_1; PAT_FNDLIT 3 'abc'; PAT_MATCH", 0},
        {"a__b", kLike, nullptr, "PAT_LIT 1 'a'; PAT_ANY_N 2; PAT_LIT 1 'b'; PAT_FINAL", 0},
        {"%_", kLike, nullptr, "PAT_ANY_1; PAT_MATCH", 0},
        {"a%%b", kLike, nullptr, "PAT_LIT 1 'a'; PAT_ENDLIT 1 'b'; PAT_FINAL", 0},
        {"___", kLike, nullptr, "PAT_ANY_N 3; PAT_FINAL", 0},
        {"x%__", kLike, nullptr, "PAT_LIT 1 'x'; PAT_ANY_N 2; PAT_MATCH", 0},
        {"%__%x", kLike, nullptr, "PAT_ANY_N 2; PAT_ENDLIT 1 'x'; PAT_FINAL", 0},
        {"_%_a", kLike, nullptr, "PAT_ANY_N 2; PAT_ENDLIT 1 'a'; PAT_FINAL", 0},
        {"%a_%b", kLike, nullptr, "PAT_ANY_0_W; PAT_LIT 1 'a'; PAT_ANY_1; PAT_ENDLIT 1 'b'; PAT_FINAL", 0},
        // Escapes: the escaped character joins the literal run.
        {"a\\%c", kLike, "\\", "PAT_LIT 3 'a%c'; PAT_FINAL", AD_PAT_LITERAL},
        {"a!_!!", kLike, "!", "PAT_LIT 3 'a_!'; PAT_FINAL", AD_PAT_LITERAL},
        {"a\\|b", kLike, "\\", "PAT_LIT 1 'a'; PAT_FINAL | PAT_LIT 1 'b'; PAT_FINAL", 0},
        {"a\\|%b", kLike, "\\", "PAT_LIT 1 'a'; PAT_FINAL | PAT_ENDLIT 1 'b'; PAT_FINAL", 0},
        // Without an escape clause the backslash is a literal.
        {"a\\%", kLike, nullptr, "PAT_LIT 2 'a\\x5C'; PAT_MATCH", 0},
        {"a\\", kLike, nullptr, "PAT_LIT 2 'a\\x5C'; PAT_FINAL", AD_PAT_LITERAL | AD_PAT_PURE_LITERAL},
        // The other kinds: no wildcards, implied % at either end.
        {"ab%", kBegin, nullptr, "PAT_LIT 3 'ab%'; PAT_MATCH", 0},
        {"a_", kEnd, nullptr, "PAT_ENDLIT 2 'a_'; PAT_FINAL", AD_PAT_ENDLIT},
        {"x", kContain, nullptr, "PAT_FNDLIT 1 'x'; PAT_MATCH", 0},
        {"a\\|b", kBegin, "\\", "PAT_LIT 1 'a'; PAT_MATCH | PAT_LIT 1 'b'; PAT_MATCH", 0},
        {"a\\|b", kContain, "\\", "PAT_FNDLIT 1 'a'; PAT_MATCH | PAT_FNDLIT 1 'b'; PAT_MATCH", 0},
        {"a\\|b", kEnd, "\\", "PAT_ENDLIT 1 'a'; PAT_FINAL | PAT_ENDLIT 1 'b'; PAT_FINAL", 0},
        // Blanks and case.
        {"a b", kLike | AD_PAT_BIGNORE, nullptr, "PAT_LIT 2 'ab'; PAT_FINAL", AD_PAT_LITERAL | AD_PAT_PURE_LITERAL},
        {" a %b ", kLike | AD_PAT_BIGNORE, nullptr, "PAT_LIT 1 'a'; PAT_ENDLIT 1 'b'; PAT_FINAL", 0},
        {"ABC%", kLike | AD_PAT_WO_CASE, nullptr, "PAT_LIT 3 'abc'; PAT_MATCH", 0},
    };
    for (const Golden& g : cases) {
        SCOPED_TRACE(g.pattern);
        Compiled c;
        compile(&session.scb, g.pattern, g.flags, g.escape, &c);
        ASSERT_EQ(c.status, E_DB_OK) << std::hex << c.error;
        EXPECT_EQ(ops(c.list), g.code);
        EXPECT_EQ(c.flags() & kResultFlags, g.result) << std::hex << c.flags();
        // Flags outside the derived set must come through unchanged. compile() adds
        // AD_PAT_HAS_ESCAPE to its own copy, so it is added to the expectation here.
        EXPECT_EQ(c.flags() & ~kResultFlags, g.flags | (g.escape ? AD_PAT_HAS_ESCAPE : 0));
        EXPECT_TRUE(c.runnable());
        // The compiler's list passes the checker a stored list must pass.
        EXPECT_EQ(adu_pat_check(nullptr, c.list.data(), static_cast<i8>(c.list.size()) * 2), E_DB_OK);
    }
}

// The comment op holds the alternative as it was written, before escapes are resolved. The first
// source keeps its separator, so "ab\|" counts 4 bytes although its literal has 2; the dump shows
// the backslash as \x5C.
TEST_F(PatComp, EachAlternativeCarriesItsSource) {
    Compiled c;
    compile(&session.scb, "ab\\|%c", kLike, "\\", &c);
    ASSERT_EQ(c.status, E_DB_OK);
    EXPECT_EQ(ops(c.list, true),
              "PAT_LIT 2 'ab'; PAT_FINAL; PAT_COMMENT 4 'ab\\x5C|' | "
              "PAT_ENDLIT 1 'c'; PAT_FINAL; PAT_COMMENT 2 '%c'");
}

// Folding has to step by characters, not bytes: 0xB0 takes the following 0x41 with it, so X and Y
// are lowered while the 'A' between them stays. Lowering that byte would turn the character into a
// different one.
TEST_F(PatComp, DoubleByteSecondByteIsNotLowered) {
    adutest::CharsetSession dbl(adutest::Charset::dbl);
    // 0xB0 0x41: a double-byte character whose second byte is 'A'.
    Compiled c;
    compile(&dbl.scb, std::string("X\xB0\x41Y"), kLike | AD_PAT_WO_CASE, nullptr, &c);
    ASSERT_EQ(c.status, E_DB_OK);
    EXPECT_EQ(ops(c.list), "PAT_LIT 4 'x\\xB0Ay'; PAT_FINAL");
    // With blanks ignored the double-byte blank is dropped as well.
    Compiled d;
    compile(&dbl.scb, std::string("a\xA1\xA1 b"), kLike | AD_PAT_BIGNORE, nullptr, &d);
    ASSERT_EQ(d.status, E_DB_OK);
    const bool dbl_blank = (CM_AttrTab[0xA1] & CM_A_SPACE) != 0;
    EXPECT_EQ(ops(d.list), dbl_blank ? "PAT_LIT 2 'ab'; PAT_FINAL" : "PAT_LIT 3 'a\\xA1\\xA1b'; PAT_FINAL");
}

// The same escape can be good in one kind and bad in another. \% is valid in LIKE, but BEGINNING,
// ENDING and CONTAINING have no wildcards to escape and give their own error code. Besides the
// code, the match block must be marked so that a half-built list is not executed.
TEST_F(PatComp, ErrorsLeaveTheListUnrunnable) {
    const struct { const char* pattern; u_i4 flags; const char* escape; i4 status; } cases[] = {
        {"ab\\", kLike, "\\", E_AD1017_ESC_AT_ENDSTR},
        {"a\\b", kLike, "\\", E_AD1018_BAD_ESC_SEQ},
        {"a\\%", kBegin, "\\", E_AD101C_PAT_BAD_ESCAPE_PART},
        {"a\\_", kEnd, "\\", E_AD101C_PAT_BAD_ESCAPE_PART},
        {"a\\x", kContain, "\\", E_AD101C_PAT_BAD_ESCAPE_PART},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.pattern);
        Compiled c;
        compile(&session.scb, e.pattern, e.flags, e.escape, &c);
        EXPECT_NE(c.status, E_DB_OK);
        EXPECT_EQ(c.error, e.status) << std::hex << c.error;
        EXPECT_FALSE(c.runnable());
    }
}

TEST_F(PatComp, BufferFullFailsButAMissingCommentDoesNot) {
    const std::string pattern = "abcdefghij%klmnop_q";
    Compiled full;
    compile(&session.scb, pattern, kLike, nullptr, &full, 1000);
    ASSERT_EQ(full.status, E_DB_OK);
    // The length of the list with its comment. The search below stays under this number, because
    // with this much room the comment would fit and a success would prove nothing.
    const u_i2 words = full.list[ADU_PAT_W_LENGTH];
    Compiled tiny;
    compile(&session.scb, pattern, kLike, nullptr, &tiny, 12);
    EXPECT_EQ(tiny.error, E_AD1027_PAT_BUFFER_FULL);
    EXPECT_FALSE(tiny.runnable());
    // Room for the code but not the 19-byte comment: the comment goes.
    bool seen_without_comment = false;
    // Grows the buffer a word at a time until the code alone fits. The first success is then a
    // list shorter than the full one: its ops must be the same, and asking for comments must show
    // nothing more.
    for (u_i2 cap = 12; cap < words && !seen_without_comment; ++cap) {
        Compiled c;
        compile(&session.scb, pattern, kLike, nullptr, &c, cap);
        if (c.status != E_DB_OK) continue;
        EXPECT_EQ(ops(c.list), ops(full.list));
        EXPECT_EQ(ops(c.list, true), ops(c.list));
        EXPECT_TRUE(c.runnable());
        seen_without_comment = true;
    }
    EXPECT_TRUE(seen_without_comment);
}

// A plain LIKE matcher: the reference the compiled lists are run against.
bool like_ref(const char* p, const char* pe, const char* s, const char* se, char esc) {
    // Both ranges are half open, and `esc` 0 means that there is no escape character. An escape
    // must have a character after it, which the callers ensure by calling this after a successful
    // compilation, where a trailing escape has already been refused.
    while (p < pe) {
        if (esc && *p == esc) {
            ++p;
            if (s == se || *s != *p) return false;
            ++p, ++s;
        } else if (*p == '%') {
            ++p;
            // Tries the rest of the pattern at each remaining position of the value, its end
            // included, since % may take nothing or the whole rest. For "%b" on "ab" the try at
            // 'a' fails and the one at 'b' succeeds. The end test comes after the recursion so
            // that the empty rest is tried as well.
            for (const char* t = s;; ++t) {
                if (like_ref(p, pe, t, se, esc)) return true;
                if (t == se) return false;
            }
        } else if (*p == '_') {
            if (s == se) return false;
            ++p, ++s;
        } else {
            if (s == se || *s != *p) return false;
            ++p, ++s;
        }
    }
    // The pattern is used up, so the value has to be as well: "a" does not match "ab".
    return s == se;
}

// Runs the list in `c` over a varchar value and returns the executor's result, 0 for a match. It
// replaces c.pmb, so afterwards the block describes this run: ChoicesThatMeetAgainRunOnce reads
// the step count and the flags from it. A test that cares about runnable() has to ask before
// calling this.
i4 run(ADF_SESSION_BLOCK* scb, Compiled& c, const std::string& value) {
    std::vector<u_i1> v = varchar(value);
    DB_VALUE_DESC d{v.data(), static_cast<i4>(v.size()), DB_VCH_TYPE, 0, -1};
    // Each evaluation starts from a fresh match block on the same list.
    adu_patcomp_free(&c.pmb);
    adu_pat_mb_init(&c.pmb, c.list.data());
    EXPECT_EQ(adu_patcomp_set_pats(&c.pmb), E_DB_OK);
    ADU_PAT_DATA_ACCESS pda;
    // Starts as a mismatch, so an executor that returned without an answer would not pass for a
    // match.
    i4 result = 1;
    DB_STATUS st = adu_patda_init(scb, &d, &c.pmb, &pda);
    if (st == E_DB_OK) st = adu_pat_execute(&c.pmb, &pda, &result);
    // Reached on every path, also when the setup or the run failed, so the data access is ended
    // before the failure is reported.
    adu_patda_term(&pda);
    EXPECT_EQ(st, E_DB_OK) << std::hex << scb->scb_error.err_id;
    return result;
}

// Random patterns over a small alphabet, so that the folds meet each
// other, run over random values: every answer agrees with the reference.
TEST_F(PatComp, CompiledLikeAgreesWithAPlainMatcher) {
    std::mt19937 rng(4242);   // fixed seed: a failure repeats
    // '!' is the escape character when the compilation has an escape clause and an ordinary
    // character otherwise, so the same text exercises both readings. The moduli 5 and 3 used below
    // leave out the arrays' terminating zero.
    const char pat_chars[] = "ab%_!";
    const char val_chars[] = "ab!";
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pat, val;
        // Lengths run from 0 to 7 and from 0 to 6, so empty patterns and values occur too. The
        // cases depend on the order of the draws: one more call to rng changes every case after
        // it.
        const int plen = static_cast<int>(rng() % 8), vlen = static_cast<int>(rng() % 7);
        for (int k = 0; k < plen; ++k) pat += pat_chars[rng() % 5];
        for (int k = 0; k < vlen; ++k) val += val_chars[rng() % 3];
        const bool with_escape = (rng() & 1) != 0;
        Compiled c;
        compile(&session.scb, pat, kLike, with_escape ? "!" : nullptr, &c);
        if (c.status != E_DB_OK) {
            // Only a bad escape may fail: a trailing '!' or one before a letter.
            ASSERT_TRUE(with_escape) << pat;
            ASSERT_TRUE(c.error == E_AD1017_ESC_AT_ENDSTR || c.error == E_AD1018_BAD_ESC_SEQ) << pat;
            continue;
        }
        SCOPED_TRACE("pattern '" + pat + "' value '" + val + "'" + (with_escape ? " escape '!'" : ""));
        const bool expect = like_ref(pat.data(), pat.data() + pat.size(), val.data(), val.data() + val.size(),
                                     with_escape ? '!' : 0);
        ASSERT_EQ(run(&session.scb, c, val) == 0, expect) << ops(c.list);
        ++compared;
    }
    // Patterns with a bad escape are skipped, so this floor keeps the test from passing with
    // hardly anything compared.
    EXPECT_GT(compared, 2000);
}

// The pattern is lowered when it is compiled, but run() passes the value as it is, so the executor
// has to fold it by the flag stored in the list. In "xxAbCd" the literal is found at offset 2 and
// 'd' is left for the _; "xxAbD" holds no "abc".
TEST_F(PatComp, CaseFoldedPatternMatchesAFoldedValue) {
    Compiled c;
    compile(&session.scb, "%ABC_", kLike | AD_PAT_WO_CASE, nullptr, &c);
    ASSERT_EQ(c.status, E_DB_OK);
    EXPECT_EQ(run(&session.scb, c, "xxAbCd"), 0);
    EXPECT_NE(run(&session.scb, c, "xxAbD"), 0);
}

// ---------------------------------------------------------------------------
// Debug directives: only while the tunable is set; file names plain only.

class PatDebugDirective : public PatComp {
  protected:
    // Replaces the base SetUp, which would clear the tunable. Directives take plain file names, so
    // the test moves into a directory of its own. The working directory belongs to the whole
    // process, hence the old one is recorded before the change.
    void SetUp() override {
        ADU_pat_debug = 1;
        // An array and not a pointer to a literal, because mkdtemp writes the generated name over
        // the X's.
        char tmpl[] = "/tmp/qz-patdir-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ADU_pat_debug = 0;
        // Goes back before deleting, so that the process, and the tests after this one, do not
        // stay in a directory that is gone.
        EXPECT_EQ(chdir(old_), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // lstat looks at the name itself, so a link counts as existing even when its target does not.
    static bool exists(const std::string& p) {
        struct stat st{};
        return lstat(p.c_str(), &st) == 0;
    }
    std::string dir_;
    char old_[4096]{};
};

// A name with a directory part is not a compile error: the pattern compiles as usual, the
// directive is dropped and a note goes to the trace. The three names cover a parent directory, an
// absolute path and a subdirectory. The capture is set up before compiling so that the note lands
// in it.
TEST_F(PatDebugDirective, OutputNameWithADirectoryWritesNothing) {
    const std::string outside = dir_ + "/x";
    for (const std::string& name : {std::string("../x"), outside, std::string("sub/x")}) {
        SCOPED_TRACE(name);
        pattest::TraceCapture trace;
        Compiled c;
        compile(&session.scb, "ab\\O=" + name, kLike, "\\", &c);
        ASSERT_EQ(c.status, E_DB_OK);
        const std::string text = trace.text();
        EXPECT_NE(text.find("ignored"), std::string::npos) << text;
        EXPECT_FALSE(exists(name));
    }
    EXPECT_FALSE(exists(outside));
}

TEST_F(PatDebugDirective, OutputWritesAPlainFileAndThroughTheUsersOwnLink) {
    Compiled c;
    compile(&session.scb, "ab%\\O=x", kLike, "\\", &c);
    ASSERT_EQ(c.status, E_DB_OK);
    // The directive takes part in the compilation but leaves no op behind.
    EXPECT_EQ(ops(c.list), "PAT_LIT 2 'ab'; PAT_MATCH");
    std::ifstream in("x");
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), pattest::dump(c.list.data()));
    // A written dump leaves the list unrunnable (the debug run's rule).
    EXPECT_FALSE(c.runnable());

    // A link of the user's own: the dump goes where it leads.
    std::ofstream("target") << "old";
    ASSERT_EQ(symlink("target", "y"), 0);
    Compiled d;
    compile(&session.scb, "q\\O=y", kLike, "\\", &d);
    ASSERT_EQ(d.status, E_DB_OK);
    struct stat st{};
    ASSERT_EQ(lstat("y", &st), 0);
    // Checks that the link is still a link, so the dump was written through it and did not replace
    // it by a new file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream t("target");
    std::stringstream written;
    written << t.rdbuf();
    EXPECT_EQ(written.str().rfind("*PATTERN-LIST 1 ", 0), 0u) << written.str();
    // The source comment keeps the directive's text: q, the backslash, O, = and y make 5 bytes.
    EXPECT_NE(written.str().find("PAT_COMMENT 5 'q\\x5CO=y'\n"), std::string::npos) << written.str();
}

// The dump is written by the rule for files written on a user's behalf,
// against the table of what another user planted and of the safe cases
// (plain names in the working directory), as root and as another user.
TEST_F(PatDebugDirective, OutputRefusesWhatAnotherUserPlanted) {
    testsupport::PlantedWriter w;
    w.plain_names_only = true;
    // Reports whether the file was written. The directive takes plain names, so the callback moves
    // to the directory of `path` and passes the last part; the path therefore needs a slash in it.
    // A refusal shows in the trace and not in the compile status, which is why both are looked at.
    // TearDown restores the working directory.
    w.write = [this](const std::string& path) {
        const size_t slash = path.rfind('/');
        if (chdir(path.substr(0, slash).c_str()) != 0) return false;
        pattest::TraceCapture trace;
        Compiled c;
        compile(&session.scb, "q\\O=" + path.substr(slash + 1), kLike, "\\", &c);
        return c.status == E_DB_OK && trace.text().find("Can't open debugging file") == std::string::npos;
    };
    testsupport::expect_planted_files_refused(w);
}

TEST_F(PatDebugDirective, InputReplacesTheListAndTraceOpsAreWritten) {
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the compiler opens it.
    std::ofstream("in.txt") << "*PATTERN-LIST 1 0 20\n*PATTERN 10\nPAT_LIT 1 'z'\nPAT_FINAL\n*END-PATTERN\n"
                               "*END-PATTERN-LIST\n";
    Compiled c;
    compile(&session.scb, "ab\\I=in.txt", kLike, "\\", &c);
    ASSERT_EQ(c.status, E_DB_OK);
    // The list read from the file has taken the place of the one for "ab", and unlike after a dump
    // it may be run.
    EXPECT_EQ(ops(c.list), "PAT_LIT 1 'z'; PAT_FINAL");
    EXPECT_TRUE(c.runnable());
    EXPECT_EQ(run(&session.scb, c, "z"), 0);

    Compiled t;
    // The directive takes the "1" and the pattern goes on with 'b'. The trace op stands between
    // the two letters, so they are not folded into one literal.
    compile(&session.scb, "a\\T=1b", kLike, "\\", &t);
    ASSERT_EQ(t.status, E_DB_OK);
    EXPECT_EQ(ops(t.list), "PAT_LIT 1 'a'; PAT_TRACE; PAT_LIT 1 'b'; PAT_FINAL");

    // With the tunable at 0 the same text is an ordinary escape error.
    ADU_pat_debug = 0;
    Compiled off;
    compile(&session.scb, "ab\\O=x", kLike, "\\", &off);
    EXPECT_EQ(off.error, E_AD1018_BAD_ESC_SEQ);
    EXPECT_FALSE(exists("x"));
}

constexpr u_i4 kSimilar = AD_PAT_KIND_SIMILAR << AD_PAT_KIND_SHIFT;

// Sets, classes, groups and quantifiers. Bitset bytes show their bits from
// the lowest code up; label operands are relative.
TEST_F(PatComp, SimilarGoldenDisassemblies) {
    // Bitmaps give a first code, a byte count and the bits: "[a-c]" starts at 96, so bits 1 to 3
    // stand for 97 to 99. In member lists '-' introduces a range as marker, low, high, so a plain
    // '-' is written as the range "---". Counts are a minimum and how many more are allowed, so
    // {2,3} gives "2 1". For "(ab){2}" the 4 after the counts is the body's size: op, length and
    // two letters. A second quantifier is a literal, as in "a?*".
    const struct { const char* pattern; const char* code; } cases[] = {
        {"a*", "PAT_SET_0_W 1 'a'; PAT_FINAL"},
        {"_{2,3}", "PAT_ANY_N_M 2 1; PAT_FINAL"},
        {"[az]+", "PAT_SET_1_W 2 'az'; PAT_FINAL"},
        {"[a-c]+", "PAT_BSET_1_W 96 1 '01110000'; PAT_FINAL"},
        {"[az][az]", "PAT_SET_N 2 2 'az'; PAT_FINAL"},
        {"[a-c][a-c]", "PAT_BSET_1 96 1 '01110000'; PAT_BSET_1 96 1 '01110000'; PAT_FINAL"},
        {"[a]", "PAT_LIT 1 'a'; PAT_FINAL"},
        {"[^a]", "PAT_NBSET_1 96 1 '01000000'; PAT_FINAL"},
        {"[^]", "PAT_ANY_1; PAT_FINAL"},
        {"[]", "PAT_BSET_1 0 0 ''; PAT_FINAL"},
        {"[a-z^m]", "PAT_BSET_1 96 4 '01111111 11111011 11111111 11100000'; PAT_FINAL"},
        {"[[:digit:]]", "PAT_BSET_1 48 2 '11111111 11000000'; PAT_FINAL"},
        {"[[:DIGIT:]]", "PAT_BSET_1 48 2 '11111111 11000000'; PAT_FINAL"},
        {"[-a]", "PAT_SET_1 4 '---a'; PAT_FINAL"},
        {"[a-cx-z]", "PAT_SET_1 6 '-ac-xz'; PAT_FINAL"},
        {"[ab]", "PAT_BSET_1 96 1 '01100000'; PAT_FINAL"},
        {"[ba-c]", "PAT_BSET_1 96 1 '01110000'; PAT_FINAL"},
        {"[aczb^b]", "PAT_BSET_1 96 4 '01010000 00000000 00000000 00100000'; PAT_FINAL"},
        {"[az^b]", "PAT_BSET_1 96 4 '01000000 00000000 00000000 00100000'; PAT_FINAL"},
        {"ab{2}", "PAT_LIT 1 'a'; PAT_SET_N 2 1 'b'; PAT_FINAL"},
        {"ab{1}", "PAT_LIT 2 'ab'; PAT_FINAL"},
        {"a?*", "PAT_SET_N_M 0 1 1 'a'; PAT_LIT 1 '*'; PAT_FINAL"},
        {"-+", "PAT_SET_1_W 3 '---'; PAT_FINAL"},
        {"__*", "PAT_ANY_1; PAT_MATCH"},
        {"_%{2}", "PAT_ANY_1; PAT_MATCH"},
        {"%_{2}", "PAT_ANY_N 2; PAT_MATCH"},
        {"(ab){2}", "PAT_FOR_N_M 2 0 4; PAT_LIT 2 'ab'; PAT_NEXT -10; PAT_FINAL"},
        {"(ab)*", "PAT_FOR_N_M 0 0 4; PAT_LIT 2 'ab'; PAT_NEXT_W -10; PAT_FINAL"},
        {"(a|b|c)",
         "PAT_FOR_N_M 1 0 45; PAT_CASE 2; PAT_LABEL 9; PAT_LIT 1 'a'; PAT_JUMP 24; PAT_LABEL 9; PAT_LIT 1 'b'; "
         "PAT_JUMP 9; PAT_LABEL 3; PAT_LIT 1 'c'; PAT_NEXT -51; PAT_FINAL"},
        {"x|y%", "PAT_LIT 1 'x'; PAT_FINAL | PAT_LIT 1 'y'; PAT_MATCH"},
        // Without an escape clause the backslash is a literal, and an item.
        {"a\\*", "PAT_LIT 1 'a'; PAT_SET_0_W 1 '\\x5C'; PAT_FINAL"},
    };
    for (const auto& g : cases) {
        SCOPED_TRACE(g.pattern);
        Compiled c;
        compile(&session.scb, g.pattern, kSimilar, nullptr, &c);
        ASSERT_EQ(c.status, E_DB_OK) << std::hex << c.error;
        EXPECT_EQ(ops(c.list), g.code);
        EXPECT_TRUE(c.runnable());
        EXPECT_EQ(adu_pat_check(nullptr, c.list.data(), static_cast<i8>(c.list.size()) * 2), E_DB_OK);
    }
}

TEST_F(PatComp, SimilarErrors) {
    // Eleven nested groups are the deepest that compile and twelve are a syntax error. Both sides
    // of the limit are tested, the good one after the loop, so a change of the limit shows up
    // here.
    const std::string twelve(12, '('), eleven(11, '(');
    // Inside a set, %, _ and [ must be escaped, and a range has to run upwards with both ends
    // given. When ':' is the escape character the delimiters of a class name cannot be read as
    // such, which has a code of its own. An empty alternative is an error wherever it stands:
    // first, last or in the middle.
    const struct { std::string pattern; const char* escape; i4 status; } cases[] = {
        {"[ab", nullptr, E_AD1015_BAD_PATTERN},
        {"[b-a]", nullptr, E_AD1015_BAD_PATTERN},
        {"[a-]", nullptr, E_AD1015_BAD_PATTERN},
        {"[a%]", nullptr, E_AD1016_PAT_SET_SPECIAL},
        {"[a_]", nullptr, E_AD1016_PAT_SET_SPECIAL},
        {"[a[]", nullptr, E_AD1016_PAT_SET_SPECIAL},
        {"[[:digit:]]", ":", E_AD101E_PAT_CLASS_ESCAPE},
        {"[[:digits:]]", nullptr, E_AD101F_PAT_SYNTAX},
        {"[[:digit]", nullptr, E_AD101F_PAT_SYNTAX},
        {"()", nullptr, E_AD101F_PAT_SYNTAX},
        {"(|a)", nullptr, E_AD101F_PAT_SYNTAX},
        {"(a|)", nullptr, E_AD101F_PAT_SYNTAX},
        {"(a||b)", nullptr, E_AD101F_PAT_SYNTAX},
        {"a)", nullptr, E_AD101F_PAT_SYNTAX},
        {"(a", nullptr, E_AD101F_PAT_SYNTAX},
        {twelve + "a" + std::string(12, ')'), nullptr, E_AD101F_PAT_SYNTAX},
        {"x{3,2}", nullptr, E_AD101F_PAT_SYNTAX},
        {"x{3", nullptr, E_AD101F_PAT_SYNTAX},
        {"a!b", "!", E_AD101D_PAT_BAD_ESCAPE_SIMILAR},
        {"[a!b]", "!", E_AD101D_PAT_BAD_ESCAPE_SIMILAR},
        {"a!", "!", E_AD1017_ESC_AT_ENDSTR},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.pattern);
        Compiled c;
        compile(&session.scb, e.pattern, kSimilar, e.escape, &c);
        EXPECT_NE(c.status, E_DB_OK);
        EXPECT_EQ(c.error, e.status) << std::hex << c.error;
        EXPECT_FALSE(c.runnable());
    }
    Compiled ok;
    compile(&session.scb, eleven + "a" + std::string(11, ')'), kSimilar, nullptr, &ok);
    EXPECT_EQ(ok.status, E_DB_OK);
    // In LIKE an escaped '[' opens a set closed by an escaped ']'.
    Compiled like;
    compile(&session.scb, "x![az!]%", kLike, "!", &like);
    ASSERT_EQ(like.status, E_DB_OK);
    EXPECT_EQ(ops(like.list), "PAT_LIT 1 'x'; PAT_SET_1 2 'az'; PAT_MATCH");
    Compiled open_set;
    compile(&session.scb, "x![ab", kLike, "!", &open_set);
    EXPECT_EQ(open_set.error, E_AD1015_BAD_PATTERN);
}

// A random SIMILAR TO pattern and the same pattern as an ECMAScript
// expression (the reference): letters, _ and %, sets, groups with
// alternatives, and a quantifier after some items. QZ_PAT_SHOW=1 prints
// each pattern.
struct Generated {
    // The two texts must describe the same set of values over the letters a, b and c; each step of
    // the generator extends both together.
    std::string similar, regex;
};

Generated gen_alt(std::mt19937& rng, int depth);

// Builds one item, perhaps with a quantifier. Groups come up while depth is below 2, as picks 7
// and 8, which limits the nesting to two groups and ends the recursion with gen_alt. Drawing from
// 7 instead of 9 at the deepest level leaves the other items at equal odds to one another.
Generated gen_item(std::mt19937& rng, int depth) {
    Generated g;
    const int pick = static_cast<int>(rng() % (depth < 2 ? 9 : 7));
    static const char* const sets[][2] = {{"[ab]", "[ab]"}, {"[a-b]", "[a-b]"}, {"[^a]", "[^a]"},
                                          {"[c]", "[c]"},   {"[b-c]", "[b-c]"}, {"[[:lower:]]", "[a-z]"}};
    switch (pick) {
        case 0: case 1: case 2: {
            const char ch = "abc"[rng() % 3];
            g = {std::string(1, ch), std::string(1, ch)};
            break;
        }
        case 3: g = {"_", "."}; break;
        case 4:
            // Inside groups % would make the reference's backtracking explode.
            g = depth == 0 ? Generated{"%", ".*"} : Generated{"_", "."};
            break;
        case 5: case 6: {
            const auto& s = sets[rng() % 6];
            g = {s[0], s[1]};
            break;
        }
        default: {
            const Generated inner = gen_alt(rng, depth + 1);
            g = {"(" + inner.similar + ")", "(?:" + inner.regex + ")"};
        }
    }
    static const char* const quants[] = {"*", "+", "?", "{2}", "{1,2}", "{0,}", "{2,}"};
    if (rng() % 3 == 0) {
        const char* q = quants[rng() % 7];
        g.similar += q;
        // The extra group makes the quantifier cover the whole item on the reference side, for
        // instance ".*", where a quantifier put straight after it would have another meaning.
        g.regex = "(?:" + g.regex + ")" + q;
    }
    return g;
}

// Joins one to three alternatives of one to three items; at depth 2 there is a single alternative.
// An alternative never comes out empty, which matters because the compiler refuses "(a|)" and the
// test expects every generated pattern to compile.
Generated gen_alt(std::mt19937& rng, int depth) {
    Generated out;
    const int alternatives = 1 + static_cast<int>(rng() % (depth < 2 ? 3 : 1));
    for (int a = 0; a < alternatives; ++a) {
        if (a > 0) out.similar += "|", out.regex += "|";
        const int items = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < items; ++i) {
            const Generated g = gen_item(rng, depth);
            out.similar += g.similar;
            out.regex += g.regex;
        }
    }
    return out;
}

TEST_F(PatComp, CompiledSimilarAgreesWithARegularExpression) {
    std::mt19937 rng(777);   // fixed seed: a failure repeats
    int compared = 0;
    for (int i = 0; i < 1500; ++i) {
        const Generated g = gen_alt(rng, 0);
        if (std::getenv("QZ_PAT_SHOW")) std::fprintf(stderr, "%s\n", g.similar.c_str());
        Compiled c;
        compile(&session.scb, g.similar, kSimilar, nullptr, &c);
        ASSERT_EQ(c.status, E_DB_OK) << g.similar << std::hex << " " << c.error;
        // regex_match has to cover the whole value, as SIMILAR TO does. The group keeps top-level
        // alternatives together as one expression.
        const std::regex re("(?:" + g.regex + ")");
        for (int k = 0; k < 4; ++k) {
            std::string val;
            const int vlen = static_cast<int>(rng() % 7);
            for (int v = 0; v < vlen; ++v) val += "abc"[rng() % 3];
            SCOPED_TRACE("pattern '" + g.similar + "' value '" + val + "'");
            ASSERT_EQ(run(&session.scb, c, val) == 0, std::regex_match(val, re)) << ops(c.list);
            ++compared;
        }
    }
    // 1500 patterns with 4 values each. Nothing is skipped here, so the number is exact.
    EXPECT_EQ(compared, 6000);
}

// Patterns whose choices meet again: a depth-first walk without memory
// tries every way of cutting the value among the wildcards (each way on
// few contexts, so the complexity limit never stops it), which takes
// minutes for the long values. Each state is run once now, so the states
// run stay within a small multiple of the list's length times the value's.
// The short values come first: a walk without memory runs thousands of
// times that many there, and fails at once.
constexpr u_i8 kStepsPerWordAndChar = 8;

TEST_F(PatComp, ChoicesThatMeetAgainRunOnce) {
    // The failing values hold no 'b' or 'c', so the last literal cannot be met and the executor
    // has to exhaust its choices before it can say no. `ab` puts the one match at the very end of
    // a long value.
    const std::string a24(24, 'a'), a40(40, 'a'), ab = std::string(60, 'a') + "b";
    const struct {
        const char* pattern;
        u_i4 kind;
        std::string value;
        bool match;
    } cases[] = {
        {"%a_%a_%a_%a_%a_%a_%a_%b", kLike, a24, false},
        {"(_*a){8}b", kSimilar, a24, false},
        {"%a_%a_%a_%a_%a_%a_%a_%b", kLike, a40, false},
        {"%a_%a_%a_%a_%a_%a_%a_%b", kLike, ab, true},
        {"%_a%_a%_a%_a%_a%_a%_c", kLike, a40, false},
        {"(_*a){8}b", kSimilar, a40, false},
        {"(_*a){8}b", kSimilar, ab, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.value + "' against '" + c.pattern + "'");
        Compiled cp;
        compile(&session.scb, c.pattern, c.kind, nullptr, &cp);
        ASSERT_EQ(cp.status, E_DB_OK) << std::hex << cp.error;
        EXPECT_EQ(run(&session.scb, cp, c.value) == 0, c.match) << ops(cp.list);
        // A run stopped by the complexity limit could pass for a mismatch, so the expected "no
        // match" counts only with this flag clear.
        EXPECT_EQ(cp.pmb.pmb_flags & PMB_TOO_COMPLEX, 0) << ops(cp.list);
        const u_i8 words = cp.list[ADU_PAT_W_LENGTH];
        // A state is a place in the list together with a place in the value, and a value of 24
        // characters has 25 places, its end included. For that value the bound is 8 x 25 = 200
        // steps for each word of the list.
        ASSERT_LE(cp.pmb.pmb_steps, kStepsPerWordAndChar * words * (c.value.size() + 1)) << ops(cp.list);
    }
}

TEST_F(PatComp, SummaryForAnOptimiser) {
    // The verdicts as these cases show them: 1 for a list that matches everything, 2 for a pure
    // literal, 3 for a literal whose text is written to `out`, 0 when there is nothing to tell.
    // "a%c" needs 3 bytes as char and 5 as varchar with its count, so lengths 2 and 4 are too
    // small and give 0.
    const struct { const char* pattern; const char* escape; i4 out_type; i4 out_len; i4 verdict; const char* text; } cases[] = {
        {"abc", nullptr, DB_VCH_TYPE, 10, 2, ""},           // pure literal
        {"%", nullptr, DB_VCH_TYPE, 10, 1, ""},
        {"a!%c", "!", DB_VCH_TYPE, 10, 3, "a%c"},            // a literal, not pure: its text
        {"a!%c", "!", DB_CHA_TYPE, 8, 3, "a%c"},
        {"a!%c", "!", DB_VCH_TYPE, 4, 0, ""},                // does not fit
        {"a!%c", "!", DB_CHA_TYPE, 2, 0, ""},
        {"a!%c", "!", DB_INT_TYPE, 8, 0, ""},
        {"a%c", nullptr, DB_VCH_TYPE, 10, 0, ""},           // not a literal
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.pattern) + " " + std::to_string(t.out_type));
        Compiled c;
        compile(&session.scb, t.pattern, kLike, t.escape, &c);
        ASSERT_EQ(c.status, E_DB_OK);
        // The length comes from the list's own length word, in words, hence times 2; list.size()
        // is the capacity and would take in unused space.
        DB_VALUE_DESC pv{c.list.data(), c.list[ADU_PAT_W_LENGTH] * 2, DB_PAT_TYPE, 0, -1};
        std::vector<u_i1> buf(static_cast<size_t>(t.out_len), 0);
        DB_VALUE_DESC out{buf.data(), t.out_len, static_cast<i2>(t.out_type), 0, -1};
        EXPECT_EQ(adu_patcomp_summary(&pv, &out), t.verdict);
        if (t.verdict == 3 && t.out_type == DB_VCH_TYPE) {
            // Takes the size from the first byte of the count, which is enough for 3 characters
            // where the low byte is stored first.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 2, buf[0]), t.text);
        }
        if (t.verdict == 3 && t.out_type == DB_CHA_TYPE) {
            // A char value has no count, so the size comes back in db_length: it goes in as 8 and
            // must come out as 3, or the strings would differ in length.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(out.db_length)), t.text);
        }
    }
    // A list marked FORCE_FAIL, and a value that is no pattern.
    Compiled c;
    compile(&session.scb, "abc", kLike, nullptr, &c);
    // The flag is set by hand on a list that would otherwise give 2, which shows that it takes
    // precedence. No output value is passed, as neither of the remaining verdicts delivers a text.
    adu_pat_set_flags(c.list.data(), adu_pat_flags(c.list.data()) | AD_PAT_FORCE_FAIL);
    DB_VALUE_DESC pv{c.list.data(), c.list[ADU_PAT_W_LENGTH] * 2, DB_PAT_TYPE, 0, -1};
    EXPECT_EQ(adu_patcomp_summary(&pv, nullptr), 5);
    pv.db_datatype = DB_VCH_TYPE;
    EXPECT_EQ(adu_patcomp_summary(&pv, nullptr), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// UCS-2 patterns in unit mode.


std::vector<u_i1> nvarchar(const std::u16string& s) {
    // The count is in 16-bit units while the descriptor's length is in bytes: u"ab" has a count of
    // 2 and takes 6 bytes. As with varchar(), the vector must outlive the descriptors that point
    // into it.
    std::vector<u_i1> d(2 + 2 * s.size());
    const u_i2 n = static_cast<u_i2>(s.size());
    std::memcpy(d.data(), &n, 2);
    std::memcpy(d.data() + 2, s.data(), 2 * s.size());
    return d;
}

// The counterpart of compile() for nvarchar patterns, with the same contract: the capacity goes
// into the first word, the session's error is cleared first, and an escape sets AD_PAT_HAS_ESCAPE.
// The capacity is fixed at 1000 words.
void compile_uni(ADF_SESSION_BLOCK* scb, const std::u16string& pattern, u_i4 flags, const char16_t* escape,
                 Compiled* out) {
    std::vector<u_i1> pv = nvarchar(pattern);
    std::vector<u_i1> ev = nvarchar(escape ? escape : u"");
    DB_VALUE_DESC p{pv.data(), static_cast<i4>(pv.size()), DB_NVCHR_TYPE, 0, -1};
    DB_VALUE_DESC e{ev.data(), static_cast<i4>(ev.size()), DB_NVCHR_TYPE, 0, -1};
    if (escape) flags |= AD_PAT_HAS_ESCAPE;
    out->list.assign(1000, 0);
    out->list[0] = 1000;
    out->pmb.pmb_pattern = out->list.data();
    scb->scb_error.err_id = 0;
    out->status = adu_patcomp_like_uni(scb, &p, escape ? &e : nullptr, flags, &out->pmb);
    out->error = scb->scb_error.err_id;
}

// Every PAT_LIT's text starts at an even offset of the list.
bool literals_aligned(const std::vector<u_i2>& list) {
    const u_i1* base = reinterpret_cast<const u_i1*>(list.data());
    // Skips the list header and the one word in front of the first op. The walk ends at the first
    // PAT_FINAL or PAT_MATCH, so it covers the first alternative.
    const u_i1* p = base + 2 * (ADU_PAT_HDR_WORDS + 1);
    const u_i1* end = base + 2 * list[ADU_PAT_W_LENGTH];
    while (p < end && *p != PAT_FINAL && *p != PAT_MATCH) {
        const u_i1* op = p;
        if (*op == PAT_LIT || *op == PAT_ENDLIT || *op == PAT_FNDLIT) {
            i4 len = 0;
            const i4 k = adu_pat_pkget(op + 1, &len);
            // The text starts after the op byte and the k bytes of its packed length. An odd
            // offset would put 16-bit units on odd addresses, since the list itself starts on a
            // u_i2 boundary.
            if (((op + 1 + k - base) & 1) != 0) return false;
        }
        adu_pat_decode(&p, nullptr, nullptr, nullptr, nullptr, nullptr);
        // A decoder that did not move on would keep this loop running for ever, so that counts as
        // a failure.
        if (p <= op) return false;
    }
    return true;
}

TEST_F(PatComp, UnitModeGoldenDisassemblies) {
    // Ranges as marker unit 0xFFFF, low, high; never merged into neighbours.
    const char* kAlpha = "PAT_SET_1 12 '\\xFF\\xFFA\\x00Z\\x00\\xFF\\xFFa\\x00z\\x00'; PAT_FINAL";
    const struct { std::u16string pattern; u_i4 flags; const char* code; u_i4 result; } cases[] = {
        {u"abc", kLike, "PAT_LIT 6 '0061 0062 0063 '; PAT_FINAL", AD_PAT_LITERAL | AD_PAT_PURE_LITERAL},
        {u"%abc", kLike, "PAT_ENDLIT 6 '0061 0062 0063 '; PAT_FINAL", 0},
        {u"a_%\u00e9", kLike, "PAT_LIT 2 '0061 '; PAT_ANY_1; PAT_ENDLIT 2 '00E9 '; PAT_FINAL", 0},
        {u"%", kLike, "PAT_MATCH", AD_PAT_MATCH},
        {u"ab*", kSimilar, "PAT_LIT 2 '0061 '; PAT_SET_0_W 2 'b\\x00'; PAT_FINAL", 0},
        {u"[a]", kSimilar, "PAT_LIT 2 '0061 '; PAT_FINAL", AD_PAT_LITERAL},
        {u"[[:alpha:]]", kSimilar, kAlpha, 0},
        {u"[A-Za-z]", kSimilar, kAlpha, 0},
        {u"[\u00e9-\u00ff]x", kSimilar, "PAT_SET_1 6 '\\xFF\\xFF\\xE9\\x00\\xFF\\x00'; PAT_LIT 2 '0078 '; PAT_FINAL", 0},
        {u"[^ab]", kSimilar, "PAT_NBSET_1 96 1 '01100000'; PAT_FINAL", 0},
        {u"[^\u00e9a]", kSimilar, "PAT_NSET_1 5 0 'a\\x00\\xE9\\x00'; PAT_FINAL", 0},
        {u"(ab|c)+", kSimilar, "PAT_FOR_N_M 1 0 34; PAT_CASE 1; PAT_LABEL 12; PAT_LIT 4 '0061 0062 '; PAT_JUMP 10; PAT_LABEL 4; PAT_LIT 2 '0063 '; PAT_NEXT_W -40; PAT_FINAL", 0},
    };
    for (const auto& k : cases) {
        Compiled c;
        compile_uni(&session.scb, k.pattern, k.flags, nullptr, &c);
        ASSERT_EQ(c.status, E_DB_OK) << std::hex << c.error;
        EXPECT_TRUE(c.runnable());
        EXPECT_NE(c.flags() & AD_PAT_UCS_BASIC, 0u);
        EXPECT_EQ(ops(c.list), k.code);
        EXPECT_EQ(c.flags() & kResultFlags, k.result) << ops(c.list);
        EXPECT_TRUE(literals_aligned(c.list)) << ops(c.list);
    }
}

// Unit-mode lists run by the model executor over nvarchar values agree with
// the plain LIKE matcher. The model executor steps through bytes, so only
// what it can run is generated: literals, escapes and '%' (a literal's
// first byte is never 0 here, so it cannot match half a unit); '_' and
// sets count units and wait for the UCS-2 executor.
TEST_F(PatComp, UnitModeListsRunLikeThePlainMatcher) {
    std::mt19937 rng(4343);   // fixed seed: a failure repeats
    // '%' stands twice to come up more often, in the place that '_' has in the byte test.
    const char pat_chars[] = "ab%%!";
    const char val_chars[] = "ab!";
    int compared = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string pat, val;
        const int plen = static_cast<int>(rng() % 8), vlen = static_cast<int>(rng() % 7);
        for (int k = 0; k < plen; ++k) pat += pat_chars[rng() % 5];
        for (int k = 0; k < vlen; ++k) val += val_chars[rng() % 3];
        const bool with_escape = (rng() & 1) != 0;
        Compiled c;
        compile_uni(&session.scb, std::u16string(pat.begin(), pat.end()), kLike, with_escape ? u"!" : nullptr, &c);
        if (c.status != E_DB_OK) {
            ASSERT_TRUE(with_escape) << pat;
            ASSERT_TRUE(c.error == E_AD1017_ESC_AT_ENDSTR || c.error == E_AD1018_BAD_ESC_SEQ) << pat;
            continue;
        }
        ASSERT_TRUE(literals_aligned(c.list)) << pat;
        SCOPED_TRACE("pattern '" + pat + "' value '" + val + "'" + (with_escape ? " escape '!'" : ""));
        // The reference works on the byte strings. That is valid because each character here is
        // ASCII and becomes exactly one unit, so both sides see the same sequence.
        const bool expect = like_ref(pat.data(), pat.data() + pat.size(), val.data(), val.data() + val.size(),
                                     with_escape ? '!' : 0);
        std::vector<u_i1> v = nvarchar(std::u16string(val.begin(), val.end()));
        DB_VALUE_DESC d{v.data(), static_cast<i4>(v.size()), DB_NVCHR_TYPE, 0, -1};
        // The steps of run() are repeated here because that function builds a varchar value, while
        // this list needs an nvarchar one.
        adu_patcomp_free(&c.pmb);
        adu_pat_mb_init(&c.pmb, c.list.data());
        ASSERT_EQ(adu_patcomp_set_pats(&c.pmb), E_DB_OK);
        ADU_PAT_DATA_ACCESS pda;
        i4 result = 1;
        DB_STATUS st = adu_patda_init(&session.scb, &d, &c.pmb, &pda);
        if (st == E_DB_OK) st = adu_pat_execute(&c.pmb, &pda, &result);
        adu_patda_term(&pda);
        ASSERT_EQ(st, E_DB_OK) << std::hex << session.scb.scb_error.err_id;
        ASSERT_EQ(result == 0, expect) << ops(c.list);
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

TEST_F(PatComp, UnitModeErrors) {
    const struct { std::u16string pattern; u_i4 flags; const char16_t* escape; i4 status; } cases[] = {
        {u"ab!", kLike, u"!", E_AD1017_ESC_AT_ENDSTR},
        {u"a!b", kLike, u"!", E_AD1018_BAD_ESC_SEQ},
        {u"a!b", kSimilar, u"!", E_AD101D_PAT_BAD_ESCAPE_SIMILAR},
        {u"a!b", kBegin, u"!", E_AD101C_PAT_BAD_ESCAPE_PART},
        {u"[b-a]", kSimilar, nullptr, E_AD1015_BAD_PATTERN},
        {u"[\u0101-\u0100]", kSimilar, nullptr, E_AD1015_BAD_PATTERN},
        {u"[a%]", kSimilar, nullptr, E_AD1016_PAT_SET_SPECIAL},
        {u"(ab", kSimilar, nullptr, E_AD101F_PAT_SYNTAX},
        {u"[[:nosuch:]]", kSimilar, nullptr, E_AD101F_PAT_SYNTAX},
        // Collation elements without a Unicode table in the session.
        {u"abc", kLike | AD_PAT_UNICODE_CE, nullptr, E_AD5082_NO_UCOLL_TABLE},
    };
    for (const auto& k : cases) {
        Compiled c;
        compile_uni(&session.scb, k.pattern, k.flags, k.escape, &c);
        EXPECT_NE(c.status, E_DB_OK);
        EXPECT_EQ(c.error, k.status) << std::hex << k.status;
        EXPECT_FALSE(c.runnable());
    }
}

TEST_F(PatComp, CollationElementGoldenDisassemblies) {
    ADU_UCOLL_TABLE* t = ucoltest::table();
    ASSERT_NE(t, nullptr);
    ucoltest::Session ses(t);
    // Elements: a, b, c are 1FA2, 1FBC, 1FD6 with secondary 0x20 and tertiary 2
    // (upper case 8). A-Z and a-z overlap in element order (a < A < z < Z),
    // so they merge into the one range a..Z.
    const char* kAbc = "PAT_LIT 18 '1FA2 0020 0002 1FBC 0020 0002 1FD6 0020 0002 '; PAT_FINAL";
    const char* kAlphaCE =
        R"(PAT_SET_1 18 '\xFF\xFF\xFF\xFF\xFF\xFF\xA2\x1F \x00\x02\x00\x86" \x00\x08\x00'; PAT_FINAL)";
    // An element is three units, 6 bytes, so "abc" takes 18 bytes, and so does a single range,
    // whose marker is three units of 0xFFFF. Without case "ABC" gives the very list of "abc",
    // tertiary weight 2 included. "%abc" stays ANY_0_W and a literal here instead of folding into
    // an end literal, which the flag check in the loop confirms.
    const struct { std::u16string pattern; u_i4 flags; std::string code; } cases[] = {
        {u"abc", kLike, kAbc},
        {u"%abc", kLike, "PAT_ANY_0_W; " + std::string(kAbc)},
        {u"ABC", kLike | AD_PAT_WO_CASE, kAbc},
        {u"abc", kLike | AD_PAT_WO_CASE, kAbc},
        {u"ab*", kSimilar, R"(PAT_LIT 6 '1FA2 0020 0002 '; PAT_SET_0_W 6 '\xBC\x1F \x00\x02\x00'; PAT_FINAL)"},
        {u"[a]", kSimilar, "PAT_LIT 6 '1FA2 0020 0002 '; PAT_FINAL"},
        {u"[[:alpha:]]", kSimilar, kAlphaCE},
        {u"[A-Za-z]", kSimilar, kAlphaCE},
        {u"a[^bc]", kSimilar, R"(PAT_LIT 6 '1FA2 0020 0002 '; PAT_NSET_1 13 0 '\xBC\x1F \x00\x02\x00\xD6\x1F \x00\x02\x00'; PAT_FINAL)"},
    };
    for (const auto& k : cases) {
        Compiled c;
        compile_uni(&ses.scb, k.pattern, k.flags | AD_PAT_UNICODE_CE, nullptr, &c);
        ASSERT_EQ(c.status, E_DB_OK) << std::hex << c.error;
        EXPECT_EQ(ops(c.list), k.code);
        EXPECT_EQ(c.flags() & AD_PAT_ENDLIT, 0u);
        EXPECT_TRUE(literals_aligned(c.list)) << ops(c.list);
    }
}
