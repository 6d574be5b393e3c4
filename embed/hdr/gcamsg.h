// Bodies of the GCA messages that the client writes and reads.
//
// Every body follows the 24-byte buffer header in the data area of a send
// or receive buffer. The client builds and parses them in its own byte
// order, fields packed one after another with no padding; the
// communication facility converts them for the wire by the descriptor of
// the message type. The structures below are the fixed heads; a body's
// variable part (values, names, repeated elements) follows its head.
//
// GCA_DATA_VALUE (12-byte head, then gca_l_value bytes):
//   0 i32 gca_type       datatype id, negative when nullable
//   4 i32 gca_precision  decimal: precision * 256 + scale
//   8 i32 gca_l_value    bytes of the value that follow
//  12 ...  gca_value     storage form: varying types lead with a u16
//                        count, nullable types end with the null byte
//
// GCA_ID (72): i32 gca_index[0], i32 gca_index[1], char[64] gca_name.
// GCA_NAME: i32 gca_l_name, then that many bytes, no terminator.
//
// GCA_Q_DATA (QUERY, DEFINE, CREPROC, DRPPROC):
//   0 i32 gca_language_id  4 i32 gca_query_modifier  8 GCA_DATA_VALUEs
//
// GCA_RE_DATA (56): rid, rqstatus, rowcount, hi stamp, lo stamp, cost,
//   errd 0, 1, 4, 5 (i32 each), u8 logkey[16] at 40.
//
// GCA_ER_DATA: i32 gca_l_e_element, then elements of
//   0 id_error  4 id_server  8 server_type  12 severity  16 local_error
//  20 l_error_parm (i32 each)  24 l_error_parm x GCA_DATA_VALUE
//
// GCA_TD_DATA: 0 tsize  4 result_modifier  8 id_tdscr  12 l_col_desc,
//   then per column GCA_COL_ATT: i32 db_data (no meaning), i32 db_length,
//   i16 db_datatype, i16 db_prec, i32 l_attname, l_attname name bytes.
//
// GCA_SESSION_PARMS (MD_ASSOC): i32 gca_l_user_data, then to the end
//   {i32 gca_p_index, GCA_DATA_VALUE gca_p_value}.
//
// GCA_TX_DATA: GCA_ID, i32 tx_type.  GCA_RP_DATA (76): GCA_ID, i32 retstat.
// GCA_AT_DATA / GCA_AK_DATA: one i32.
// GCA_PROMPT_DATA: i32 prflags, prtimeout, prmaxlen, l_prmesg, values.
// GCA_PRREPLY_DATA: i32 prflags, l_prvalue, values.
// GCA1_FT_DATA: GCA_ID, i32 rowcount.  GCA2_FT_DATA: + i32 anchor, offset.
// GCA_XA_TX_DATA (160): i32 0, 0, 148, then GCA_XA_DIS_TRAN_ID (148).
#pragma once

#include <cstddef>

#include "cl/hdr/compat.h"
#include "comm/hdr/gca.h"

// ---- message types the facility's header does not name ----
inline constexpr i4 GCA_Q_BTRAN = 6;
inline constexpr i4 GCA_S_BTRAN = 7;
inline constexpr i4 GCA_ABORT = 8;
inline constexpr i4 GCA_SECURE = 9;
inline constexpr i4 GCA_DONE = 10;
inline constexpr i4 GCA_REFUSE = 11;
inline constexpr i4 GCA_COMMIT = 12;
inline constexpr i4 GCA_DEFINE = 14;
inline constexpr i4 GCA_INVOKE = 15;
inline constexpr i4 GCA_FETCH = 16;
inline constexpr i4 GCA_DELETE = 17;
inline constexpr i4 GCA_CLOSE = 18;
inline constexpr i4 GCA_C_INTO = 23;
inline constexpr i4 GCA_C_FROM = 24;
inline constexpr i4 GCA_TRACE = 29;
inline constexpr i4 GCA_Q_ETRAN = 30;
inline constexpr i4 GCA_S_ETRAN = 31;
inline constexpr i4 GCA_ROLLBACK = 34;
inline constexpr i4 GCA_Q_STATUS = 35;
inline constexpr i4 GCA_CREPROC = 36;
inline constexpr i4 GCA_DRPPROC = 37;
inline constexpr i4 GCA_INVPROC = 38;
inline constexpr i4 GCA_EVENT = 40;
inline constexpr i4 GCA1_C_INTO = 41;
inline constexpr i4 GCA1_C_FROM = 42;
inline constexpr i4 GCA1_DELETE = 43;
inline constexpr i4 GCA_XA_SECURE = 44;
inline constexpr i4 GCA1_INVPROC = 45;
inline constexpr i4 GCA_PROMPT = 46;
inline constexpr i4 GCA_PRREPLY = 47;
inline constexpr i4 GCA1_FETCH = 48;
inline constexpr i4 GCA2_FETCH = 49;
inline constexpr i4 GCA2_INVPROC = 50;
inline constexpr i4 GCA_RESTART = 0x500;
inline constexpr i4 GCA_XA_RESTART = 0x600;

