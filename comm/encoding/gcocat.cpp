// The descriptor catalogue: one object descriptor for the body of every
// message type, one for every kind of database value (plain and nullable),
// and the nested descriptors they refer to. Constant data; the compiler
// (gcocomp.cpp) turns it into programs.
//
// Shorthand below: I1..I8 integers, F4/F8 floats, c1 characters, b1 bytes
// (c1/b1/inN take an array status); at(code, length, status) an atom with an array status, ob(od, status) a
// nested object. Nested descriptors are defined before their users.
#include <iterator>

#include "comm/hdr/gco.h"

namespace {

// A null object pointer is what marks an element as an atom: the compiler tests that pointer
// before it looks at the type triple. The middle member of the triple is the precision, which is 0
// for every atom built here, so neighbouring atoms can differ only in code and length when comp_od
// looks for runs of equal elements.
constexpr GCA_ELEMENT at(i2 code, i4 len, i4 stat = GCA_NOTARRAY) {
    return {{code, 0, len}, nullptr, stat};
}
// The type triple stays zero because comp_el takes its nested branch as soon as the pointer is set
// and never reads it. The element keeps the address of `od`, not a copy, so the descriptor must
// have static storage and be defined earlier in the file. That order also rules out a cycle, which
// the recursive walks in the compiler and the dump rely on.
constexpr GCA_ELEMENT ob(const GCA_OBJECT_DESC& od, i4 stat = GCA_NOTARRAY) {
    return {{0, 0, 0}, &od, stat};
}
// These are single items, and comp_od joins neighbours with the same code and length into one
// counted run. The six I4 of od_gcm_msg_hdr therefore cost one OP_PUSH_LIT 6 and one OP_CV_I4
// instead of six pairs. A nullable i1, written I1, I1, is likewise converted as a run of two.
constexpr GCA_ELEMENT I1 = at(GCO_ATOM_INT, 1), I2 = at(GCO_ATOM_INT, 2), I4 = at(GCO_ATOM_INT, 4),
                      I8 = at(GCO_ATOM_INT, 8), F4 = at(GCO_ATOM_FLOAT, 4),
                      F8 = at(GCO_ATOM_FLOAT, 8);
// The item length is 1, so the status alone says how many characters there are or where their
// count comes from. Characters take their own path in each array branch of comp_el: the count is
// pushed by reference and updated after the conversion, or the field is limited and padded. c1(64)
// is a field of exactly 64 host bytes.
constexpr GCA_ELEMENT c1(i4 stat) { return at(GCO_ATOM_CHAR, 1, stat); }
// Bytes use the same statuses as characters, but their count is pushed by value and no update
// follows. Writing c1 where b1 is meant therefore changes the instructions around the data and not
// just the conversion itself.
constexpr GCA_ELEMENT b1(i4 stat) { return at(GCO_ATOM_BYTE, 1, stat); }
// A positive status here is a plain repeat count, as in in1(2) for two neighbouring one-byte
// integers.
constexpr GCA_ELEMENT in1(i4 stat) { return at(GCO_ATOM_INT, 1, stat); }
// This also carries the two-byte character types, so their data goes through OP_CV_I2. With TPL
// the compiler emits OP_DIVIDE 2, because the declared length is in bytes while the conversion
// counts items: 10 declared bytes make 5 items.
constexpr GCA_ELEMENT in2(i4 stat) { return at(GCO_ATOM_INT, 2, stat); }
// The length passed to at() is that of one item, so in4(2) takes 2 * 4 = 8 host bytes and is
// aligned like a single i4.
constexpr GCA_ELEMENT in4(i4 stat) { return at(GCO_ATOM_INT, 4, stat); }
// Each status selects one branch of comp_el. IMP repeats until the input ends, so it has to be the
// last element of a message body. EXP, SEG, VCH and PAD need an i2 or i4 count directly in front
// of them; without one the program gets an OP_ERROR there. TPL works on the declared length that
// comp_tpl pushes before the call. LST is accepted only on a nested object with exactly two
// elements, an indicator and a segment.
constexpr i4 IMP = GCA_VARIMPAR, EXP = GCA_VAREXPAR, LST = GCA_VARLSTAR, SEG = GCA_VARSEGAR,
             TPL = GCA_VARTPLAR, VCH = GCA_VARVCHAR, PAD = GCA_VARPADAR;

// Defines the element array and the descriptor that points at it, with the count taken from the
// array so that the two cannot disagree. Both are constexpr at namespace scope, hence static, and
// their addresses may be used in later descriptors and in the tables below. The flags are read by
// comp_tpl, where they decide whether the declared length is pushed, checked and added to the row
// size. A descriptor needs at least one element, since an array of none is not valid C++.
#define OD(sym, name, flags, ...)                                                     \
    constexpr GCA_ELEMENT sym##_el[] = {__VA_ARGS__};                                 \
    constexpr GCA_OBJECT_DESC sym = {name, flags, static_cast<i4>(std::size(sym##_el)), \
                                     sym##_el};

// ---- nested descriptors ----
OD(od_data_value, "GCA_DATA_VALUE", 3, I4, I4, I4, b1(EXP))
OD(od_id, "GCA_ID", 3, in4(2), c1(64))
OD(od_name, "GCA_NAME", 3, I4, c1(EXP))
OD(od_dbms_value, "GCA_DBMS_VALUE", 3, I4, I4, I2, I2)
OD(od_gca_tpl, "GCA_TPL", 3, I2, I2, I4)
OD(od_gcn_val, "GCN_VAL", 3, I4, c1(EXP))
OD(od_blob_header, "blob header", 3, I4, in4(2))
OD(od_lchr_segment, "long varchar segment", 7, I2, c1(SEG))
OD(od_lbyt_segment, "long byte segment", 7, I2, b1(SEG))
OD(od_nlchr_segment, "long nvarchar segment", 7, I2, in2(SEG))
OD(od_lchr_list, "long varchar segment list", 7, I4, ob(od_lchr_segment))
OD(od_lbyt_list, "long byte segment list", 7, I4, ob(od_lbyt_segment))
OD(od_nlchr_list, "long nvarchar segment list", 7, I4, ob(od_nlchr_segment))
OD(od_xa_dis_tran_id, "GCA_XA_DIS_TRAN_ID", 3, I4, I4, I4, b1(128), I4, I4)
OD(od_gcm_msg_hdr, "GCM_MSG_HDR", 3, I4, I4, I4, I4, I4, I4)
OD(od_gcm_identifier, "GCM_VAR_IDENTIFIER", 3, I4, c1(EXP), I4, c1(EXP))
OD(od_gcm_value, "GCM_VAR_BINDING", 3, I4, c1(EXP))
OD(od_gcm_var, "GCM_VAR_BINDING", 3, ob(od_gcm_identifier), ob(od_gcm_value), I4)
OD(od_gcm_trap_hdr, "GCM_TRAP_HDR", 3, I4, I4, I4, I4, c1(EXP))
OD(od_gca_element, "GCA_ELEMENT", 3, ob(od_gca_tpl), I4, I4)
OD(od_gcn_rmt_addr, "GCN_RMT_ADDR", 3, ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val))
OD(od_gcn_req_tuple, "GCN_REQ_TUPLE", 3, ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val),
   ob(od_gcn_val))
OD(od_gcn_lcl_addr, "GCN_LCL_ADDR", 3, ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val))
OD(od_gcn_rmt_data, "GCN_RMT_DATA", 3, I4, ob(od_gcn_val))
OD(od_col_att, "GCA_COL_ATT", 3, ob(od_dbms_value), I4, c1(EXP))
OD(od_tup_descr, "GCA_TUP_DESCR", 3, I4, I4, I4, I4, ob(od_col_att, EXP))
OD(od_cprdd, "GCA_CPRDD", 3, c1(64), I4, I4, I4, I4, c1(2), I4, I4, I4, I4, I4, c1(EXP))
OD(od1_cprdd, "GCA1_CPRDD", 3, c1(64), I4, I4, I4, I4, I4, c1(2), I4, I4, I4, I4, I4, I4,
   ob(od_data_value, EXP))
OD(od_p_param, "GCA_P_PARAM", 3, ob(od_name), I4, ob(od_data_value))
OD(od_user_data, "GCA_USER_DATA", 3, I4, ob(od_data_value))
OD(od_e_element, "GCA_E_ELEMENT", 3, I4, I4, I4, I4, I4, I4, ob(od_data_value, EXP))

// ---- message bodies ----
OD(od_session_parms, "GCA_SESSION_PARMS", 3, I4, ob(od_user_data, IMP))
OD(od_empty_msg, "GCA_EMPTY_DESC", 3, b1(IMP))
OD(od_er_data, "GCA_ER_DATA", 3, I4, ob(od_e_element, IMP))
OD(od_tx_data, "GCA_TX_DATA", 3, ob(od_id), I4)
OD(od_re_data, "GCA_RE_DATA", 3, I4, I4, I4, I4, I4, I4, I4, I4, I4, I4, c1(16))
OD(od_q_data, "GCA_Q_DATA", 3, I4, I4, ob(od_data_value, IMP))
OD(od_iv_data, "GCA_IV_DATA", 3, ob(od_id), ob(od_data_value, IMP))
OD(od_dl_data, "GCA_DL_DATA", 3, ob(od_id), ob(od_name))
OD(od_at_data, "GCA_AT_DATA", 3, I4)
OD(od_td_data, "GCA_TD_DATA", 3, I4, I4, I4, I4, ob(od_col_att, IMP))
OD(od_tu_data, "GCA_TU_DATA", 3, b1(IMP))
OD(od_cp_map, "GCA_CP_MAP", 3, I4, I4, I4, I4, c1(EXP), I4, c1(EXP), ob(od_tup_descr), I4,
   ob(od_cprdd, IMP))
OD(od_ak_data, "GCA_AK_DATA", 3, I4)
OD(od_tr_data, "GCA_TR_DATA", 3, c1(IMP))
OD(od_ip_data, "GCA_IP_DATA", 3, ob(od_id), I4, ob(od_p_param, IMP))
OD(od_rp_data, "GCA_RP_DATA", 3, ob(od_id), I4)
OD(od_ev_data, "GCA_EV_DATA", 3, ob(od_name), ob(od_name), ob(od_name), ob(od_data_value), I4,
   ob(od_data_value, IMP))
OD(od1_cp_map, "GCA1_CP_MAP", 3, I4, I4, I4, I4, c1(EXP), I4, c1(EXP), ob(od_tup_descr), I4,
   ob(od1_cprdd, IMP))
OD(od_dl1_data, "GCA1_DL_DATA", 3, ob(od_id), ob(od_name), ob(od_name))
OD(od_xa_tx_data, "GCA_XA_TX_DATA", 3, I4, I4, I4, ob(od_xa_dis_tran_id))
OD(od1_ip_data, "GCA1_IP_DATA", 3, ob(od_id), ob(od_name), I4, ob(od_p_param, IMP))
OD(od_prompt_data, "GCA_PROMPT_DATA", 3, I4, I4, I4, I4, ob(od_data_value, EXP))
OD(od_prreply_data, "GCA_PRREPLY_DATA", 3, I4, I4, ob(od_data_value, EXP))
OD(od1_ft_data, "GCA1_FT_DATA", 3, ob(od_id), I4)
OD(od2_ft_data, "GCA2_FT_DATA", 3, ob(od_id), I4, I4, I4)
OD(od2_ip_data, "GCA2_IP_DATA", 3, ob(od_name), ob(od_name), I4, ob(od_p_param, IMP))
OD(od_gcn_d_ns_resolve, "GCN_D_NS_RESOLVE", 3, ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val),
   ob(od_gcn_val), ob(od_gcn_val))
