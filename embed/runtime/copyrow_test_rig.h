// Tests only: COPY rows formatted and read back without a driver: copy
// maps of plain columns and domains, one session whose maps are built in
// turn, and the formatting and parsing of rows through the row routines.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/hdr/adi.h"
#include "embed/runtime/qzcopy_fuzz.h"

namespace copyrowtest {

using cgcfake::Body;

// Builds the byte form of a copy map, has the runtime turn it into a QZ_CP_STRUCT, then pushes
// rows through the row routines in either direction, with strings standing for the file. map_bytes
// makes the message body, Rig::init receives it into a control block, and format_rows or
// parse_rows walks that block's groups for each tuple. Both work on the thread's current session,
// whose ses_err1 they clear to tell one row's error from the last. A Rig should exist before
// map_bytes is called for a converting copy, because coercion reads the session's ses_adfcb.
inline i4 quiet(i4*) { return 0; }

struct Col {
    i4 length;
    i2 type;
};

struct Dom {
    std::string name;
    i4 type;            // file type; -1 dummy
    i4 length;          // -1 variable
    i4 col;
    std::string delim;  // "" none, else its first byte
    std::string nulltext = "";
    bool withnull = false;
    i4 cvlen = 0;       // 0: the field's length, or 40 for a variable one
};

// A failed lookup fails the test but does not stop it.
inline i2 coercion(i2 from, i2 into) {
    i2 fi = -1;
    EXPECT_EQ(adi_cpficoerce(QZLQthThread()->thr_cursession->ses_adfcb, from, into, &fi), 0) << from << "->" << into;
    return fi;
}

// Fields are appended in the order the map is read, so moving one shifts everything behind it.
// Names go with their terminating zero counted, which makes "rows.dat" 9 bytes.
inline std::string map_bytes(i4 direction, const std::vector<Col>& cols, const std::vector<Dom>& doms, bool log = false,
                      i4 status = 0) {
    Body b;
    const std::string fname("rows.dat\0", 9);
    const std::string lname("rows.log\0", 9);
    const bool binary = (status & CPY_NOCONVERT) != 0;
    b.i4v(status).i4v(direction).i4v(0).i4v(static_cast<i4>(fname.size())).raw(fname);
    if (log)
        b.i4v(static_cast<i4>(lname.size())).raw(lname);
    else
        b.i4v(0);
    i4 tsize = 0;
    // The tuple is the plain sum of the column lengths, with no padding between them: kTwo gives 4
    // + 12 = 16.
    for (const Col& c : cols) tsize += c.length;
    b.i4v(tsize).i4v(0).i4v(0).i4v(static_cast<i4>(cols.size()));
    for (const Col& c : cols) b.i4v(0).i4v(c.length).i2v(c.type).i2v(0).i4v(0);
    b.i4v(static_cast<i4>(doms.size()));
    for (const Dom& d : doms) {
        std::string name = d.name;
        name.resize(64, '\0');
        // A dummy domain has no column, so its col is not used as an index. The sign is dropped
        // because a negative type marks a nullable column.
        const i2 ct = d.type == -1 ? 0 : static_cast<i2>(std::abs(cols[static_cast<size_t>(d.col)].type));
        // Dummies and binary copies keep -1 and 0, no conversion.
        i4 cvid = -1, cvlen = 0;
        if (d.type != -1 && !binary) {
            const i2 ft = static_cast<i2>(std::abs(d.type));
            // The conversion runs from column to file type for COPY INTO and the other way round
            // for COPY FROM.
            cvid = direction == CPY_INTO ? coercion(ct, ft) : coercion(ft, ct);
            // An explicit cvlen wins, then a fixed length: the domains of kTab have neither and
            // get 40.
            cvlen = d.cvlen != 0 ? d.cvlen : d.length != -1 ? d.length : 40;
        }
        std::string delim = d.delim;
        // The delimiter takes two bytes even when there is none; the count before it, 0 or 1,
        // tells the two cases apart.
        delim.resize(2, '\0');
        b.raw(name).i4v(d.type).i4v(0).i4v(d.length).i4v(d.delim.empty() ? 0 : 1).i4v(2).raw(delim);
        b.i4v(d.col).i4v(cvid).i4v(0).i4v(cvlen).i4v(d.withnull ? 1 : 0);
        // An empty nulltext sends no null value, even when withnull is set.
        if (d.nulltext.empty())
            b.i4v(0);
        else
            b.i4v(1).i4v(32).i4v(0).i4v(static_cast<i4>(d.nulltext.size())).raw(d.nulltext);
    }
    return b.b;
}

// One session; each copy's map is received and built in turn.
struct Rig {
    lqfuzz::Session s;
    Rig() {
        QZglbcb->error_handler = quiet;
        QZLQasAdfcbSetup(QZLQthThread());
    }
    // The body is queued in pieces of up to 1000 bytes. 0xdead means no map data arrived, and
    // QZcpinit was not reached.
    STATUS init(QZ_CP_STRUCT* cb, const std::string& body, i4 type) {
        QZcgc_init_msg(s.block.cgc, GCA_QUERY, DB_SQL, 0);
        cgcfake::queue(s.scope.f, type, body, 1000);
        // Inside a copy already: the map is read here, not handed to the driver.
        s.block.cgc->cgc_assoc_flags |= CGC_A_COPY;
        if (QZcgc_more_data(s.block.cgc, type) <= 0) return 0xdead;
        return QZcpinit(s.ses, cb, type);
    }
};

// Formats every tuple (all groups) into a file text.
inline std::string format_rows(Rig& rig, QZ_CP_STRUCT& cb, std::vector<std::string> tuples) {
    std::string file;
    for (std::string& t : tuples) {
        for (i4 g = 0; g < cb.cp_num_groups; ++g) {
            QZ_CP_GROUP& grp = cb.cp_copy_group[g];
            rig.s.ses->ses_err1 = 0;
            EXPECT_EQ(QZcprowformat(rig.s.ses, &cb, &grp, t.data(), cb.cp_rowbuf), 0) << std::hex << rig.s.ses->ses_err1 << " " << (rig.s.ses->ses_errtext ? rig.s.ses->ses_errtext : "");
            // Each group is formatted into the same cp_rowbuf, so its bytes are taken before the
            // next group starts.
            file.append(cb.cp_rowbuf, static_cast<size_t>(grp.cpg_row_length));
        }
        ++cb.cp_rowcount;
    }
    return file;
}

// Parses a file text back into tuples; `readsize` shrinks the read area.
struct Parsed {
    std::vector<std::string> tuples;
    std::vector<i4> results;   // per row: 0 good, 1 bad
    i4 last_error = 0;
    i4 blanked = 0;
    i4 truncated = 0;
    std::vector<std::string> logged;
    QZ_CP_STRUCT cb{};
};

inline void parse_rows(Rig& rig, const std::string& body, const std::string& file, Parsed* p, i4 readsize = 0,
                const std::function<void(QZ_CP_STRUCT&)>& tweak = {}) {
    QZ_CP_STRUCT& cb = p->cb;
    ASSERT_EQ(rig.init(&cb, body, GCA_C_FROM), 0u);
    if (tweak) tweak(cb);
    if (readsize > 0) cb.cp_readsize = readsize;
    if (!cb.cp_program) {
        // An empty text is read from /dev/null, since fmemopen may refuse a buffer of size zero.
        cb.cp_file = file.empty() ? std::fopen("/dev/null", "r")
                                  : fmemopen(const_cast<char*>(file.data()), file.size(), "r");
        ASSERT_NE(cb.cp_file, nullptr);
    }
    cb.cp_continue = 1;
    // The bound keeps a reader that never reports the end from hanging the test; at most 1000 rows
    // are read.
    for (int guard = 0; guard < 1000; ++guard) {
        std::string t(static_cast<size_t>(cb.cp_tup_length), '\0');
        QZcplgstart(&cb);
        rig.s.ses->ses_err1 = 0;
        i4 r = 0;
        // A group that returns nonzero ends its row, and later groups are not read.
        for (i4 g = 0; g < cb.cp_num_groups && r == 0; ++g) {
            QZ_CP_GROUP& grp = cb.cp_copy_group[g];
            cb.cp_rowstate = 0;
            r = cb.cp_convert ? QZcpfrom_formatted(QZLQthThread(), &cb, &grp, t.data() + grp.cpg_tup_offset)
                              : QZcpfrom_binary(QZLQthThread(), &cb, &grp, t.data() + grp.cpg_tup_offset);
        }
        // 9900 is the end of the data, not a row, so nothing is recorded for it.
        if (r == 9900) break;
        p->results.push_back(r);
        p->tuples.push_back(t);
        p->logged.emplace_back(cb.cp_logbuf != nullptr ? std::string(cb.cp_logbuf, static_cast<size_t>(cb.cp_logpos - cb.cp_logbuf)) : "");
        if (r != 0) p->last_error = rig.s.ses->ses_err1;
        // Bad rows count too.
        ++cb.cp_rowcount;
        if (!cb.cp_continue) break;
    }
    p->blanked = cb.cp_blanked;
    p->truncated = cb.cp_truncated;
    if (cb.cp_file != nullptr) std::fclose(cb.cp_file);
    // Cleared before the cleanup, so that it finds no pointer to a closed stream.
    cb.cp_file = nullptr;
    QZcpcleanup(rig.s.ses, &cb);
}

inline std::string i4b(i4 v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// A varchar value: a two-byte count, the text, then zeros up to cap + 2 bytes. vch("ab", 10) is 12
// bytes, the width of the second column of kTwo.
inline std::string vch(const std::string& s, i4 cap) {
    u_i2 n = static_cast<u_i2>(s.size());
    std::string r(reinterpret_cast<const char*>(&n), 2);
    r += s;
    r.resize(static_cast<size_t>(cap) + 2, '\0');
    return r;
}
// Blank-padded to len; a longer text is cut.
inline std::string chr(const std::string& s, i4 len) {
    std::string r = s;
    r.resize(static_cast<size_t>(len), ' ');
    return r;
}
// A nullable integer is five bytes, the value and then a null byte: 0 for a value, 1 for null over
// four zero bytes.
inline std::string nint(std::optional<i4> v) { return v ? i4b(*v) + '\0' : std::string(4, '\0') + '\1'; }

inline const std::vector<Col> kTwo = {{4, 30}, {12, 21}};
inline const std::vector<Dom> kTab = {{"n", 32, -1, 0, "\t"}, {"v", 32, -1, 1, "\n"}};

inline std::string joined(const std::vector<std::string>& v) {
    std::string r;
    for (const std::string& s : v) r += s;
    return r;
}

}  // namespace copyrowtest
