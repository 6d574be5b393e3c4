// Tests only: copy maps written byte by byte from the map's layout
// (protocols 49 and 50): the table's columns, the domains with their
// conversions and null values.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/hdr/adi.h"
#include "embed/client/cgc_fake.h"
#include "embed/hdr/qzcopy.h"

namespace copytest {

using cgcfake::Body;

struct Col {
    i4 length;
    i2 type;
    i2 prec = 0;
};

struct Dom {
    std::string name;
    i4 type;
    i4 length;
    i4 col;                 // tuple column
    std::string delim;      // empty: no delimiter; else its 2 bytes
    i4 cvid = -1;
    i4 cvlen = 0;
    bool withnull = false;
    std::string nulltext{}; // raw bytes of the null value
    i4 nulltype = 0;        // protocol 50: the value's type (0: the domain's)
};

struct Map {
    i4 protocol = 50;
    u_i4 status = 0;
    i4 direction = CPY_FROM;
    i4 maxerrs = 0;
    std::string fname = std::string("data.in\0", 8);
    std::string logname;
    i4 modifier = 0;
    std::vector<Col> cols;
    std::vector<Dom> doms;
};

inline std::string bytes(const Map& m, std::optional<i4> fname_len = {}, std::optional<i4> ndoms = {}) {
    Body b;
    b.i4v(static_cast<i4>(m.status)).i4v(m.direction).i4v(m.maxerrs);
    b.i4v(fname_len.value_or(static_cast<i4>(m.fname.size()))).raw(m.fname);
    b.i4v(static_cast<i4>(m.logname.size())).raw(m.logname);
    i4 tsize = 0;
    for (const Col& c : m.cols) tsize += (std::abs(c.type) == 22 ? 0 : c.length);
    b.i4v(tsize).i4v(m.modifier).i4v(0).i4v(static_cast<i4>(m.cols.size()));
    for (const Col& c : m.cols) b.i4v(0).i4v(c.length).i2v(c.type).i2v(c.prec).i4v(0);
    b.i4v(ndoms.value_or(static_cast<i4>(m.doms.size())));
    for (const Dom& d : m.doms) {
        std::string name = d.name;
        name.resize(64, '\0');
        b.raw(name).i4v(d.type);
        if (m.protocol >= 50) b.i4v(0);
        b.i4v(d.length).i4v(d.delim.empty() ? 0 : 1).i4v(static_cast<i4>(d.delim.size()));
        std::string delim = d.delim;
        delim.resize(2, '\0');
        b.raw(delim).i4v(d.col).i4v(d.cvid);
        if (m.protocol >= 50) b.i4v(0);
        b.i4v(d.cvlen).i4v(d.withnull ? 1 : 0);
        if (m.protocol < 50) {
            b.i4v(static_cast<i4>(d.nulltext.size())).raw(d.nulltext);
        } else if (d.nulltext.empty()) {
            b.i4v(0);
        } else {
            b.i4v(1).i4v(d.nulltype != 0 ? d.nulltype : d.type).i4v(0).i4v(static_cast<i4>(d.nulltext.size())).raw(
                d.nulltext);
        }
    }
    return b.b;
}

// A COPY coercion id from the catalog.
inline i2 coercion(i2 from, i2 into) {
    i2 fi = -1;
    EXPECT_EQ(adi_cpficoerce(QZLQthThread()->thr_cursession->ses_adfcb, from, into, &fi), 0);
    return fi;
}

}  // namespace copytest