OD(od_gcn1_d_resolved, "GCN1_D_RESOLVED", 3, I4, ob(od_gcn_rmt_addr, EXP), ob(od_gcn_val),
   ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val), I4, ob(od_gcn_val, EXP))
OD(od_gcn_d_oper, "GCN_D_OPER", 3, I4, I4, ob(od_gcn_val), I4, ob(od_gcn_req_tuple, IMP))
OD(od_gcn_oper_data, "GCN_OPER_DATA", 3, I4, I4, ob(od_gcn_req_tuple, IMP))
OD(od_gcn_d_ns_authorize, "GCN_D_NS_AUTHORIZE", 3, I4, ob(od_gcn_val), ob(od_gcn_val),
   ob(od_gcn_val), I4)
OD(od_gcn_d_authorized, "GCN_D_AUTHORIZED", 3, I4, I4, ob(od_gcn_val, IMP))
OD(od_gcn_d_ns_2_resolve, "GCN_D_NS_2_RESOLVE", 3, ob(od_gcn_val), ob(od_gcn_val),
   ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val), ob(od_gcn_val))
OD(od_gcn2_d_resolved, "GCN2_D_RESOLVED", 3, ob(od_gcn_val), I4, ob(od_gcn_lcl_addr, EXP), I4,
   ob(od_gcn_rmt_addr, EXP), I4, ob(od_gcn_rmt_data, EXP))
