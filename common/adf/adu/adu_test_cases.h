// Shared by the tests of the scalar, cipher and information functions:
// bytes as hex text, arguments written as text, one table case run through
// the catalog, and a list of direct calls that must fail.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/adf/adu/adu_test_charsets.h"
#include "tools/testsupport/fi_harness.h"

namespace adutest {

inline std::string from_hex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}
inline std::string to_hex(const std::string& b) {
    std::string out;
    char two[3];
    for (unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// An argument: i<w>:n an integer of w bytes (4 when no w); v:, c:, ch:, t:,
// b:, vb: a varchar, c, char, text, byte or byte varying of the bytes after
// the colon, sized to fit (ch12: gives a declared size of 12).
inline fiharness::Value arg(const std::string& text) {
    const size_t colon = text.find(':');
    std::string kind = text.substr(0, colon);
    const std::string body = text.substr(colon + 1);
    if (kind[0] == 'i') return fiharness::integer(std::stoll(body), kind.size() > 1 ? std::stoi(kind.substr(1)) : 4);
    i4 size = -1;
    const size_t digits = kind.find_first_of("0123456789");
    if (digits != std::string::npos) {
        size = std::stoi(kind.substr(digits));
        kind = kind.substr(0, digits);
    }
    const i2 type = kind == "c" ? DB_CHR_TYPE : kind == "ch" ? DB_CHA_TYPE : kind == "t" ? DB_TXT_TYPE
                  : kind == "b" ? DB_BYTE_TYPE : kind == "vb" ? DB_VBYTE_TYPE : DB_VCH_TYPE;
    return fiharness::str(type, body, size);
}

struct CatalogCase {
    const char* fn;
    std::vector<std::string> args;
    std::string want;   // an integer result in decimal, else the result's bytes
                        // (a fixed-length one without its trailing blanks)
    i4 err = 0;         // the error number instead
    u_i4 caps = ADF_CAP_INT8 | 0x20;   // the session's peer capabilities
};

// Resolves the case's function over its arguments, calls it and checks the
// answer or the error.
inline void run_catalog_case(const CatalogCase& c) {
    std::string desc = std::string(c.fn) + "(";
    for (const std::string& a : c.args) desc += a + ", ";
    SCOPED_TRACE(desc + ")");
    CharsetSession s(Charset::single);
    s.scb.scb_peer_caps = c.caps;
    std::vector<fiharness::Value> values;
    for (const std::string& a : c.args) values.push_back(arg(a));
    std::vector<const fiharness::Value*> ptrs;
    for (const fiharness::Value& v : values) ptrs.push_back(&v);
    const auto r = fiharness::call(s.scb, c.fn, ptrs);
    if (c.err != 0) {
        EXPECT_NE(r.status, E_DB_OK);
        EXPECT_EQ(r.err_id, c.err) << std::hex << r.err_id;
        EXPECT_TRUE(r.where.empty()) << r.where;
        return;
    }
    ASSERT_EQ(r.status, E_DB_OK) << r.where << " error " << std::hex << r.err_id << " " << s.text;
    const i2 t = static_cast<i2>(std::abs(r.value.desc.db_datatype));
    std::string got = t == DB_INT_TYPE ? std::to_string(fiharness::int_of(r.value)) : fiharness::bytes_of(r.value);
    if (t == DB_CHA_TYPE || t == DB_CHR_TYPE)
        while (!got.empty() && got.back() == ' ') got.pop_back();
    EXPECT_EQ(got, c.want);
}

// A direct call that must fail with `err`, its text holding `text`.
struct FailingCall {
    const char* what;
    std::function<DB_STATUS()> run;
    i4 err;
    const char* text = "";
};
inline void expect_failures(ADF_SESSION_BLOCK& scb, char* text, size_t text_size,
                            const std::vector<FailingCall>& calls) {
    for (const FailingCall& c : calls) {
        SCOPED_TRACE(c.what);
        std::memset(text, 0, text_size);
        scb.scb_error.err_id = 0;
        EXPECT_NE(c.run(), E_DB_OK);
        EXPECT_EQ(scb.scb_error.err_id, c.err);
        EXPECT_NE(std::string(text).find(c.text), std::string::npos) << text;
    }
}

}  // namespace adutest
