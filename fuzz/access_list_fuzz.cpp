// Fuzz target: the two readers of outside bytes behind the rule for a
// user's files: an access list as the attribute "system.posix_acl_access"
// holds it (SIacl_writers), and a line of /etc/passwd or /etc/group
// (SIid_line_fields). Each answer is checked against a plain model written
// here: a list is taken only when it is whole and well formed, and then the
// entries asked about are exactly those that let write once masked; a
// line's fields lie inside it and its id is its third field's number.
//
// Input: | kind u8 | bytes (the rest) |
//   kind even: the bytes are an access list; odd: a line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/hdr/si.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Asked {
    std::vector<std::pair<u_i2, u_i4>> entries;
};

bool record(u_i2 tag, u_i4 id, void* closure) {
    static_cast<Asked*>(closure)->entries.emplace_back(tag, id);
    return false;   // ask about every one
}

u_i4 le32(const u_i1* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u_i4>(p[3]) << 24; }
u_i2 le16(const u_i1* p) { return static_cast<u_i2>(p[0] | p[1] << 8); }

void access_list(const u_i1* data, size_t size) {
    // An exact copy, so any read past its end is caught.
    std::vector<u_i1> bytes(data, data + size);
    Asked asked;
    const int got = SIacl_writers(bytes.data(), bytes.size(), record, &asked);
    // The model.
    bool valid = size >= 4 && (size - 4) % 8 == 0 && le32(data) == SI_ACL_VERSION;
    unsigned seen = 0;
    bool named = false;
    u_i2 mask = 7;
    for (size_t at = 4; valid && at < size; at += 8) {
        const u_i2 tag = le16(data + at), perm = le16(data + at + 2);
        if (perm > 7) valid = false;
        if (tag == SI_ACL_USER || tag == SI_ACL_GROUP) {
            named = true;
        } else if (tag == SI_ACL_USER_OBJ || tag == SI_ACL_GROUP_OBJ || tag == SI_ACL_MASK || tag == SI_ACL_OTHER) {
            if (seen & tag) valid = false;
            seen |= tag;
            if (tag == SI_ACL_MASK) mask = perm;
        } else {
            valid = false;
        }
    }
    if (named && !(seen & SI_ACL_MASK)) valid = false;
    if (!valid) {
        check(got == -1 && asked.entries.empty());
        return;
    }
    check(got == 0);
    std::vector<std::pair<u_i2, u_i4>> want;
    for (size_t at = 4; at < size; at += 8) {
        const u_i2 tag = le16(data + at);
        u_i2 perm = le16(data + at + 2);
        if (tag == SI_ACL_MASK) continue;
        if (tag != SI_ACL_USER_OBJ && tag != SI_ACL_OTHER) perm &= mask;
        if (perm & SI_ACL_WRITE)
            want.emplace_back(tag, tag == SI_ACL_USER || tag == SI_ACL_GROUP ? le32(data + at + 4) : 0);
    }
    check(asked.entries == want);
    // The first writer that answers true ends the walk with 1.
    if (!want.empty()) {
        auto first = [](u_i2, u_i4, void*) { return true; };
        check(SIacl_writers(bytes.data(), bytes.size(), first, nullptr) == 1);
    }
}

void id_line(const u_i1* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::vector<char> exact(line.begin(), line.end());
    SI_ID_LINE l{};
    const bool ok = SIid_line_fields(exact.data(), exact.size(), &l);
    // The model: split at the colons.
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        const size_t c = line.find(':', at);
        f.push_back(line.substr(at, c == std::string::npos ? std::string::npos : c - at));
        if (c == std::string::npos) break;
        at = c + 1;
    }
    bool want = f.size() >= 4 && !f[0].empty() && !f[2].empty() && f[2].size() <= 10 &&
                f[2].find_first_not_of("0123456789") == std::string::npos;
    u_i8 id = 0;
    if (want) id = std::strtoull(f[2].c_str(), nullptr, 10);
    if (want && id >= 0xFFFFFFFFull) want = false;
    check(ok == want);
    if (!ok) return;
    const char* begin = exact.data();
    const char* end = begin + exact.size();
    check(l.name >= begin && l.name + l.name_length <= end && l.last >= begin && l.last + l.last_length <= end);
    check(std::string(l.name, l.name_length) == f[0]);
    check(l.id == id);
    check(std::string(l.last, l.last_length) == f[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        access_list(data + 1, size - 1);
    else
        id_line(data + 1, size - 1);
    return 0;
}
