// Trace helpers of the communication facility: time-stamp prefix,
// value-to-name lookup, the message-type names and a hex dump.
//
// Hex dump line (16 bytes; a last short line the same way):
//   "41 42 0A ..." right-aligned in 48 columns, four blanks, "AB." ...

#include <cstdio>
#include <cstring>

#include "cl/hdr/cm.h"
#include "cl/hdr/tm.h"
#include "cl/hdr/tr.h"
#include "comm/hdr/gca.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcu.h"

// Turns message traffic into readable trace output through TRdisplay. gcx_trace_stream follows a
// byte stream that arrives in arbitrary pieces, keeping its position in the caller's
// GCA_TRACE_WALK, and passes header and body bytes to gcx_tdump unless gcx_secret_message marks
// the body as secret. The table below gives gcx_look its names for message types; the row with a
// null name ends the search, so it must stay last.
const GCXLIST gcx_gca_msg[] = {
    {2, "GCA_MD_ASSOC"},      {3, "GCA_ACCEPT"},         {4, "GCA_REJECT"},
    {5, "GCA_RELEASE"},       {6, "GCA_Q_BTRAN"},        {7, "GCA_S_BTRAN"},
    {8, "GCA_ABORT"},         {9, "GCA_SECURE"},         {10, "GCA_DONE"},
    {11, "GCA_REFUSE"},       {12, "GCA_COMMIT"},        {13, "GCA_QUERY"},
    {14, "GCA_DEFINE"},       {15, "GCA_INVOKE"},        {16, "GCA_FETCH"},
    {17, "GCA_DELETE"},       {18, "GCA_CLOSE"},         {19, "GCA_ATTENTION"},
    {20, "GCA_QC_ID"},        {21, "GCA_TDESCR"},        {22, "GCA_TUPLES"},
    {23, "GCA_C_INTO"},       {24, "GCA_C_FROM"},        {25, "GCA_CDATA"},
    {26, "GCA_ACK"},          {27, "GCA_RESPONSE"},      {28, "GCA_ERROR"},
    {29, "GCA_TRACE"},        {30, "GCA_Q_ETRAN"},       {31, "GCA_S_ETRAN"},
    {32, "GCA_IACK"},         {33, "GCA_NP_INTERRUPT"},  {34, "GCA_ROLLBACK"},
    {35, "GCA_Q_STATUS"},     {36, "GCA_CREPROC"},       {37, "GCA_DRPPROC"},
    {38, "GCA_INVPROC"},      {39, "GCA_RETPROC"},       {40, "GCA_EVENT"},
    {41, "GCA1_C_INTO"},      {42, "GCA1_C_FROM"},       {43, "GCA1_DELETE"},
    {44, "GCA_XA_SECURE"},    {45, "GCA1_INVPROC"},      {46, "GCA_PROMPT"},
    {47, "GCA_PRREPLY"},      {48, "GCA1_FETCH"},        {49, "GCA2_FETCH"},
    {50, "GCA2_INVPROC"},     {64, "GCN_NS_RESOLVE"},    {65, "GCN_RESOLVED"},
    {66, "GCN_NS_OPER"},      {67, "GCN_RESULT"},        {68, "GCN_NS_AUTHORIZE"},
    {69, "GCN_AUTHORIZED"},   {70, "GCN_NS_2_RESOLVE"},  {71, "GCN2_RESOLVED"},
    {80, "GCA_IT_DESCR"},     {81, "GCA_TO_DESCR"},      {82, "GCA_GOTOHET"},
    {90, "GCA_XA_START"},     {91, "GCA_XA_END"},        {92, "GCA_XA_PREPARE"},
    {93, "GCA_XA_COMMIT"},    {94, "GCA_XA_ROLLBACK"},   {96, "GCM_GET"},
    {97, "GCM_GETNEXT"},      {98, "GCM_SET"},           {99, "GCM_RESPONSE"},
    {100, "GCM_SET_TRAP"},    {101, "GCM_TRAP_IND"},     {102, "GCM_UNSET_TRAP"},
    {0, nullptr},
};

const GCXLIST* gcx_getGCAMsgMap() { return gcx_gca_msg; }

// Returns the columns written, counting the blank after the time, so a caller can line up what
// follows.
i4 gcx_timestamp() {
    TM_INSTANT now;
    char text[32];
    TMnow(&now);
    TMstr(&now, text);
    TRdisplay("%s ", text);
    return static_cast<i4>(std::strlen(text)) + 1;
}

