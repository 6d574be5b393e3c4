// Set-up shared by the Unicode collation tests: a collation file loaded
// through aduucolinit and a datatype session that uses it.
#pragma once

#include <gtest/gtest.h>

#include "cl/hdr/me.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adu.h"
#include "common/hdr/aduucol.h"

namespace ucoltest {

// A fresh load of the installation's collation file `name` (null on failure).
inline ADU_UCOLL_TABLE* load(const char* name = "udefault") {
    ADU_UCOLL_TABLE* t = nullptr;
    void* var = nullptr;
    CL_SYSCALL_ERROR err{};
    EXPECT_EQ(aduucolinit(name, QZMEreqmem, &t, &var, &err), OK);
    return t;
}

// The generated table, loaded once per program.
inline ADU_UCOLL_TABLE* table() {
    static ADU_UCOLL_TABLE* t = load();
    return t;
}

// A session over table `t` with the given NFC flag and truncation mode.
struct Session {
    ADF_SESSION_BLOCK scb{};
    char text[1500]{};
    explicit Session(ADU_UCOLL_TABLE* t, i2 nfc = 0, i2 truncation = 1) {
        adftest::init_session(scb);
        scb.scb_error.err_buffer = text;
        scb.scb_error.err_buffer_size = sizeof text;
        scb.scb_unicode_collation = t;
        scb.scb_nfc = nfc;
        scb.scb_truncation = truncation;
    }
};

}  // namespace ucoltest
