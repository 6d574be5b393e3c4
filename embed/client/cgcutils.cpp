// Client message layer: error reporting, message-type names and the texts
// of failed communication calls.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cl/hdr/er.h"
#include "cl/hdr/tm.h"
#include "comm/hdr/bs.h"
#include "embed/client/cgcint.h"

CGC_GCA_CALL cgc_gca_call = QZGCa_cb_call;
CGC_CLOCK cgc_clock = TMsteady_ms;
GCA_CLIENT_BLOCK* QZgca_cb = nullptr;

STATUS cgc_call(i4 service, GCA_SERVICE_PARMS* parms, i4 timeout_ms) {
    STATUS out = OK;
    parms->gca_com.gca_call_status = OK;
    STATUS ret = cgc_gca_call(&QZgca_cb, service, parms, GCA_SYNC_FLAG, nullptr, timeout_ms, &out);
    if (out != OK) return out;
    if (parms->gca_com.gca_call_status != OK) return parms->gca_com.gca_call_status;
    return ret;
}

void cgc_raise(CGC_ASSOC_BLOCK* cgc, i4 event, CGC_EVENT_INFO* info) {
    if (!cgc) return;
    // While a pre-fetch stream loads, server errors are kept in it and
    // reach the handler when reading gets to them (the end-of-error call
    // with them).
    if (event == CGC_HDL_DBERR && cgc->cgc_prefetch &&
        (cgc->cgc_prefetch->cps_flags & CGC_PS_LOADING) &&
        (info == nullptr || QZcga4_load_error(cgc, info) == 0))
        return;
    if (cgc->cgc_handler) cgc->cgc_handler(event, info);
}

void cgc_assoc_failed(CGC_ASSOC_BLOCK* cgc) {
    cgc->cgc_assoc_flags |= CGC_A_FAILED;
    if (!(cgc->cgc_msg_flags & CGC_M_CONNECTING)) cgc_raise(cgc, CGC_HDL_ASSOC_LOST, nullptr);
    cgc->cgc_msg_flags |= CGC_M_COMPLETE;
}

// The facility reports a lost partner as 0xC0001 (the connection layer's
// 0x12701 after its mapping); a transport that failed under a receive or a
// send reaches the caller unmapped. Both end the association.
bool QZcgc_assoc_lost_status(STATUS status) {
    return status == E_GC0001_ASSOC_FAIL || status == BS_WRITE_ERR || status == BS_READ_ERR;
}

void QZcc1_util_error(CGC_ASSOC_BLOCK* cgc, bool local, STATUS id, i4 count, const char* v1,
                      const char* v2, const char* v3, const char* v4) {
    CGC_EVENT_INFO info{};
    info.cgc_generic = local ? CGC_GE_LOCAL : CGC_GE_COMM;
    info.cgc_local = static_cast<i4>(id);
    if (count < 0) count = 0;
    if (count > 4) count = 4;
    info.cgc_count = static_cast<i2>(count);
    const char* v[4] = {v1, v2, v3, v4};
    for (i4 i = 0; i < count; ++i) info.cgc_values[i] = v[i] ? v[i] : "";
    cgc_raise(cgc, local ? CGC_HDL_LOCERR : CGC_HDL_CGCERR, &info);
}

namespace {
struct TypeName {
    i4 type;
    const char* name;
};
constexpr TypeName type_names[] = {
    {2, "GCA_MD_ASSOC"},  {3, "GCA_ACCEPT"},      {4, "GCA_REJECT"},     {5, "GCA_RELEASE"},
    {6, "GCA_Q_BTRAN"},   {7, "GCA_S_BTRAN"},     {8, "GCA_ABORT"},      {9, "GCA_SECURE"},
    {10, "GCA_DONE"},     {11, "GCA_REFUSE"},     {12, "GCA_COMMIT"},    {13, "GCA_QUERY"},
    {14, "GCA_DEFINE"},   {15, "GCA_INVOKE"},     {16, "GCA_FETCH"},     {17, "GCA_DELETE"},
    {18, "GCA_CLOSE"},    {19, "GCA_ATTENTION"},  {20, "GCA_QC_ID"},     {21, "GCA_TDESCR"},
    {22, "GCA_TUPLES"},   {23, "GCA_C_INTO"},     {24, "GCA_C_FROM"},    {25, "GCA_CDATA"},
    {26, "GCA_ACK"},      {27, "GCA_RESPONSE"},   {28, "GCA_ERROR"},     {29, "GCA_TRACE"},
    {30, "GCA_Q_ETRAN"},  {31, "GCA_S_ETRAN"},    {32, "GCA_IACK"},      {33, "GCA_NP_INTERRUPT"},
    {34, "GCA_ROLLBACK"}, {35, "GCA_Q_STATUS"},   {36, "GCA_CREPROC"},   {37, "GCA_DRPPROC"},
    {38, "GCA_INVPROC"},  {39, "GCA_RETPROC"},    {40, "GCA_EVENT"},     {41, "GCA1_C_INTO"},
    {42, "GCA1_C_FROM"},  {43, "GCA1_DELETE"},    {44, "GCA_XA_SECURE"}, {45, "GCA1_INVPROC"},
    {46, "GCA_PROMPT"},   {47, "GCA_PRREPLY"},    {48, "GCA1_FETCH"},    {49, "GCA2_FETCH"},
    {50, "GCA2_INVPROC"}, {0x500, "GCA_RESTART"}, {0x600, "GCA_XA_RESTART"},
};
}  // namespace

const char* QZcc2_util_type_name(i4 type, char* scratch) {
    for (const TypeName& t : type_names)
        if (t.type == type) return t.name;
    std::snprintf(scratch, 32, "GCA_MSG_0X%04x", static_cast<unsigned>(type));
    for (char* p = scratch; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return scratch;
}

// "E_GCxxxx", then " -- " and the message text when the files know the
// status, then " - " and the system error of a compatibility-library
// status; the whole within 255 characters.
void QZcc3_util_status(STATUS status, CL_SYSCALL_ERROR* err, char* buf) {
    constexpr size_t max = 255;
    std::snprintf(buf, max + 1, "E_GC%04x", static_cast<unsigned>(status & 0xFFFF));
    auto append = [&](const char* sep, const char* text, size_t len) {
        size_t used = std::strlen(buf);
        size_t seplen = std::strlen(sep);
        if (used + seplen >= max) return;
        std::memcpy(buf + used, sep, seplen);
        used += seplen;
        size_t n = len < max - used ? len : max - used;
        std::memcpy(buf + used, text, n);
        buf[used + n] = '\0';
    };
    char text[ER_MAX_LEN + 1];
    i4 len = 0;
    CL_SYSCALL_ERROR code{};
    if (ERslookup(status, nullptr, ER_TEXTONLY, nullptr, text, ER_MAX_LEN, -1, &len, &code, 0,
                  nullptr) == OK &&
        len > 0)
        append(" -- ", text, static_cast<size_t>(len));
    if (status >= 0x10000 && status <= 0x1FFFF && err) {
        char sys[256];
        i4 slen = 0;
        i4 generic = 0;
        CL_SYSCALL_ERROR code2{};
        ERlookup(0, err, 0, &generic, sys, 255, 1, &slen, &code2, 0, nullptr);
        if (slen > 0) append(" - ", sys, static_cast<size_t>(slen));
    }
}