OD(od_obj_desc, "GCA_OBJECT_DESC", 3, c1(32), I4, I4, ob(od_gca_element, EXP))
OD(od_xa_data, "GCA_XA_DATA", 3, I4, ob(od_xa_dis_tran_id))
OD(od_gcm_query_msg, "GCM_QUERY_MSG", 3, ob(od_gcm_msg_hdr), I4, ob(od_gcm_var, IMP))
OD(od_gcm_trap_msg, "GCM_TRAP_MSG", 3, ob(od_gcm_msg_hdr), ob(od_gcm_trap_hdr), I4,
   ob(od_gcm_var, IMP))

// ---- values ----
OD(od_int1, "i1", 3, I1)
OD(od_int1_n, "nullable i1", 3, I1, I1)
OD(od_int2, "i2", 3, I2)
OD(od_int2_n, "nullable i2", 3, I2, I1)
OD(od_int4, "i4", 3, I4)
OD(od_int4_n, "nullable i4", 3, I4, I1)
OD(od_int8, "i8", 3, I8)
OD(od_int8_n, "nullable i8", 3, I8, I1)
OD(od_flt4, "f4", 3, F4)
OD(od_flt4_n, "nullable f4", 3, F4, I1)
OD(od_flt8, "f8", 3, F8)
OD(od_flt8_n, "nullable f8", 3, F8, I1)
OD(od_dec, "decimal", 1, b1(TPL))
OD(od_dec_n, "nullable decimal", 1, b1(TPL), I1)
OD(od_money, "money", 3, F8)
OD(od_money_n, "nullable money", 3, F8, I1)
OD(od_c, "c", 1, c1(TPL))
OD(od_c_n, "nullable c", 1, c1(TPL), I1)
OD(od_char, "char", 1, c1(TPL))
OD(od_char_n, "nullable char", 1, c1(TPL), I1)
OD(od_vchr, "varchar", 1, I2, c1(PAD))
OD(od_vchr_n, "nullable varchar", 1, I2, c1(PAD), I1)
OD(od_vchr_c, "compressed varchar", 5, I2, c1(VCH))
OD(od_vchr_cn, "nullable compressed varchar", 5, I2, c1(VCH), I1)
OD(od_lchr, "long varchar", 7, ob(od_blob_header), ob(od_lchr_list, LST))
OD(od_lchr_n, "nullable long varchar", 7, ob(od_blob_header), ob(od_lchr_list, LST), I1)
OD(od_loc, "long locator", 3, ob(od_blob_header), I4)
OD(od_loc_n, "nullable long locator", 3, ob(od_blob_header), I4, I1)
OD(od_byte, "byte", 1, b1(TPL))
OD(od_byte_n, "nullable byte", 1, b1(TPL), I1)
OD(od_vbyt, "varbyte", 1, I2, b1(PAD))
OD(od_vbyt_n, "nullable varbyte", 1, I2, b1(PAD), I1)
OD(od_vbyt_c, "compressed varbyte", 5, I2, b1(VCH))
OD(od_vbyt_cn, "nullable compressed varbyte", 5, I2, b1(VCH), I1)
OD(od_lbyt, "long byte", 7, ob(od_blob_header), ob(od_lbyt_list, LST))
OD(od_lbyt_n, "nullable long byte", 7, ob(od_blob_header), ob(od_lbyt_list, LST), I1)
OD(od_text, "text", 1, I2, c1(PAD))
OD(od_text_n, "nullable text", 1, I2, c1(PAD), I1)
OD(od_text_c, "compressed text", 5, I2, c1(VCH))
OD(od_text_cn, "nullable compressed text", 5, I2, c1(VCH), I1)
OD(od_ltxt, "long text", 1, I2, c1(PAD))
OD(od_ltxt_n, "nullable long text", 1, I2, c1(PAD), I1)
OD(od_ltxt_c, "compressed long text", 5, I2, c1(VCH))
OD(od_ltxt_cn, "nullable compressed long text", 5, I2, c1(VCH), I1)
OD(od_qtxt, "query text", 1, c1(TPL))
OD(od_qtxt_n, "nullable query text", 1, c1(TPL), I1)
OD(od_nchar, "nchar", 1, in2(TPL))
OD(od_nchar_n, "nullable nchar", 1, in2(TPL), I1)
OD(od_nvchr, "nvarchar", 1, I2, in2(PAD))
OD(od_nvchr_n, "nullable nvarchar", 1, I2, in2(PAD), I1)
OD(od_nvchr_c, "compressed nvarchar", 5, I2, in2(VCH))
OD(od_nvchr_cn, "nullable compressed nvarchar", 5, I2, in2(VCH), I1)
OD(od_nlchr, "long nvarchar", 7, ob(od_blob_header), ob(od_nlchr_list, LST))
OD(od_nlchr_n, "nullable long nvarchar", 7, ob(od_blob_header), ob(od_nlchr_list, LST), I1)
OD(od_nqtxt, "UCS-2 query text", 1, in2(TPL))
OD(od_nqtxt_n, "nullable UCS-2 query text", 1, in2(TPL), I1)
OD(od_idate, "varnel date", 3, in1(2), in2(3), I4)
OD(od_idate_n, "nullable varnel date", 3, in1(2), in2(3), I4, I1)
OD(od_adate, "ansi date", 3, I2, in1(2))
OD(od_adate_n, "nullable ansi date", 3, I2, in1(2), I1)
OD(od_time, "time", 3, in4(2), in1(2))
OD(od_time_n, "nullable time", 3, in4(2), in1(2), I1)
OD(od_ts, "timestamp", 3, I2, in1(2), in4(2), in1(2))
OD(od_ts_n, "nullable timestamp", 3, I2, in1(2), in4(2), in1(2), I1)
OD(od_intym, "interval y/m", 3, I2, I1)
OD(od_intym_n, "nullable interval y/m", 3, I2, I1, I1)
OD(od_intds, "interval d/s", 3, in4(3))
OD(od_intds_n, "nullable interval d/s", 3, in4(3), I1)
OD(od_bool, "boolean", 3, I1)
OD(od_bool_n, "nullable boolean", 3, I1, I1)
OD(od_lkey, "logical key", 3, b1(16))
OD(od_lkey_n, "nullable logical key", 3, b1(16), I1)
OD(od_tkey, "table key", 3, b1(8))
OD(od_tkey_n, "nullable table key", 3, b1(8), I1)
OD(od_secl, "security label", 1, b1(TPL))
OD(od_secl_n, "nullable security label", 1, b1(TPL), I1)