namespace {
char look_buffers[4][32];
int look_next = 0;

// Values above 127 are rejected before the attribute table is read, so dumped text stays plain
// ASCII.
bool printable(u_i1 c) {
    if (c > 127) return false;
    if (c == ' ') return true;
    return (CM_AttrTab[c] & (CM_A_UPPER | CM_A_LOWER | CM_A_NCALPHA | CM_A_DIGIT | CM_A_PRINT)) != 0;
}
}  // namespace

// Scans linearly, so row order is free and the first match wins. A miss, or a null table, yields
// the value in hex: 51 is not in the message table and gives "[0x33]".
const char* gcx_look(const GCXLIST* table, i4 value) {
    for (const GCXLIST* row = table; row && row->name; ++row)
        if (row->value == value) return row->name;
    // Four buffers are used in turn, so one trace call can hold up to four unknown values; the
    // fifth miss overwrites the first text.
    char* buf = look_buffers[look_next];
    look_next = (look_next + 1) % 4;
    std::snprintf(buf, sizeof look_buffers[0], "[0x%x]", static_cast<unsigned>(value));
    return buf;
}

void gcx_tdump(const void* data, i4 length) {
    const u_i1* p = static_cast<const u_i1*>(data);
    for (i4 off = 0; off < length; off += 16) {
        i4 n = length - off < 16 ? length - off : 16;
        char hex[16 * 3 + 1];
        char chars[17];
        for (i4 i = 0; i < n; ++i) {
            // Each byte takes three characters plus a NUL that the next byte overwrites. The
            // sixteenth ends at hex[48], the last element.
            std::snprintf(hex + 3 * i, 4, "%02X ", p[off + i]);
            chars[i] = printable(p[off + i]) ? static_cast<char>(p[off + i]) : '.';
        }
        hex[3 * n] = '\0';
        chars[n] = '\0';
        char line[48 + 4 + 16 + 1];
        std::snprintf(line, sizeof line, "%48s    %s", hex, chars);
        TRdisplay("%s\n", line);
    }
}

bool gcx_secret_message(i4 type) {
    constexpr i4 kPromptReply = 47;   // GCA_PRREPLY: a no-echo reply is a password
    return type == GCA_MD_ASSOC || type == kPromptReply || type == GCN_NS_RESOLVE || type == GCN_RESOLVED ||
           type == GCN_NS_OPER || type == GCN_NS_2_RESOLVE;
}

// Call it for every piece in stream order, even with show false: the walk must still advance, or
// later bytes would be taken for the wrong part of a message.
void gcx_trace_stream(GCA_TRACE_WALK* w, i4 assoc_id, const char* data, i4 length, bool show) {
    while (length > 0) {
        if (!w->synced) {
            if (show) TRdisplay("%04d   %d bytes not shown\n", assoc_id, length);
            return;
        }
        i4 n;
        if (w->left > 0) {
            n = w->left < length ? w->left : length;
            if (!show) {
            } else if (w->hidden) {
                TRdisplay("%04d   %d bytes of a secret not shown\n", assoc_id, n);
            } else {
                gcx_tdump(data, n);
            }
            w->left -= n;
        } else {
            // A header may be split over calls, so its bytes gather in w->hdr until GCA_HDR_SIZE
            // are there. They are dumped on arrival, even for a secret message; only the body is
            // withheld.
            n = GCA_HDR_SIZE - w->have < length ? GCA_HDR_SIZE - w->have : length;
            std::memcpy(w->hdr + w->have, data, static_cast<size_t>(n));
            if (show) gcx_tdump(data, n);
            w->have += n;
            if (w->have == GCA_HDR_SIZE) {
                GCA_BUFFER_HEADER h;
                std::memcpy(&h, w->hdr, sizeof h);
                w->have = 0;
                // The body must fit within msg_size less the header. Widening to i8 keeps the
                // subtraction from overflowing. After a bad length the next header cannot be
                // located, so the walk drops sync and later bytes are only counted.
                if (h.data_length < 0 || i8{h.data_length} > i8{h.msg_size} - GCA_HDR_SIZE) {
                    w->synced = 0;
                } else {
                    w->hidden = gcx_secret_message(h.msg_type) ? 1 : 0;
                    // A zero length leaves nothing to skip, so the next byte starts a new header.
                    w->left = h.data_length;
                }
            }
        }
        data += n;
        length -= n;
    }
}