// Query text travels as values of this datatype.
inline constexpr i2 DB_QTXT_TYPE = 51;

// ---- session parameter indexes (GCA_MD_ASSOC) ----
inline constexpr i4 GCA_EXCLUSIVE = 1;
inline constexpr i4 GCA_VERSION = 257;
inline constexpr i4 GCA_APPLICATION = 258;
inline constexpr i4 GCA_QLANGUAGE = 259;
inline constexpr i4 GCA_CWIDTH = 260;
inline constexpr i4 GCA_TWIDTH = 261;
inline constexpr i4 GCA_I1WIDTH = 262;
inline constexpr i4 GCA_I2WIDTH = 263;
inline constexpr i4 GCA_I4WIDTH = 264;
inline constexpr i4 GCA_F4WIDTH = 265;
inline constexpr i4 GCA_F4PRECISION = 266;
inline constexpr i4 GCA_F8WIDTH = 267;
inline constexpr i4 GCA_F8PRECISION = 268;
inline constexpr i4 GCA_NLANGUAGE = 270;
inline constexpr i4 GCA_MPREC = 271;
inline constexpr i4 GCA_MLORT = 272;
inline constexpr i4 GCA_DATE_FORMAT = 273;
inline constexpr i4 GCA_TIMEZONE = 274;
inline constexpr i4 GCA_TIMEZONE_NAME = 275;
inline constexpr i4 GCA_YEAR_CUTOFF = 276;
inline constexpr i4 GCA_SL_TYPE = 288;
inline constexpr i4 GCA_DBNAME = 513;
inline constexpr i4 GCA_IDX_STRUCT = 514;
inline constexpr i4 GCA_RES_STRUCT = 515;
inline constexpr i4 GCA_EUSER = 516;
inline constexpr i4 GCA_MATHEX = 517;
inline constexpr i4 GCA_F4STYLE = 518;
inline constexpr i4 GCA_F8STYLE = 519;
inline constexpr i4 GCA_MSIGN = 520;
inline constexpr i4 GCA_DECIMAL = 521;
inline constexpr i4 GCA_APLID = 522;
inline constexpr i4 GCA_GRPID = 523;
inline constexpr i4 GCA_DECFLOAT = 524;
inline constexpr i4 GCA_RUPASS = 525;
inline constexpr i4 GCA_MISC_PARM = 526;
inline constexpr i4 GCA_STRTRUNC = 527;
inline constexpr i4 GCA_DATE_ALIAS = 528;
inline constexpr i4 GCA_XUPSYS = 769;
inline constexpr i4 GCA_SUPSYS = 770;
inline constexpr i4 GCA_WAIT_LOCK = 771;
inline constexpr i4 GCA_CAN_PROMPT = 784;
inline constexpr i4 GCA_GW_PARM = 1024;

// ---- query modifier bits (GCA_Q_DATA) ----
inline constexpr i4 GCA_NAMES_MASK = 0x1;
inline constexpr i4 GCA_SINGLE_MASK = 0x2;
inline constexpr i4 GCA_COMP_MASK = 0x10;
inline constexpr i4 GCA_FORMS_MASK = 0x20;

// ---- result modifier bits (GCA_TD_DATA) ----
inline constexpr i4 GCA_NAMES_FOLLOW = 0x1;
inline constexpr i4 GCA_RESULT_KEPT = 0x4;
inline constexpr i4 GCA_RESULT_COMP = 0x10;

// ---- building blocks ----
struct GCA_DATA_VALUE {   // head; gca_l_value bytes follow
    i4 gca_type;
    i4 gca_precision;
    i4 gca_l_value;
};
static_assert(sizeof(GCA_DATA_VALUE) == 12);
static_assert(offsetof(GCA_DATA_VALUE, gca_l_value) == 8);
inline constexpr i4 GCA_DV_HEAD = 12;

struct GCA_ID {
    i4 gca_index[2];
    char gca_name[64];
};
static_assert(sizeof(GCA_ID) == 72);
static_assert(offsetof(GCA_ID, gca_name) == 8);

struct GCA_NAME {   // head; gca_l_name bytes follow
    i4 gca_l_name;
};
static_assert(sizeof(GCA_NAME) == 4);

// ---- bodies ----
struct GCA_Q_DATA {   // head; GCA_DATA_VALUEs follow
    i4 gca_language_id;
    i4 gca_query_modifier;
};
static_assert(sizeof(GCA_Q_DATA) == 8);

// gca_rqstatus bit: the statement failed.
inline constexpr i4 GCA_FAIL_MASK = 0x8;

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
    u_i1 gca_logkey[16];
};
static_assert(sizeof(GCA_RE_DATA) == 56);
static_assert(offsetof(GCA_RE_DATA, gca_rowcount) == 8);
static_assert(offsetof(GCA_RE_DATA, gca_rhistamp) == 12);
static_assert(offsetof(GCA_RE_DATA, gca_cost) == 20);
static_assert(offsetof(GCA_RE_DATA, gca_errd5) == 36);
static_assert(offsetof(GCA_RE_DATA, gca_logkey) == 40);
inline constexpr i4 GCA_ROWCOUNT_NONE = -99;