#undef OD

}  // namespace

// The compiler recognises a data value by comparing against this address, not by looking at the
// contents. comp_od then pushes the three leading integers and emits OP_CALL_DV, and od_align
// answers with pointer alignment at once. A second descriptor with the same elements would go down
// the ordinary path: a run of three i4 followed by an explicit byte array. The object itself has
// internal linkage, so this pointer is how the other file reaches it.
const GCA_OBJECT_DESC* const gco_od_data_value = &od_data_value;

// Indexed by message type, so an entry must stay at its number and unused numbers hold null;
// gco_comp_msg gives those the OP_ERROR program. Several types share a descriptor but each still
// gets its own program, because OP_MSG_BEGIN carries the type. Entries 22 and 25 matter by
// address: every type that points at the same descriptor as they do gets the row loop instead of a
// compiled body. That is why od_empty_msg is a separate object although its single element equals
// that of od_tu_data.
const GCA_OBJECT_DESC* const gco_msg_ods[gco_l_msg_ods] = {
    nullptr, nullptr, &od_session_parms, &od_empty_msg, &od_er_data,       // 0-4
    &od_er_data, &od_tx_data, &od_re_data, &od_empty_msg, &od_tx_data,     // 5-9
    &od_re_data, &od_re_data, &od_empty_msg, &od_q_data, &od_q_data,       // 10-14
    &od_iv_data, &od_id, &od_dl_data, &od_id, &od_at_data,                 // 15-19
    &od_id, &od_td_data, &od_tu_data, &od_cp_map, &od_cp_map,              // 20-24
    &od_tu_data, &od_ak_data, &od_re_data, &od_er_data, &od_tr_data,       // 25-29
    &od_empty_msg, &od_re_data, &od_ak_data, &od_at_data, &od_empty_msg,   // 30-34
    &od_empty_msg, &od_q_data, &od_q_data, &od_ip_data, &od_rp_data,       // 35-39
    &od_ev_data, &od1_cp_map, &od1_cp_map, &od_dl1_data, &od_xa_tx_data,   // 40-44
    &od1_ip_data, &od_prompt_data, &od_prreply_data, &od1_ft_data, &od2_ft_data,  // 45-49
    &od2_ip_data, nullptr, nullptr, nullptr, nullptr,                      // 50-54
    nullptr, nullptr, nullptr, nullptr, nullptr,                           // 55-59
    nullptr, nullptr, nullptr, nullptr, &od_gcn_d_ns_resolve,              // 60-64
    &od_gcn1_d_resolved, &od_gcn_d_oper, &od_gcn_oper_data, &od_gcn_d_ns_authorize,
    &od_gcn_d_authorized,                                                  // 65-69
    &od_gcn_d_ns_2_resolve, &od_gcn2_d_resolved, nullptr, nullptr, nullptr,  // 70-74
    nullptr, nullptr, nullptr, nullptr, nullptr,                           // 75-79
    &od_td_data, &od_obj_desc, &od_empty_msg, nullptr, nullptr,            // 80-84
    nullptr, nullptr, nullptr, nullptr, nullptr,                           // 85-89
    &od_xa_data, &od_xa_data, &od_xa_data, &od_xa_data, &od_xa_data,       // 90-94
    nullptr, &od_gcm_query_msg, &od_gcm_query_msg, &od_gcm_query_msg,
    &od_gcm_query_msg,                                                     // 95-99
    &od_gcm_trap_msg, &od_gcm_trap_msg, &od_gcm_trap_msg,                  // 100-102
};

