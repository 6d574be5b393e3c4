// COPY's messages in the client layer: the acknowledgement, the responses
// the client writes, the data messages both ways and the interrupt poll
// while rows go to the server. Every routine does nothing without a block.
#pragma once

#include "embed/hdr/cgc.h"
#include "embed/hdr/qzcopy.h"

// Reply of the interrupt poll when nothing arrived, and the response status
// with which the server lets a copy go on.
inline constexpr i4 CGCP_GO_ON = 32;

// One GCA_ACK carrying `value`.
void QZcgcp1_write_ack(CGC_ASSOC_BLOCK* cgc, i4 value);
// One GCA_RESPONSE with the 56-byte body.
void QZcgcp2_write_response(CGC_ASSOC_BLOCK* cgc, const GCA_RE_DATA* response);
// Send `length` (> 0) bytes of the send area as GCA_CDATA, with end of data
// when `eod`; then point `buf` at the send area and its size. Returns the
// send status (0 sent).
i4 QZcgcp3_write_data(CGC_ASSOC_BLOCK* cgc, bool eod, i4 length, CGC_COPY_BUFFER* buf);
// A receive that does not wait: 32 when nothing arrived; after an
// interrupt, the status of the server's response (a new message of `type`
// is started, keeping the bytes not yet sent, when it is 32); 1 after any
// other message (0x980020) or a lost association.
i4 QZcgcp4_write_read_poll(CGC_ASSOC_BLOCK* cgc, i4 type);
// Read on to the next GCA_CDATA (25: `buf` holds its data and length) or
// the response (27, also once the reply is complete or the line failed).
i4 QZcgcp5_read_data(CGC_ASSOC_BLOCK* cgc, CGC_COPY_BUFFER* buf);
// Whether `name` stands, whole, as a quoted literal ('...', '' for a quote)
// in the text of the last query this association sent.
bool QZcgcp6_named_in_statement(const CGC_ASSOC_BLOCK* cgc, const char* name);
