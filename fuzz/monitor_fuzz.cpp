// Fuzz target: monitor requests answered by gcm_response, from the
// message body alone: gets and walks of the managed objects, sets, traps
// set and unset, trap indications, into an answer area of the size the
// input gives. The body is a block of exactly its size. A trap that was
// set is unset again, so that no monitor outlives its input.
//
// Input: | flags u8 | type u8 | room u16 | body (the rest) |
//   flags bit 0 a trusted peer (else the user "*"), bit 1 end of data,
//   bit 2 the client lets anyone get, bit 3 anyone set, bit 4 traps.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/hdr/gca.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"

namespace {

constexpr i4 kHandleAt = 32;   // the monitor handle of a trap body

void answer(GCA_CLIENT_BLOCK* client, bool trusted, i4 type, const char* body, i4 length, bool eod,
            std::vector<char>& area, i4* error, i4* index) {
    GCA_BUFFER_HEADER request{};
    request.msg_type = type;
    request.data_length = length;
    request.flags = eod ? GCA_EOD : 0;
    GCA_BUFFER_HEADER reply{};
    gcm_response(client, nullptr, trusted, trusted ? "fuzz" : "*", &request, body, length, &reply, area.data(),
                 static_cast<i4>(area.size()));
    if (reply.data_length < 0 || reply.data_length > static_cast<i4>(area.size())) __builtin_trap();
    *error = -1;
    *index = -1;
    if (reply.data_length >= 8) {
        std::memcpy(error, area.data(), 4);
        std::memcpy(index, area.data() + 4, 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const u_i1 flags = data[0];
    const i4 type = GCM_GET + data[1] % 8;   // 96..102 and one past
    const i4 room = data[2] | (data[3] & 0x0F) << 8;
    const bool trusted = flags & 1;
    GCA_CLIENT_BLOCK client{};
    client.flags = ((flags & 4) ? GCM_GET_ANYONE : 0) | ((flags & 8) ? GCM_SET_ANYONE : 0) |
                   ((flags & 16) ? GCM_TRAPS : 0);
    const i4 length = static_cast<i4>(size - 4);
    std::unique_ptr<char[]> body(length > 0 ? new char[length] : nullptr);
    if (length > 0) std::memcpy(body.get(), data + 4, length);
    std::vector<char> area(static_cast<size_t>(room));
    i4 error = -1, handle = -1;
    answer(&client, trusted, type, body.get(), length, flags & 2, area, &error, &handle);
    if (type == GCM_SET_TRAP && error == OK && handle >= 0 && length >= kHandleAt + 4) {
        // The same body names the monitor to drop.
        std::vector<char> unset(data + 4, data + size);
        std::memcpy(unset.data() + kHandleAt, &handle, 4);
        std::vector<char> area2(GCM_RESPONSE_MAX);
        answer(&client, trusted, GCM_UNSET_TRAP, unset.data(), length, true, area2, &error, &handle);
    }
    gcm_shutdown();
    return 0;
}
