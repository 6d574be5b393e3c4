// Tests only: the datatype session block the front end's start-up gives
// (zones from the installation tree) and the runtime state the host
// conversions ask for, fresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "embed/hdr/adh.h"
#include "embed/hdr/fe.h"

class HostSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        static ADF_SESSION_BLOCK* proto = [] {
            setenv("QZ_TIMEZONE_NAME", "GMT", 1);
            return FEadfcb();
        }();
        cb = *proto;
        state() = ADH_SESSION_STATE{};
        adh_session_state = [] { return &state(); };
    }
    void TearDown() override { adh_session_state = nullptr; }
    static ADH_SESSION_STATE& state() {
        static ADH_SESSION_STATE s{};
        return s;
    }
    ADF_SESSION_BLOCK cb{};
};
