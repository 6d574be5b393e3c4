// Host forms of the message bodies most used, as the encoder lays them out
// for a client above API level 4: elements at their natural alignment,
// explicit arrays and database values reached through pointers, implied
// arrays following the fixed part back to back. The wire forms of the same
// bodies are in embed/hdr/gcamsg.h.
//
//   GCA_DATA_VALUE  0 type  4 precision  8 length  16 value pointer     (24)
//   GCA_NAME        0 length  8 pointer to the characters               (16)
//   GCA_Q_DATA      0 language  4 modifier; data values follow at 8      (8)
//   GCA_RE_DATA     ten i4, 40 logical key characters[16]               (56)
//   GCA_ER_DATA     0 element count; elements follow at 8                (8)
//   GCA_E_ELEMENT   six i4, 24 pointer to the parameters                (32)
//   GCA_TD_DATA     four i4; column entries follow at 16                (16)
//   GCA_COL_ATT     12-byte value head, 12 name length, 16 name pointer (24)
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"

namespace gca_host {

struct GCA_DATA_VALUE {
    i4 gca_type;
    i4 gca_precision;
    i4 gca_l_value;
    void* gca_value;
};
static_assert(sizeof(GCA_DATA_VALUE) == 24 && offsetof(GCA_DATA_VALUE, gca_value) == 16);

struct GCA_NAME {
    i4 gca_l_name;
    char* gca_name;
};
static_assert(sizeof(GCA_NAME) == 16 && offsetof(GCA_NAME, gca_name) == 8);

struct GCA_ID {
    i4 gca_index[2];
    char gca_name[64];
};
static_assert(sizeof(GCA_ID) == 72 && offsetof(GCA_ID, gca_name) == 8);

struct alignas(8) GCA_Q_DATA {   // GCA_DATA_VALUEs follow
    i4 gca_language_id;
    i4 gca_query_modifier;
};
static_assert(sizeof(GCA_Q_DATA) == 8);

struct GCA_RE_DATA {
    i4 gca_rid;
    i4 gca_rqstatus;
    i4 gca_rowcount;
    i4 gca_rhistamp;
    i4 gca_rlostamp;
    i4 gca_cost;
    i4 gca_errd0;
    i4 gca_errd1;
    i4 gca_errd4;
    i4 gca_errd5;
    char gca_logkey[16];
};
static_assert(sizeof(GCA_RE_DATA) == 56 && offsetof(GCA_RE_DATA, gca_logkey) == 40);

struct GCA_E_ELEMENT {
    i4 gca_id_error;
    i4 gca_id_server;
    i4 gca_server_type;
    i4 gca_severity;
    i4 gca_local_error;
    i4 gca_l_error_parm;
    GCA_DATA_VALUE* gca_error_parm;
};
static_assert(sizeof(GCA_E_ELEMENT) == 32 && offsetof(GCA_E_ELEMENT, gca_error_parm) == 24);

struct alignas(8) GCA_ER_DATA {   // GCA_E_ELEMENTs follow
    i4 gca_l_e_element;
};
static_assert(sizeof(GCA_ER_DATA) == 8);

struct GCA_DBMS_VALUE {
    i4 db_data;
    i4 db_length;
    i2 db_datatype;
    i2 db_prec;
};
static_assert(sizeof(GCA_DBMS_VALUE) == 12);

struct GCA_COL_ATT {
    GCA_DBMS_VALUE gca_attdbv;
    i4 gca_l_attname;
    char* gca_attname;
};
static_assert(sizeof(GCA_COL_ATT) == 24 && offsetof(GCA_COL_ATT, gca_attname) == 16);

struct GCA_TD_DATA {   // GCA_COL_ATTs follow
    i4 gca_tsize;
    i4 gca_result_modifier;
    i4 gca_id_tdscr;
    i4 gca_l_col_desc;
};
static_assert(sizeof(GCA_TD_DATA) == 16);

struct GCA_USER_DATA {
    i4 gca_p_index;
    GCA_DATA_VALUE gca_p_value;
};
static_assert(sizeof(GCA_USER_DATA) == 32 && offsetof(GCA_USER_DATA, gca_p_value) == 8);

struct alignas(8) GCA_SESSION_PARMS {   // GCA_USER_DATAs follow
    i4 gca_l_user_data;
};
static_assert(sizeof(GCA_SESSION_PARMS) == 8);

struct GCA_TX_DATA {
    GCA_ID gca_tx_id;
    i4 gca_tx_type;
};
static_assert(sizeof(GCA_TX_DATA) == 76);

struct GCA_AK_DATA {
    i4 gca_ak_data;
};
static_assert(sizeof(GCA_AK_DATA) == 4);

struct GCA_ELEMENT_WIRE_TPL {
    i2 type;
    i2 precision;
    i4 length;
};

struct GCA_TO_ELEMENT {
    GCA_ELEMENT_WIRE_TPL tpl;
    i4 od_ptr;
    i4 arr_stat;
};
static_assert(sizeof(GCA_TO_ELEMENT) == 16);

struct GCA_OBJECT_DESC {
    char data_object_name[32];
    i4 flags;
    i4 el_count;
    GCA_TO_ELEMENT* ddr_list;
};
static_assert(sizeof(GCA_OBJECT_DESC) == 48 && offsetof(GCA_OBJECT_DESC, ddr_list) == 40);

struct GCN_VAL {
    i4 l_value;
    char* value;
};
static_assert(sizeof(GCN_VAL) == 16);

}  // namespace gca_host