struct GCA_ER_DATA {   // head; elements follow
    i4 gca_l_e_element;
};
static_assert(sizeof(GCA_ER_DATA) == 4);

struct GCA_E_ELEMENT {   // head; gca_l_error_parm GCA_DATA_VALUEs follow
    i4 gca_id_error;
    i4 gca_id_server;
    i4 gca_server_type;
    i4 gca_severity;
    i4 gca_local_error;
    i4 gca_l_error_parm;
};
static_assert(sizeof(GCA_E_ELEMENT) == 24);
static_assert(offsetof(GCA_E_ELEMENT, gca_severity) == 12);
static_assert(offsetof(GCA_E_ELEMENT, gca_l_error_parm) == 20);
inline constexpr i4 GCA_ERMESSAGE = 0x1;    // severity: a user message
inline constexpr i4 GCA_ERFORMATTED = 0x10; // severity: text pre-formatted

struct GCA_DBMS_VALUE {
    i4 db_data;   // no meaning on the wire
    i4 db_length;
    i2 db_datatype;
    i2 db_prec;
};
static_assert(sizeof(GCA_DBMS_VALUE) == 12);
static_assert(offsetof(GCA_DBMS_VALUE, db_datatype) == 8);

struct GCA_COL_ATT {   // head; gca_l_attname name bytes follow
    GCA_DBMS_VALUE gca_attdbv;
    i4 gca_l_attname;
};
static_assert(sizeof(GCA_COL_ATT) == 16);
static_assert(offsetof(GCA_COL_ATT, gca_l_attname) == 12);

struct GCA_TD_DATA {   // head; gca_l_col_desc GCA_COL_ATTs follow
    i4 gca_tsize;
    i4 gca_result_modifier;
    i4 gca_id_tdscr;
    i4 gca_l_col_desc;
};
static_assert(sizeof(GCA_TD_DATA) == 16);
static_assert(offsetof(GCA_TD_DATA, gca_l_col_desc) == 12);

struct GCA_SESSION_PARMS {   // head; {i32 index, GCA_DATA_VALUE} to the end
    i4 gca_l_user_data;
};
static_assert(sizeof(GCA_SESSION_PARMS) == 4);

struct GCA_TX_DATA {
    GCA_ID gca_tx_id;
    i4 gca_tx_type;
};
static_assert(sizeof(GCA_TX_DATA) == 76);

struct GCA_RP_DATA {
    GCA_ID gca_procid;
    i4 gca_retstat;
};
static_assert(sizeof(GCA_RP_DATA) == 76);
static_assert(offsetof(GCA_RP_DATA, gca_retstat) == 72);

struct GCA_AT_DATA {
    i4 gca_itype;
};
struct GCA_AK_DATA {
    i4 gca_ak_data;
};
static_assert(sizeof(GCA_AT_DATA) == 4 && sizeof(GCA_AK_DATA) == 4);

struct GCA1_FT_DATA {
    GCA_ID gca_cursor_id;
    i4 gca_rowcount;
};
static_assert(sizeof(GCA1_FT_DATA) == 76);

struct GCA2_FT_DATA {
    GCA_ID gca_cursor_id;
    i4 gca_rowcount;
    i4 gca_anchor;
    i4 gca_offset;
};
static_assert(sizeof(GCA2_FT_DATA) == 84);
static_assert(offsetof(GCA2_FT_DATA, gca_offset) == 80);

struct GCA_PROMPT_DATA {   // head; gca_l_prmesg GCA_DATA_VALUEs follow
    i4 gca_prflags;
    i4 gca_prtimeout;
    i4 gca_prmaxlen;
    i4 gca_l_prmesg;
};
static_assert(sizeof(GCA_PROMPT_DATA) == 16);

struct GCA_PRREPLY_DATA {   // head; gca_l_prvalue GCA_DATA_VALUEs follow
    i4 gca_prflags;
    i4 gca_l_prvalue;
};
static_assert(sizeof(GCA_PRREPLY_DATA) == 8);
inline constexpr i4 GCA_PRREPLY_NOECHO = 0x2;

struct GCA_XA_DIS_TRAN_ID {
    i4 formatID;
    i4 gtrid_length;
    i4 bqual_length;
    char data[128];
    i4 branch_seqnum;
    i4 branch_flag;
};
static_assert(sizeof(GCA_XA_DIS_TRAN_ID) == 148);
static_assert(offsetof(GCA_XA_DIS_TRAN_ID, branch_seqnum) == 140);

struct GCA_XA_TX_DATA {
    i4 gca_xa_type;        // written as a value head: 0
    i4 gca_xa_precision;   // 0
    i4 gca_xa_l_value;     // 148
    GCA_XA_DIS_TRAN_ID gca_xa_dis_tran_id;
};
static_assert(sizeof(GCA_XA_TX_DATA) == 160);