// Entries come in pairs, the plain value at an even index and its nullable form right after it,
// with one more I1 at the end. ddt_base returns the even index and comp_tpl adds 1 for a negative
// type. For example, type -30 with length 5 loses the null byte, gives length 4 and base 4, and
// ends at index 5, od_int4_n. The trailing numbers give the index of the first entry on each row.
// Some descriptors appear more than once, such as od_loc at 26, 36 and 56, yet each index is
// compiled and published separately. Inserting a pair in the middle shifts all later indexes,
// which ddt_base spells out as literals.
const GCA_OBJECT_DESC* const gco_ddt_ods[gco_l_ddt_ods] = {
    &od_int1, &od_int1_n, &od_int2, &od_int2_n, &od_int4, &od_int4_n,           // 0
    &od_int8, &od_int8_n, &od_flt4, &od_flt4_n, &od_flt8, &od_flt8_n,           // 6
    &od_dec, &od_dec_n, &od_money, &od_money_n, &od_c, &od_c_n,                 // 12
    &od_char, &od_char_n, &od_vchr, &od_vchr_n, &od_vchr_c, &od_vchr_cn,        // 18
    &od_lchr, &od_lchr_n, &od_loc, &od_loc_n, &od_byte, &od_byte_n,             // 24
    &od_vbyt, &od_vbyt_n, &od_vbyt_c, &od_vbyt_cn, &od_lbyt, &od_lbyt_n,        // 30
    &od_loc, &od_loc_n, &od_text, &od_text_n, &od_text_c, &od_text_cn,          // 36
    &od_ltxt, &od_ltxt_n, &od_ltxt_c, &od_ltxt_cn, &od_qtxt, &od_qtxt_n,        // 42
    &od_nchar, &od_nchar_n, &od_nvchr, &od_nvchr_n, &od_nvchr_c, &od_nvchr_cn,  // 48
    &od_nlchr, &od_nlchr_n, &od_loc, &od_loc_n, &od_nqtxt, &od_nqtxt_n,         // 54
    &od_idate, &od_idate_n, &od_adate, &od_adate_n, &od_time, &od_time_n,       // 60
    &od_time, &od_time_n, &od_time, &od_time_n, &od_ts, &od_ts_n,               // 66
    &od_ts, &od_ts_n, &od_ts, &od_ts_n, &od_intym, &od_intym_n,                 // 72
    &od_intds, &od_intds_n, &od_bool, &od_bool_n, &od_lkey, &od_lkey_n,         // 78
    &od_tkey, &od_tkey_n, &od_secl, &od_secl_n,                                 // 84
};

