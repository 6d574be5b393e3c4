// The pattern list's building blocks and debug text: packed numbers,
// growing labels, the decoder, op selection, the op and class tables
// against their definitions, the checker's refusals, the disassembler, and
// dump/load round trips with every error line of the reader.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/adf/adu/adu_pat_test.h"
#include "common/hdr/adupat.h"

namespace {

using Bytes = std::vector<u_i1>;

// Gives v in its packed form. The buffer is large enough for the longest form, and the count
// returned by adu_pat_pkput cuts the result to the bytes really written.
Bytes pk(i4 v) {
    u_i1 b[PAT_PK_MAXLEN];
    return Bytes(b, b + adu_pat_pkput(b, v));
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
Bytes op(u_i1 code) { return Bytes{code}; }
// The length in front is itself packed and counts bytes. "xyz" becomes 3, x, y, z, while a text of
// 300 bytes starts with 253, 44, 1.
Bytes str(const std::string& s) { return cat({pk(static_cast<i4>(s.size())), Bytes(s.begin(), s.end())}); }

// A list of the given alternatives' code (each padded to even).
std::vector<u_i2> make_list(u_i4 flags, const std::vector<Bytes>& alts) {
    // The four header words are the total length, the number of alternatives and two words for the
    // flags. They are filled in last, when the lengths are known and the vector no longer moves.
    std::vector<u_i2> l(4, 0);
    for (Bytes code : alts) {
        if (code.size() & 1) code.push_back(PAT_NOP);
        // An alternative's length counts 16-bit words and includes this length word. Three bytes
        // of code are padded to four and give a length of 3.
        l.push_back(static_cast<u_i2>(1 + code.size() / 2));
        // The start is kept as an index, because the resize below may move the storage and would
        // leave a pointer taken here dangling.
        const size_t at = l.size();
        l.resize(at + code.size() / 2);
        std::memcpy(&l[at], code.data(), code.size());
    }
    l[0] = static_cast<u_i2>(l.size());
    l[1] = static_cast<u_i2>(alts.size());
    adu_pat_set_flags(l.data(), flags);
    return l;
}

TEST(PatPacked, ShortestFormsAndReadBack) {
    // A value from 0 to 252 is its own single byte. 253 leads a signed two-byte number and 254 a
    // four-byte one, low byte first. The cases sit on both sides of each limit: 252 takes one byte
    // and 253 takes three, 32767 takes three and 32768 takes five. Negative numbers never use the
    // single byte, so -1 takes three.
    const struct { i4 v; Bytes bytes; } cases[] = {
        {0, {0}},
        {252, {252}},
        {253, {253, 253, 0}},
        {-1, {253, 255, 255}},
        {32767, {253, 255, 127}},
        {-32768, {253, 0, 128}},
        {32768, {254, 0, 128, 0, 0}},
        {INT_MIN, {254, 0, 0, 0, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(pk(c.v), c.bytes);
        i4 back = 0;
        EXPECT_EQ(adu_pat_pkget(c.bytes.data(), &back), static_cast<i4>(c.bytes.size()));
        EXPECT_EQ(back, c.v);
        // Cut one byte short, the bounded reader refuses it.
        if (c.bytes.size() > 1) {
            // A result of 0 means refusal. It cannot be mistaken for a size, since even the
            // shortest number takes one byte.
            EXPECT_EQ(adu_pat_pkget_bounded(c.bytes.data(), c.bytes.data() + c.bytes.size() - 1, &back), 0);
        }
    }
    // The nine-byte form is read, keeping the low 32 bits.
    const Bytes nine{255, 0x05, 0, 0, 0x80, 0x12, 0, 0, 0};
    // The low four bytes 05 00 00 80 read as 0x80000005. The 0x12 above them is dropped, yet all
    // nine bytes are stepped over.
    i4 v = 0;
    EXPECT_EQ(adu_pat_pkget(nine.data(), &v), 9);
    EXPECT_EQ(v, static_cast<i4>(0x80000005u));
}

// A jump over filler to a marker op; code is inserted between the label
// and the marker and the label grown by as much: it still leads to the
// marker, also when its number changes size, and the code after it moves.
TEST(PatPacked, GrowingLabelKeepsItsTarget) {
    // 240+5 and 250+2 keep the label in one byte. 250+3 and 252+1 reach 253 and need three bytes
    // instead of one, and 32765+3 reaches 32768 and needs five instead of three.
    const struct { i4 start; i4 insert; } cases[] = {{240, 5}, {250, 2}, {250, 3}, {252, 1}, {32765, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // A label counts from the byte after its own number, so c.start filler bytes put its
        // target exactly on PAT_MATCH. The 16 spare bytes leave room to grow: at most 5 inserted
        // bytes, or 3 together with 2 more for the label.
        Bytes code = cat({op(PAT_JUMP), pk(c.start), Bytes(static_cast<size_t>(c.start), PAT_NOP),
                          op(PAT_MATCH), Bytes(16, 0)});
        u_i1* base = code.data();
        u_i1* end = base + code.size() - 16;
        const i4 label_size = adu_pat_pksize(c.start);
        // Insert c.insert bytes (one packed number of that size) at the
        // filler's start, then grow the label by as much.
        u_i1* at = base + 1 + label_size;
        u_i1* pos = at;
        // Fills the gap with whole packed numbers of five, three or one byte: 100000, 1000 and 7.
        // An insert of 2 becomes two numbers of one byte.
        for (i4 left = c.insert; left > 0;) {
            const i4 each = left >= 5 ? 5 : left >= 3 ? 3 : 1;
            pat_insert_num(&pos, each == 1 ? 7 : each == 3 ? 1000 : 100000, &end);
            left -= each;
        }
        // The label is updated after the insert because the insert position was worked out from
        // the label's old size. A label that gets longer first would have moved that position.
        u_i1* lab = base + 1;
        pat_update_num(&lab, c.insert, &end);
        const i4 grown = adu_pat_pksize(c.start + c.insert) - label_size;
        // The cursor must end after the number in its new size, not the old one, or a caller going
        // on from there would read the label's last bytes as code.
        EXPECT_EQ(lab, base + 1 + label_size + grown);
        const u_i1* pc = base;
        const u_i1* target = nullptr;
        ASSERT_EQ(adu_pat_decode(&pc, nullptr, nullptr, nullptr, nullptr, &target), 0);
        EXPECT_EQ(*target, PAT_MATCH);
        EXPECT_EQ(target, end - 1);
        // Checks that end moved for both changes. For 250 and 3 the code is 1 op byte, 3 label
        // bytes, 253 bytes up to the target and the marker, 258 in all.
        EXPECT_EQ(end - base, 1 + label_size + grown + c.start + c.insert + 1);
    }
}

TEST(PatDecode, OperandsAndSteps) {
    const Bytes set_members{'a', '-', 'c', 'x'};
    struct Case {
        const char* what;
        Bytes code;
        i4 n, m, number;
        i4 string_at;   // offset of the string output, -1: none
        i4 label_at;    // offset of the target, -1: none
    };
    // Outputs an op has no operand for come back as fixed values: n and m as 0, m as -1 for an
    // unbounded op, the pointers as null, while number is left untouched. For a string, number is
    // its byte length. A negated set's length also covers the packed size of its positive part, so
    // 4 stands for the one-byte number 1 and three members. The label -4 counts from offset 4 and
    // leads back to 0.
    const std::vector<Case> cases = {
        {"no operand", op(PAT_FINAL), 0, 0, -99, -1, -1},
        {"unbounded without M", op(PAT_ANY_0_W), 0, -1, -99, -1, -1},
        {"N", cat({op(PAT_ANY_N), pk(300)}), 300, 0, -99, -1, -1},
        {"N and M", cat({op(PAT_ANY_N_M), pk(2), pk(-5)}), 2, -5, -99, -1, -1},
        {"number", cat({op(PAT_CASE), pk(4)}), 0, 0, 4, -1, -1},
        {"label back", cat({op(PAT_JUMP), pk(-4)}), 0, 0, -99, -1, 0},
        {"loop", cat({op(PAT_FOR_N_M), pk(1), pk(0), pk(3)}), 1, 0, -99, -1, 7},
        {"ENDLIT string", cat({op(PAT_ENDLIT), str("xyz")}), 0, 0, 3, 2, -1},
        {"set list", cat({op(PAT_SET_N), pk(2), pk(4), set_members}), 2, 0, 4, 3, -1},
        {"negated set list", cat({op(PAT_NSET_1), pk(4), pk(1), Bytes{'a', 'b', 'c'}}), 0, 0, 4, 3, -1},
        {"bitset", cat({op(PAT_BSET_1_W), pk(64), pk(2), Bytes{0xFF, 0x01}}), 0, -1, -99, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A further op follows the tested one, so that a decoder stepping too far or too short
        // shows up in pc.
        Bytes code = cat({c.code, op(PAT_MATCH)});
        const u_i1* pc = code.data();
        // -99 is in no case's operands, so a number still holding it afterwards was not written by
        // the decoder.
        i4 n = -99, m = -99, number = -99;
        const u_i1* s = nullptr;
        const u_i1* label = nullptr;
        ASSERT_EQ(adu_pat_decode(&pc, &n, &m, &number, &s, &label), 0);
        EXPECT_EQ(pc, code.data() + c.code.size());   // stepped over the whole op
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(s, c.string_at < 0 ? nullptr : code.data() + c.string_at);
        EXPECT_EQ(label, c.label_at < 0 ? nullptr : code.data() + c.label_at);
    }
    // Code 55 has a row in the op table but is no op to decode. The decoder returns 1 and leaves
    // pc on the bad byte, so the caller can still tell where it stopped.
    const Bytes bad{55, PAT_MATCH};
    const u_i1* pc = bad.data();
    EXPECT_EQ(adu_pat_decode(&pc, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(pc, bad.data());
}

TEST(PatFindOp, FirstFittingRowAndFallbacks) {
    // A row with the count built in wins over one that takes it as an operand: n 1 gives PAT_ANY_1
    // and n 2 gives PAT_ANY_N. With n 1 and m 3 no such row fits and the general PAT_ANY_N_M is
    // taken. Where a family has no fitting row and no fallback, the answer is PAT_BUGCHK.
    const struct { i4 family, n, m, unbounded; u_i1 want; } cases[] = {
        {PAT_FAM_ANY, 1, 0, 0, PAT_ANY_1},     {PAT_FAM_ANY, 2, 0, 0, PAT_ANY_N},
        {PAT_FAM_ANY, 7, 0, 0, PAT_ANY_N},     {PAT_FAM_ANY, 0, 0, 1, PAT_ANY_0_W},
        {PAT_FAM_ANY, 1, 0, 1, PAT_ANY_1_W},   {PAT_FAM_ANY, 9, 0, 1, PAT_ANY_N_W},
        {PAT_FAM_ANY, 1, 3, 0, PAT_ANY_N_M},   {PAT_FAM_ANY, 0, 0, 0, PAT_ANY_N_M},
        {PAT_FAM_SET, 1, 0, 0, PAT_SET_1},     {PAT_FAM_BSET, 0, 0, 1, PAT_BSET_0_W},
        {PAT_FAM_NSET, 3, 1, 0, PAT_NSET_N_M}, {PAT_FAM_NBSET, 2, 0, 1, PAT_NBSET_N_W},
        {22, 0, 0, 0, PAT_FOR_N_M},            // no row of class 0: the last bounded row with N
        {17, 0, 0, 1, PAT_BUGCHK},             // unbounded with n 0 has no fallback
        {17, 2, 0, 1, PAT_NEXT_W},
        {9, 2, 0, 0, PAT_NOP},
        {13, 0, 5, 0, PAT_BUGCHK},             // a search with m: no row has M, no fallback
        {29, 0, 0, 0, PAT_BUGCHK},             // the sentinel's family
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " " << c.n << " " << c.m << " " << c.unbounded);
        EXPECT_EQ(find_op(c.family, c.n, c.m, c.unbounded), c.want);
    }
}

TEST(PatTables, OpTableMatchesItsDefinition) {
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/common/adf/adu/adu_pat_opcodes.txt");
    ASSERT_TRUE(in.good());
    const std::map<std::string, u_i1> kinds = {{"none", PAT_K_NONE},     {"number", PAT_K_NUMBER},
                                               {"label", PAT_K_LABEL},   {"string", PAT_K_STRING},
                                               {"setlist", PAT_K_SET},   {"nsetlist", PAT_K_NSET},
                                               {"bitset", PAT_K_BSET},   {"nbitset", PAT_K_NBSET}};
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # are not rows, so they must not advance the row
        // count that the codes are compared with.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        int code, family;
        std::string name, n, m, kind, count, unbounded;
        ls >> code >> name >> family >> n >> m >> kind >> count >> unbounded;
        SCOPED_TRACE(line);
        // Codes must run from 0 without gaps, in file order. This has to stop the test, because
        // the code is used as an index right below.
        ASSERT_EQ(code, rows);
        const ADU_PAT_OPDESC& d = opcodes[code];
        // A dash in the file stands for an empty name, since a really empty column would shift the
        // ones after it when split at blanks.
        EXPECT_EQ(std::string(d.name), name == "-" ? "" : name);
        EXPECT_EQ(d.family, family);
        EXPECT_EQ(d.has_n, n == "yes" ? PAT_YES : PAT_NO);
        EXPECT_EQ(d.has_m, m == "yes" ? PAT_YES : PAT_NO);
        EXPECT_EQ(d.operand, kinds.at(kind));
        // The file's N is held in the table as 2, next to the literal counts.
        EXPECT_EQ(d.count, count == "N" ? 2 : std::stoi(count));
        EXPECT_EQ(d.unbounded, unbounded == "yes" ? PAT_YES : PAT_NO);
        ++rows;
    }
    // Without this a file cut short would pass, as each row it still has would match.
    EXPECT_EQ(rows, 56);
    // The family index leads to each family's first row, and a family's
    // rows are contiguous.
    for (int f = 0; f < PAT_FAMILIES; ++f) {
        SCOPED_TRACE(f);
        int first = -1, last = -1, count = 0;
        for (int c = 0; c < PAT_OP_COUNT; ++c)
            if (opcodes[c].family == f) {
                if (first < 0) first = c;
                last = c;
                ++count;
            }
        EXPECT_EQ(optypesidx[f], first);
        // Holds only if no other family's row lies in between: rows 4 to 6 must give a count of 3.
        // A family without rows fails too, since first and last both stay -1 and give 1 against a
        // count of 0.
        EXPECT_EQ(last - first + 1, count);
    }
}

// The ASCII classes of both tables stand for the same characters, and the
// UCS-2 white space holds the byte table's and the blank.
TEST(PatTables, ClassTablesAgree) {
    // Turns a definition into its set of characters. A dash between two characters makes a range,
    // so a, -, c gives a, b and c. A dash with nothing after it stands for itself.
    auto expand = [](const std::vector<u_i2>& def) {
        std::set<u_i2> s;
        for (size_t i = 0; i < def.size(); ++i)
            if (i + 2 < def.size() && def[i + 1] == '-') {
                for (u_i2 c = def[i]; c <= def[i + 2]; ++c) s.insert(c);
                // Steps over the dash and the upper end. The loop's own increment then passes the
                // lower end.
                i += 2;
            } else {
                s.insert(def[i]);
            }
        return s;
    };
    std::vector<std::pair<std::string, std::set<u_i2>>> bytes, units;
    // The table is a run of zero-terminated strings, a name and then its definition, closed by an
    // empty string. The body moves p from the name to the definition, and the loop step moves it
    // on to the next name.
    for (const char* p = chclasses; *p; p += std::strlen(p) + 1) {
        const std::string name = p;
        p += name.size() + 1;
        const std::string def = p;
        bytes.emplace_back(name, expand(std::vector<u_i2>(def.begin(), def.end())));
    }
    // The same layout in 16-bit units, where strlen cannot be used, so each terminator is found
    // and stepped over by hand.
    for (const u_i2* p = chclasses_uni; *p;) {
        std::string name;
        while (*p) name += static_cast<char>(*p++);
        ++p;
        std::vector<u_i2> def;
        while (*p) def.push_back(*p++);
        ++p;
        units.emplace_back(name, expand(def));
    }
    // The sizes must be settled before the loop below indexes both vectors up to 6.
    ASSERT_EQ(bytes.size(), 7u);
    ASSERT_EQ(units.size(), 7u);
    const char* names[] = {"alnum", "alpha", "digit", "lower", "space", "upper", "whitespace"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(bytes[i].first, names[i]);
        EXPECT_EQ(units[i].first, names[i]);
        // The last class, whitespace, is left out here because the two tables differ in it on
        // purpose. It is checked on its own below.
        if (i < 6) {
            EXPECT_EQ(bytes[i].second, units[i].second);
        }
    }
    // The blank, 32, is not white space in the byte table, while the UCS-2 table counts it.
    EXPECT_EQ(bytes[6].second, (std::set<u_i2>{9, 10, 11, 12, 13}));
    EXPECT_EQ(units[6].second.size(), 24u);
    for (u_i2 c : {9, 10, 11, 12, 13, 32, 0xA0, 0x2000, 0x200A, 0x3000}) EXPECT_EQ(units[6].second.count(c), 1u);
    // 26 lower case letters, 26 upper case letters and 10 digits.
    EXPECT_EQ(bytes[0].second.size(), 62u);
}

// ---------------------------------------------------------------------------
// The checker.

TEST(PatCheck, RefusesDamagedLists) {
    // Ten bytes with both labels on the start of an op. The first label's number ends at offset 4,
    // and 3 more leads to the second PAT_LABEL at 7. The second label is 0 and leads to the byte
    // right after it, PAT_FINAL at 9.
    const Bytes good = cat({op(PAT_CASE), pk(1), op(PAT_LABEL), pk(3), op(PAT_LIT), str("a"), op(PAT_LABEL),
                            pk(0), op(PAT_FINAL)});
    struct Case {
        const char* what;
        std::vector<u_i2> list;
        i8 bytes;   // 0: the list's own size
        bool ok;
    };
    // Each refused list has damage of its own in otherwise plausible code. In "label into an
    // operand" the jump ends at offset 2 and leads to 3, the length byte of the literal: inside
    // the alternative, but not the start of an op. In "packed number cut" the lead byte 254 calls
    // for four bytes and only two are left, the padding included.
    std::vector<Case> cases = {
        {"well formed", make_list(0, {good, cat({op(PAT_ANY_0_W), op(PAT_MATCH)})}), 0, true},
        {"no alternative", make_list(0, {}), 0, true},
        {"op code 60", make_list(0, {Bytes{PAT_LIT, 1, 'a', 60, PAT_FINAL}}), 0, false},
        {"op code 55", make_list(0, {Bytes{55}}), 0, false},
        {"label past its alternative", make_list(0, {cat({op(PAT_JUMP), pk(7), op(PAT_FINAL)})}), 0, false},
        {"label before its alternative", make_list(0, {cat({op(PAT_JUMP), pk(-3), op(PAT_FINAL)})}), 0, false},
        {"label into an operand", make_list(0, {cat({op(PAT_JUMP), pk(1), op(PAT_LIT), str("ab")})}), 0, false},
        {"string past its alternative", make_list(0, {cat({op(PAT_LIT), pk(9), Bytes{'a', 'b'}})}), 0, false},
        {"negative string length", make_list(0, {cat({op(PAT_LIT), pk(-1), op(PAT_FINAL)})}), 0, false},
        {"positive part past its total", make_list(0, {cat({op(PAT_NSET_1), pk(2), pk(5), Bytes{'a'}})}), 0,
         false},
        {"bitmap past its alternative", make_list(0, {cat({op(PAT_BSET_1), pk(0), pk(40), Bytes{1}})}), 0, false},
        {"packed number cut", make_list(0, {Bytes{PAT_ANY_N, 254, 1}}), 0, false},
        {"case without its labels", make_list(0, {cat({op(PAT_CASE), pk(2), op(PAT_LABEL), pk(0), op(PAT_FINAL)})}),
         0, false},
        {"odd units in a UCS-2 literal", make_list(AD_PAT_UCS_BASIC, {cat({op(PAT_LIT), str("abc")})}), 0, false},
    };
    // Lengths that do not add up.
    auto l = make_list(0, {good});
    // Word 4 is the first alternative's length, right behind the four header words. One more makes
    // it reach past the end of the list.
    l[4] = static_cast<u_i2>(l[4] + 1);
    cases.push_back({"alternative longer than the list", l, 0, false});
    l = make_list(0, {good});
    l[1] = 2;
    cases.push_back({"count above the alternatives", l, 0, false});
    l = make_list(0, {good});
    l.push_back(0);
    // The total is raised along with the added word, so that it still agrees with the value's
    // size.
    l[0] = static_cast<u_i2>(l.size());
    cases.push_back({"a zero-length alternative", l, 0, false});
    l = make_list(0, {good});
    // Here the list is intact and the value is one word shorter than word 0 says. The checker must
    // go by the byte count it is given.
    cases.push_back({"length past the value", l, static_cast<i8>(l.size()) * 2 - 2, false});
    l = make_list(0, {good});
    l[0] = 3;
    cases.push_back({"length below the header", l, 0, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The checker takes bytes, while the list is held in words of two bytes.
        const i8 bytes = c.bytes ? c.bytes : static_cast<i8>(c.list.size()) * 2;
        EXPECT_EQ(adu_pat_check(nullptr, c.list.data(), bytes), c.ok ? E_DB_OK : E_DB_ERROR);
    }
}

// ---------------------------------------------------------------------------
// Disassembler and debug text.

TEST(PatDisass, LongLiteralContinuesOnTabbedLines) {
    // The op name, the length, the quotes and 300 characters come to 314, too many for one line of
    // 255 but few enough for two, hence exactly one continuation below.
    const std::string lit(300, 'q');
    auto l = make_list(0, {cat({op(PAT_LIT), str(lit), op(PAT_FINAL)})});
    const std::string text = pattest::dump(l.data());
    std::istringstream in(text);
    std::string line, joined;
    int continued = 0;
    bool in_lit = false;
    while (std::getline(in, line)) {
        // The limit holds for the line as written, with its leading tab and closing backslash
        // counted in.
        EXPECT_LE(line.size(), 255u);
        if (line.rfind("PAT_LIT 300 '", 0) == 0) in_lit = true;
        if (!in_lit) continue;
        // A backslash at the end of a line can only mean continuation, because one in the literal
        // is written as \x5C.
        if (!line.empty() && line.back() == '\\') {
            ++continued;
            line.pop_back();
        } else {
            // Only ends the search. This last piece has no backslash but still belongs to the
            // literal and is joined below.
            in_lit = false;
        }
        // The tab is dropped from continuation lines only. The first line has nothing joined yet
        // and is kept as it stands.
        if (continued > 0 && line[0] == '\t' && joined.size()) line.erase(0, 1);
        joined += line;
    }
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(joined, "PAT_LIT 300 '" + lit + "'");
}

TEST(PatDisass, ShowsUnitsBytesBitsAndBadCodes) {
    const u_i2 units[] = {0x03A3, 0x0061};
    Bytes ulit{PAT_LIT, 4};
    ulit.insert(ulit.end(), reinterpret_cast<const u_i1*>(units), reinterpret_cast<const u_i1*>(units) + 4);
    // Quote and backslash are written in hex because they would end the string or start an escape.
    // Bits are shown lowest first, so 0x02 reads 01000000. An op with a label gets a line with its
    // own offset in front and its target's offset behind: PAT_JUMP 0 takes two bytes and leads to
    // 2.
    const struct { const char* what; Bytes code; bool units; const char* want; } cases[] = {
        {"UCS-2 literal", ulit, true, "PAT_LIT 4 '03A3 0061 '"},
        {"quote, backslash, high byte", cat({op(PAT_LIT), str("a'\\\xE9")}), false, "PAT_LIT 4 'a\\x27\\x5C\\xE9'"},
        {"bitset", cat({op(PAT_BSET_N), pk(3), pk(8), pk(2), Bytes{0x81, 0x02}}), false,
         "PAT_BSET_N 3 8 2 '10000001 01000000'"},
        {"negated set list", cat({op(PAT_NSET_1), pk(3), pk(0), Bytes{'a', 'b'}}), false, "PAT_NSET_1 3 0 'ab'"},
        {"label", cat({op(PAT_JUMP), pk(0)}), false, "#0000000000000000\nPAT_JUMP 0 #0000000000000002"},
        {"loop", cat({op(PAT_FOR_N_M), pk(2), pk(1), pk(0)}), false,
         "#0000000000000000\nPAT_FOR_N_M 2 1 0 #0000000000000004"},
        {"bad op code", Bytes{77}, false, "Bad op code:77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[256];
        i4 pos = 0, pending = 0;
        const u_i1* cursor = c.code.data();
        EXPECT_EQ(adu_pat_disass(out, sizeof out, &cursor, &pos, &pending, c.units, c.code.data()), 0);
        // The text's length is taken from pos, which the disassembler moves on as it writes.
        EXPECT_EQ(std::string(out, static_cast<size_t>(pos)), c.want);
        // A bad code is stepped over as a single byte, unlike in the decoder, which stays on it. A
        // dump can so go on behind it.
        EXPECT_EQ(cursor, c.code.data() + (c.code[0] == 77 ? 1 : c.code.size()));
    }
}

// Lists of every operand kind: dumped, loaded and dumped again they give
// the same text, and the loaded list equals the original.
TEST(PatDebugText, DumpLoadDumpIsStable) {
    // Long enough to need more than one continuation line, so the reader must join several.
    std::string big(600, 'z');
    Bytes bits(40);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<u_i1>(i * 37);
    const u_i2 units[] = {0x00C9, 0xFFFF, 0x0020};
    Bytes ulit{PAT_LIT, 6};
    ulit.insert(ulit.end(), reinterpret_cast<const u_i1*>(units), reinterpret_cast<const u_i1*>(units) + 6);
    // The labels are real, since the loaded list goes through the checker. In the long alternative
    // the loop's label ends at offset 10 and 7 more leads to PAT_NEXT_W at 17, whose own label
    // ends at 21 and leads 11 back to the literal at 10. The 17 behind PAT_CASE counts from 4 and
    // leads to the second PAT_LABEL at 21. 300 and 70000 bring in the three-byte and five-byte
    // numbers.
    const struct { const char* what; std::vector<u_i2> list; } cases[] = {
        {"no alternative", make_list(AD_PAT_NO_ESCAPE, {})},
        {"every operand kind",
         make_list(AD_PAT_HAS_ESCAPE | AD_PAT_WO_CASE | (AD_PAT_KIND_SIMILAR << 8) | AD_PAT_ISNOT,
                   {cat({op(PAT_CASE), pk(1), op(PAT_LABEL), pk(17), op(PAT_FOR_N_M), pk(2), pk(300), pk(7),
                         op(PAT_LIT), str("x'\\\n\xff"), op(PAT_NEXT_W), pk(-11), op(PAT_LABEL), pk(0),
                         op(PAT_SET_N_M), pk(1), pk(-2), str("a-c---"), op(PAT_NSET_0_W), pk(3), pk(1),
                         Bytes{'q', 'r'}, op(PAT_BSET_1), pk(0), pk(static_cast<i4>(bits.size())), bits,
                         op(PAT_NBSET_N), pk(70000), pk(8), pk(1), Bytes{0x55}, op(PAT_FINAL),
                         op(PAT_COMMENT), str("src")}),
                    cat({op(PAT_ANY_N_W), pk(3), op(PAT_ENDLIT), str(big), op(PAT_FINAL)}),
                    cat({op(PAT_FNDLIT), str(""), op(PAT_MATCH)})})},
        {"UCS-2 literal", make_list(AD_PAT_UCS_BASIC | AD_PAT_HAS_UESCAPE, {cat({ulit, op(PAT_FINAL)})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(adu_pat_check(nullptr, c.list.data(), static_cast<i8>(c.list.size()) * 2), E_DB_OK);
        const std::string first = pattest::dump(c.list.data());
        const pattest::Loaded loaded = pattest::load(first, adu_pat_flags(c.list.data()));
        EXPECT_EQ(loaded.status, OK);
        EXPECT_FALSE(loaded.overflow);
        EXPECT_EQ(pattest::dump(loaded.list.data()), first);
        // Only as many words as the original has are compared, as the loaded buffer may be longer.
        // Word 0 is among them, so the lengths agree as well.
        EXPECT_TRUE(std::equal(c.list.begin(), c.list.end(), loaded.list.begin()));
    }
}

// A stored pattern value may lie at an odd address and end anywhere: its
// dump reads it through an aligned copy and never past its length; a
// match block's list dumps the same.
TEST(PatDebugText, DumpOfAStoredValueAndOfAMatchBlock) {
    auto l = make_list(AD_PAT_WO_CASE, {cat({op(PAT_LIT), str("ab"), op(PAT_FINAL)})});
    const std::string want = pattest::dump(l.data());
    // One byte of offset puts the list's 16-bit words at odd addresses, where they cannot simply
    // be read in place.
    std::vector<char> odd(1 + l.size() * 2);
    std::memcpy(odd.data() + 1, l.data(), l.size() * 2);
    DB_VALUE_DESC v{odd.data() + 1, static_cast<i4>(l.size() * 2), DB_PAT_TYPE, 0, -1};
    pattest::TempFile f1, f2, f3;
    adu_patcomp_dump(&v, nullptr, f1.path());
    EXPECT_EQ(f1.read(), want);
    ADU_PAT_MATCH_BLOCK pmb;
    adu_pat_mb_init(&pmb, l.data());
    adu_patcomp_dump(nullptr, &pmb, f2.path());
    EXPECT_EQ(f2.read(), want);
    // Word 0 promising more than the value holds: only what is there.
    v.db_length -= 4;
    adu_patcomp_dump(&v, nullptr, f3.path());
    EXPECT_NE(f3.read().find("*PATTERN-LIST 1 4 8"), std::string::npos);
    EXPECT_EQ(f3.read().find("PAT_FINAL"), std::string::npos);
}

TEST(PatDebugText, HeaderAndFlagLine) {
    auto l = make_list(AD_PAT_HAS_ESCAPE | AD_PAT_BIGNORE | (AD_PAT_KIND_ENDING << 8) | AD_PAT_ISNOT |
                           AD_PAT_COLLATE | AD_PAT_LITERAL | AD_PAT_FORCE_FAIL | 0x01000000,
                       {Bytes{PAT_FINAL}});
    const std::string text = pattest::dump(l.data());
    // The header gives the number of alternatives, the flags in hex and the total of 6 words: four
    // of header, one length and one of code. The flag bit without a name, 0x01000000, is shown as
    // 100, that is, shifted down by 16 bits. PAT_NOP is the padding byte, listed like any other
    // op.
    EXPECT_EQ(text,
              "*PATTERN-LIST 1 a1018221 6\n"
              "# NOT ENDING,AD_PAT_HAS_ESCAPE,BIGNORE,COLLATE,LITERAL,FORCE_FAIL,RSVD_UNUSED=100\n"
              "*PATTERN 2\n"
              "PAT_FINAL\n"
              "PAT_NOP\n"
              "*END-PATTERN\n"
              "*END-PATTERN-LIST\n");
}

// Every error of the reader goes to the trace with its text, the line is
// dropped, reading goes on, and the list ends up marked FORCE_FAIL.
TEST(PatDebugText, EveryLoadErrorMarksTheListForceFail) {
    // The sizes 100 and 20 are larger than the ops need. The last load of this test passes with
    // them, so they need not be exact.
    const std::string head = "*PATTERN-LIST 1 0 100\n*PATTERN 20\n";
    const std::string tail = "PAT_FINAL\n*END-PATTERN\n*END-PATTERN-LIST\n";
    // Each line goes between head and tail, inside an open pattern. That is why a second *PATTERN
    // is taken for an unknown op. PAT_JUMP 60 is different: the line itself reads well, and its
    // target turns out to be wrong only against the finished list.
    const struct { const char* line; const char* message; } cases[] = {
        {"PAT_FROB\n", "OP not recognised - PAT_FROB"},
        {"PAT_ANY_N\n", "Param N missing - PAT_ANY_N"},
        {"PAT_ANY_N x\n", "Param N syntax PAT_ANY_N x"},
        {"PAT_ANY_N_M 1\n", "Param M missing - PAT_ANY_N_M"},
        {"PAT_ANY_N_M 1 y\n", "Param M syntax PAT_ANY_N_M 1 y"},
        {"PAT_MATCH 3\n", "Extra params - PAT_MATCH"},
        {"PAT_JUMP\n", "Numeric param missing - PAT_JUMP"},
        {"PAT_CASE q\n", "Param J/F syntax PAT_CASE ... q"},
        {"PAT_LIT\n", "String length param missing - PAT_LIT"},
        {"PAT_LIT -2 'ab'\n", "Param len syntax PAT_LIT ... -2"},
        {"PAT_NSET_1 2\n", "Aux String length param missing - PAT_NSET_1"},
        {"PAT_NSET_1 2 w 'a'\n", "Param len2 syntax PAT_NSET_1 ... w"},
        {"PAT_LIT 2\n", "String param missing - PAT_LIT"},
        {"PAT_LIT 1 '\\xG1'\n", "Non-hex digit"},
        {"PAT_LIT 1 '\\q'\n", "Escape char x expected"},
        {"PAT_LIT 3 'ab'\n", "String mis-write"},
        {"PAT_BSET_1\n", "Offset param expected - PAT_BSET_1"},
        {"PAT_BSET_1 0\n", "Count param expected - PAT_BSET_1"},
        {"PAT_BSET_1 0 1\n", "Bitset param expected - PAT_BSET_1"},
        {"PAT_BSET_1 0 1 '1010201'\n", "Bad bit value - 1010201"},
        {"PAT_BSET_1 0 2 '10100000-11110000'\n", "Bitset structure problem - 10100000-11110000"},
        {"*PATTERN 4\n", "OP not recognised - *PATTERN"},
        {"PAT_JUMP 60\n", "Pattern list not well formed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Made anew for each case and before the load, so that a message from an earlier case
        // cannot satisfy this one.
        pattest::TraceCapture trace;
        const pattest::Loaded r = pattest::load(head + c.line + tail);
        const std::string t = trace.text();
        EXPECT_NE(t.find(c.message), std::string::npos) << t;
        EXPECT_TRUE(r.overflow);
        EXPECT_TRUE(r.flags() & AD_PAT_FORCE_FAIL);
        // The rest was read: the final op is there.
        EXPECT_EQ(r.list[1], 1);
    }
    // Faults in the frame around the ops: a header with a field missing or a bad value, ops
    // outside a pattern, a pattern left open, and a text that ends where a continuation line
    // should follow.
    const struct { const char* text; const char* message; } structure[] = {
        {"*PATTERN-LIST 1 0\n", "Not in pattern - line dropped"},
        {"*PATTERN-LIST 1 zz 10\n*END-PATTERN-LIST\n", "*PATTERN-LIST parm error"},
        {"*PATTERN-LIST 1 0 5000\n*END-PATTERN-LIST\n", "*PATTERN-LIST parm error"},
        {"*PATTERN-LIST 1 0 10\n*PATTERN x\n*END-PATTERN-LIST\n", "*PATTERN parm error"},
        {"*PATTERN-LIST 1 0 10\nPAT_FINAL\n*END-PATTERN-LIST\n", "Not in pattern - line dropped"},
        {"*PATTERN-LIST 1 0 10\n*PATTERN 2\nPAT_FINAL\n*END-PATTERN-LIST\n", "Missing *END-PATTERN"},
        {"*PATTERN-LIST 1 0 10\n*PATTERN 2\nPAT_LIT 4 'ab\\\n", "Continuation record not got"},
    };
    for (const auto& c : structure) {
        SCOPED_TRACE(c.text);
        pattest::TraceCapture trace;
        const pattest::Loaded r = pattest::load(c.text);
        EXPECT_NE(trace.text().find(c.message), std::string::npos);
        EXPECT_TRUE(r.flags() & AD_PAT_FORCE_FAIL);
    }
    // A clean text: nothing on the trace, no mark.
    pattest::TraceCapture trace;
    const pattest::Loaded r = pattest::load(head + "PAT_LIT 2 'ab'\n" + tail);
    EXPECT_EQ(trace.text(), "");
    EXPECT_FALSE(r.overflow);
    EXPECT_FALSE(r.flags() & AD_PAT_FORCE_FAIL);
}

TEST(PatDebugText, MissingFileIsReportedAndMarked) {
    pattest::TraceCapture trace;
    std::vector<u_i2> list(100, 0);
    // Word 0 starts out as the size of the buffer in words and is replaced by the list's real
    // length at the end.
    list[0] = 100;
    ADU_PAT_MATCH_BLOCK pmb;
    pmb.pmb_pattern = list.data();
    ADU_PAT_BUILDER b;
    pat_bld_init(nullptr, &pmb, &b, AD_PAT_WO_CASE);
    EXPECT_NE(pat_load(&b, "/nonexistent/dir/pat.txt"), OK);
    EXPECT_NE(trace.text().find("Can't open debugging file (/nonexistent/dir/pat.txt)"), std::string::npos);
    // The flags given to pat_bld_init survive the failed load, with the mark added to them.
    EXPECT_EQ(adu_pat_flags(list.data()), AD_PAT_WO_CASE | AD_PAT_FORCE_FAIL);
    // Four words are the header alone, so a list without alternatives is left behind and not a
    // half-built one.
    EXPECT_EQ(list[0], 4);
}

}  // namespace
