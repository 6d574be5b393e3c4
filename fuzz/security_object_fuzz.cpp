// Fuzz target: a security object from a peer, as validation reads it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cl/hdr/gc.h"
#include "cl/hdr/pm.h"
#include "comm/hdr/gcs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        STATUS s = PMinit();
        (void)s;
        GCS_INIT_PARM p{};
        p.version = 1;
        return QZgcs_call(GCS_OP_INIT, GCS_NO_MECH, &p) == OK;
    }();
    if (!ready || size < 1) return 0;
    // An exact-size copy, so reading past the object is caught.
    std::vector<u_i1> token(data + 1, data + size);
    // The seeds are objects of the user who recorded them: validated as
    // this user, they reach the checks past the name.
    static char user[257];
    if (!user[0]) GCusername(user, sizeof user);
    u_i1 ret[64];
    GCS_VALID_PARM v{user, data[0] & 1 ? user : "other", static_cast<i4>(token.size()), token.data(),
                     sizeof ret, ret};
    QZgcs_call(GCS_OP_VALIDATE, GCS_NO_MECH, &v);
    return 0;
}