// Holds every descriptor of this file exactly once: the data value and the message bodies first,
// then the values, then the remaining nested ones. The two tables above repeat descriptors and
// have null entries, so a position here is not a message type or a type index. A new descriptor
// needs an entry here as well as any table slot it gets. The bound comes from the header: too many
// entries fail to compile, while too few leave null pointers at the end.
const GCA_OBJECT_DESC* const gco_catalogue[gco_l_catalogue] = {
    &od_data_value, &od_session_parms, &od_empty_msg, &od_er_data, &od_tx_data, &od_re_data,
    &od_q_data, &od_iv_data, &od_id, &od_dl_data, &od_at_data, &od_td_data, &od_tu_data,
    &od_cp_map, &od_ak_data, &od_tr_data, &od_ip_data, &od_rp_data, &od_ev_data, &od1_cp_map,
    &od_dl1_data, &od_xa_tx_data, &od1_ip_data, &od_prompt_data, &od_prreply_data, &od1_ft_data,
    &od2_ft_data, &od2_ip_data, &od_gcn_d_ns_resolve, &od_gcn1_d_resolved, &od_gcn_d_oper,
    &od_gcn_oper_data, &od_gcn_d_ns_authorize, &od_gcn_d_authorized, &od_gcn_d_ns_2_resolve,
    &od_gcn2_d_resolved, &od_obj_desc, &od_xa_data, &od_gcm_query_msg, &od_gcm_trap_msg,
    &od_int1, &od_int1_n, &od_int2, &od_int2_n, &od_int4, &od_int4_n, &od_int8, &od_int8_n,
    &od_flt4, &od_flt4_n, &od_flt8, &od_flt8_n, &od_dec, &od_dec_n, &od_money, &od_money_n,
    &od_c, &od_c_n, &od_char, &od_char_n, &od_vchr, &od_vchr_n, &od_vchr_c, &od_vchr_cn,
    &od_lchr, &od_lchr_n, &od_loc, &od_loc_n, &od_byte, &od_byte_n, &od_vbyt, &od_vbyt_n,
    &od_vbyt_c, &od_vbyt_cn, &od_lbyt, &od_lbyt_n, &od_text, &od_text_n, &od_text_c,
    &od_text_cn, &od_ltxt, &od_ltxt_n, &od_ltxt_c, &od_ltxt_cn, &od_qtxt, &od_qtxt_n,
    &od_nchar, &od_nchar_n, &od_nvchr, &od_nvchr_n, &od_nvchr_c, &od_nvchr_cn, &od_nlchr,
    &od_nlchr_n, &od_nqtxt, &od_nqtxt_n, &od_idate, &od_idate_n, &od_adate, &od_adate_n,
    &od_time, &od_time_n, &od_ts, &od_ts_n, &od_intym, &od_intym_n, &od_intds, &od_intds_n,
    &od_bool, &od_bool_n, &od_lkey, &od_lkey_n, &od_tkey, &od_tkey_n, &od_secl, &od_secl_n,
    &od_user_data, &od_e_element, &od_name, &od_col_att, &od_tup_descr, &od_cprdd,
    &od_p_param, &od1_cprdd, &od_xa_dis_tran_id, &od_gcn_val, &od_gcn_rmt_addr,
    &od_gcn_req_tuple, &od_gcn_lcl_addr, &od_gcn_rmt_data, &od_gca_element, &od_gcm_msg_hdr,
    &od_gcm_var, &od_gcm_trap_hdr, &od_blob_header, &od_lchr_list, &od_lbyt_list,
    &od_nlchr_list, &od_dbms_value, &od_gca_tpl, &od_gcm_identifier, &od_gcm_value,
    &od_lchr_segment, &od_lbyt_segment, &od_nlchr_segment,
};

