// Set-up shared by the string-function tests: a datatype session under one
// of three installation character sets, and the process-wide character-set
// state put back afterwards.
//
//   single  the built-in Latin-1 tables; no multi-byte flag
//   utf8    the installation's "utf8" description, the UTF-8 flags of the
//           server and the session
//   dbl     a small double-byte description written by the test: bytes
//           0xA1..0xFE are lead and trail bytes, 0xA1 also a space (so
//           0xA1 0xA1 is the double-byte space); ASCII as in Latin-1
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cl/hdr/cm.h"
#include "common/adf/adc/adf_test_session.h"

namespace adutest {

enum class Charset { single, utf8, dbl };

inline const char* name(Charset c) { return c == Charset::single ? "single" : c == Charset::utf8 ? "utf8" : "dbl"; }

// The double-byte description file, written once per program.
inline std::string dbl_desc_path() {
    static std::string path;
    if (!path.empty()) return path;
    std::vector<u_i1> d(CM_DESC_SIZE);
    for (int c = 0; c < 256; ++c) {
        u_i2 a = c < 0x80 ? CM_DefAttrTab[c] : 0;
        if (c >= 0xA1 && c <= 0xFE) a = CM_A_DBL1 | CM_A_DBL2;
        if (c == 0xA1) a |= CM_A_SPACE;
        d[2 * c] = static_cast<u_i1>(a & 0xFF);
        d[2 * c + 1] = static_cast<u_i1>(a >> 8);
        d[512 + c] = c < 0x80 ? CM_DefCaseTab[c] : static_cast<u_i1>(c);
    }
    char tmpl[] = "/tmp/qz-dbl-desc-XXXXXX";
    const int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    std::ofstream(tmpl, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), CM_DESC_SIZE);
    path = tmpl;
    std::atexit([] { std::remove(path.c_str()); });
    return path;
}

// A session under `cs`; the character-set state, the server's flags and
// the session's UTF-8 flag are put back when it goes.
class CharsetSession {
  public:
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};

    explicit CharsetSession(Charset cs, i2 truncation = 1) {
        EXPECT_EQ(adftest::init_session(scb), E_DB_OK);
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        scb.scb_truncation = truncation;
        attr_ = CM_AttrTab;
        case_ = CM_CaseTab;
        dbl_ = CM_isDBL;
        utf8_ = CM_isUTF8;
        flags_ = Adf_globs->srv_flags;
        CL_SYSCALL_ERROR err{};
        Adf_globs->srv_flags &= ~(ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE);
        CM_AttrTab = CM_DefAttrTab;
        CM_CaseTab = CM_DefCaseTab;
        CM_isDBL = 0;
        CM_isUTF8 = 0;
        scb.scb_utf8 = 0;
        if (cs == Charset::utf8) {
            EXPECT_EQ(CMread_attr("utf8", nullptr, &err), OK);
            CM_isDBL = 1;
            CM_isUTF8 = 1;
            Adf_globs->srv_flags |= ADF_SRV_FLAG_UTF8 | ADF_SRV_FLAG_MULTIBYTE;
            scb.scb_utf8 = 1;
        } else if (cs == Charset::dbl) {
            EXPECT_EQ(CMread_attr("dbl", dbl_desc_path().c_str(), &err), OK);
            CM_isDBL = 1;
            Adf_globs->srv_flags |= ADF_SRV_FLAG_MULTIBYTE;
        }
    }
    ~CharsetSession() {
        CM_AttrTab = attr_;
        CM_CaseTab = case_;
        CM_isDBL = dbl_;
        CM_isUTF8 = utf8_;
        Adf_globs->srv_flags = flags_;
    }
    CharsetSession(const CharsetSession&) = delete;
    CharsetSession& operator=(const CharsetSession&) = delete;

  private:
    const u_i2* attr_;
    const u_i1* case_;
    u_i1 dbl_, utf8_;
    u_i4 flags_;
};

}  // namespace adutest