// Runs parallel to gco_ddt_ods, index for index, and the compiler cannot check that the two agree.
// The trace lines of gco_comp_ddt print these names. They tell apart entries that share a
// descriptor: index 26 prints GCO_DT_LCLOC and index 36 GCO_DT_LBLOC, though both use od_loc.
const char* const gcx_gco_type[gco_l_ddt_ods] = {
    "GCO_DT_INT1", "GCO_DT_INT1_N", "GCO_DT_INT2", "GCO_DT_INT2_N", "GCO_DT_INT4",
    "GCO_DT_INT4_N", "GCO_DT_INT8", "GCO_DT_INT8_N", "GCO_DT_FLT4", "GCO_DT_FLT4_N",
    "GCO_DT_FLT8", "GCO_DT_FLT8_N", "GCO_DT_DEC", "GCO_DT_DEC_N", "GCO_DT_MONEY",
    "GCO_DT_MONEY_N", "GCO_DT_C", "GCO_DT_C_N", "GCO_DT_CHAR", "GCO_DT_CHAR_N", "GCO_DT_VCHR",
    "GCO_DT_VCHR_N", "GCO_DT_VCHR_C", "GCO_DT_VCHR_CN", "GCO_DT_LCHR", "GCO_DT_LCHR_N",
    "GCO_DT_LCLOC", "GCO_DT_LCLOC_N", "GCO_DT_BYTE", "GCO_DT_BYTE_N", "GCO_DT_VBYT",
    "GCO_DT_VBYT_N", "GCO_DT_VBYT_C", "GCO_DT_VBYT_CN", "GCO_DT_LBYT", "GCO_DT_LBYT_N",
    "GCO_DT_LBLOC", "GCO_DT_LBLOC_N", "GCO_DT_TEXT", "GCO_DT_TEXT_N", "GCO_DT_TEXT_C",
    "GCO_DT_TEXT_CN", "GCO_DT_LTXT", "GCO_DT_LTXT_N", "GCO_DT_LTXT_C", "GCO_DT_LTXT_CN",
    "GCO_DT_QTXT", "GCO_DT_QTXT_N", "GCO_DT_NCHAR", "GCO_DT_NCHAR_N", "GCO_DT_NVCHR",
    "GCO_DT_NVCHR_N", "GCO_DT_NVCHR_C", "GCO_DT_NVCHR_CN", "GCO_DT_NLCHR", "GCO_DT_NLCHR_N",
    "GCO_DT_LNLOC", "GCO_DT_LNLOC_N", "GCO_DT_NQTXT", "GCO_DT_NQTXT_N", "GCO_DT_IDATE",
    "GCO_DT_IDATE_N", "GCO_DT_ADATE", "GCO_DT_ADATE_N", "GCO_DT_TIME", "GCO_DT_TIME_N",
    "GCO_DT_TMWO", "GCO_DT_TMWO_N", "GCO_DT_TMTZ", "GCO_DT_TMTZ_N", "GCO_DT_TS", "GCO_DT_TS_N",
    "GCO_DT_TSWO", "GCO_DT_TSWO_N", "GCO_DT_TSTZ", "GCO_DT_TSTZ_N", "GCO_DT_INTYM",
    "GCO_DT_INTYM_N", "GCO_DT_INTDS", "GCO_DT_INTDS_N", "GCO_DT_BOOL", "GCO_DT_BOOL_N",
    "GCO_DT_LKEY", "GCO_DT_LKEY_N", "GCO_DT_TKEY", "GCO_DT_TKEY_N", "GCO_DT_SECL",
    "GCO_DT_SECL_N",
};
