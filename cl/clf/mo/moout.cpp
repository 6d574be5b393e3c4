// Text output helpers and the standard get, set and index methods that
// class rows name.

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cl/clf/mo/moint.h"
#include "cl/hdr/cv.h"
#include "cl/hdr/pm.h"

// Turns values into bounded, NUL-terminated text for the registry, and text back into integers.
// Get methods load a value at an offset in an object and hand it to an output helper such as this
// one, which copies text that fits and otherwise cuts it to destlen - 1 characters and returns the
// caller's status; that status tells a cut value from a cut instance. Index methods turn an
// instance text into the object pointer that get and set methods work on, and for a get-next write
// the found instance back.
STATUS MOstrout(STATUS status, const char* text, i4 destlen, char* dest) {
    if (destlen <= 0) return status;
    const size_t n = std::strlen(text);
    if (n + 1 <= static_cast<size_t>(destlen)) {
        std::memcpy(dest, text, n + 1);
        return OK;
    }
    std::memcpy(dest, text, destlen - 1);
    dest[destlen - 1] = '\0';
    return status;
}

// A positive srclen is a field width that counts a NUL: 256 lets at most 255 characters be read.
// Zero or less reads up to the NUL, wherever it is.
STATUS MOlstrout(STATUS status, i4 srclen, const char* src, i4 destlen, char* dest) {
    size_t n = 0;
    const size_t limit = srclen > 0 ? static_cast<size_t>(srclen - 1) : static_cast<size_t>(-1);
    while (n < limit && src[n] != '\0') n++;
    if (destlen <= 0) return status;
    if (n + 1 > static_cast<size_t>(destlen)) {
        std::memcpy(dest, src, destlen - 1);
        dest[destlen - 1] = '\0';
        return status;
    }
    // The NUL is added here rather than copied, as src may reach the limit without one.
    std::memcpy(dest, src, n);
    dest[n] = '\0';
    return OK;
}

STATUS MOlongout(STATUS status, i8 val, i4 destlen, char* dest) {
    // Always 21 characters: a '-' for a negative value, then zero-padded
    // digits.
    char buf[32];
    // Negating as unsigned gives the right magnitude for the lowest i8 too, 9223372036854775808,
    // where a signed negation would overflow.
    const u_i8 mag = val < 0 ? 0 - static_cast<u_i8>(val) : static_cast<u_i8>(val);
    if (val < 0)
        std::snprintf(buf, sizeof buf, "-%020llu", static_cast<unsigned long long>(mag));
    else
        std::snprintf(buf, sizeof buf, "%021llu", static_cast<unsigned long long>(mag));
    return MOstrout(status, buf, destlen, dest);
}

STATUS MOulongout(STATUS status, u_i8 val, i4 destlen, char* dest) {
    if (destlen <= 0) return status;
    // At most 20 digits, the length of the largest u_i8, with one byte left for the NUL: destlen 6
    // gives w = 5, and 123 becomes "00123".
    const int w = destlen - 1 < 20 ? destlen - 1 : 20;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%020llu", static_cast<unsigned long long>(val));
    // Right-aligned in w characters; longer values keep their lowest digits.
    std::memcpy(dest, digits + 20 - w, w);
    dest[w] = '\0';
    return OK;
}

STATUS MOptrout(STATUS status, u_i8 val, i4 destlen, char* dest) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%022llu", static_cast<unsigned long long>(val));
    return MOstrout(status, buf, destlen, dest);
}

STATUS MOptrxout(STATUS status, u_i8 val, i4 destlen, char* dest) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(val));
    return MOstrout(status, buf, destlen, dest);
}

STATUS MOsidout(STATUS status, u_i8 val, i4 destlen, char* dest) {
    // Decided at the first call, kept for the process.
    static int hex = -1;
    // -1 means undecided. A failed lookup, a null value or a text other than "on" (in upper or
    // lower case) gives decimal.
    if (hex < 0) {
        const char* v = nullptr;
        hex = PMget("!.hex_session_ids", &v) == OK && v != nullptr && strcasecmp(v, "on") == 0;
    }
    return hex ? MOptrxout(status, val, destlen, dest) : MOptrout(status, val, destlen, dest);
}

// ------------------------------------------------------ get methods

namespace {

const char* at(void* object, i4 offset) { return static_cast<const char*>(object) + offset; }

// Copies bytes instead of casting the pointer, so that an offset need not be aligned for T.
template <typename T>
T load(void* object, i4 offset) {
    T v;
    std::memcpy(&v, at(object, offset), sizeof v);
    return v;
}

}  // namespace

// The signed load widens with its sign: a one-byte 0xFF is printed as -00000000000000000001. An
// unsupported size leaves sbuf untouched.
STATUS MOintget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    i8 v;
    switch (size) {
        case 1: v = load<i1>(object, offset); break;
        case 2: v = load<i2>(object, offset); break;
        case 4: v = load<i4>(object, offset); break;
        case 8: v = load<i8>(object, offset); break;
        default: return MO_BAD_SIZE;
    }
    return MOlongout(MO_VALUE_TRUNCATED, v, lsbuf, sbuf);
}

// The same byte 0xFF is 255 here, as the unsigned load widens with zeros.
STATUS MOuintget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    u_i8 v;
    switch (size) {
        case 1: v = load<u_i1>(object, offset); break;
        case 2: v = load<u_i2>(object, offset); break;
        case 4: v = load<u_i4>(object, offset); break;
        case 8: v = load<u_i8>(object, offset); break;
        default: return MO_BAD_SIZE;
    }
    return MOulongout(MO_VALUE_TRUNCATED, v, lsbuf, sbuf);
}

// For text stored in the object itself; size is the field width, and 0 means up to the NUL.
STATUS MOstrget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    return MOlstrout(MO_VALUE_TRUNCATED, size, at(object, offset), lsbuf, sbuf);
}

STATUS MOstrpget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    const char* p = load<const char*>(object, offset);
    return MOstrout(MO_VALUE_TRUNCATED, p ? p : "", lsbuf, sbuf);
}

STATUS MO_nullstr_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    const char* p = load<const char*>(object, offset);
    return MOstrout(MO_VALUE_TRUNCATED, p ? p : "<NULL>", lsbuf, sbuf);
}

// Nothing is loaded: the value is the address itself, object plus offset.
STATUS MOpvget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    return MOptrout(MO_VALUE_TRUNCATED, reinterpret_cast<u_i8>(at(object, offset)), lsbuf, sbuf);
}

STATUS MOuivget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    return MOulongout(MO_VALUE_TRUNCATED, reinterpret_cast<u_i8>(at(object, offset)), lsbuf, sbuf);
}

STATUS MOsidget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf) {
    return MOsidout(MO_VALUE_TRUNCATED, load<u_i8>(object, offset), lsbuf, sbuf);
}

// ------------------------------------------------------ set methods

STATUS MOintset(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object) {
    i4 v = 0;
    // The text is converted before the object is touched, so a failed conversion changes nothing
    // there.
    const STATUS st = CV_fvp.cv_al(sbuf, &v);
    if (st != OK) return st;
    char* p = static_cast<char*>(object) + offset;
    switch (size) {
        case 1: {
            // The low byte is stored even when the value does not fit: 300 stores 44 and answers
            // MO_VALUE_TRUNCATED.
            const i1 c = static_cast<i1>(v);
            std::memcpy(p, &c, 1);
            return v < -128 || v > 127 ? MO_VALUE_TRUNCATED : OK;
        }
        case 2: {
            const i2 c = static_cast<i2>(v);
            std::memcpy(p, &c, 2);
            return v < -32768 || v > 32767 ? MO_VALUE_TRUNCATED : OK;
        }
        case 4: std::memcpy(p, &v, 4); return OK;
        default: return MO_BAD_SIZE;
    }
}

STATUS MOnoset(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object) { return MO_NO_WRITE; }

// ---------------------------------------------------- index methods

STATUS MOcdata_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata) {
    switch (msg) {
        case MO_INDEX_GET:
            if (std::strcmp(instance, "0") != 0) return MO_NO_INSTANCE;
            *instdata = cdata;
            return OK;
        case MO_INDEX_GETNEXT:
            // There is one instance, so the walk has one step: an empty text gives "0", anything
            // else ends it.
            if (instance[0] != '\0') return MO_NO_NEXT;
            *instdata = cdata;
            return MOstrout(MO_INSTANCE_TRUNCATED, "0", linstance, instance);
        default: return MO_BAD_MSG;
    }
}

namespace {

// Attached instances of the class named by cdata; name_only answers the
// instance id text instead of the instance data.
STATUS index_attached(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata,
                      bool name_only) {
    // Checked first, so that a bad message is not reported as a missing class.
    if (msg != MO_INDEX_GET && msg != MO_INDEX_GETNEXT) return MO_BAD_MSG;
    MO_CLASS_NODE* cls = mo_get_class(static_cast<const char*>(cdata));
    if (cls == nullptr) return msg == MO_INDEX_GET ? MO_NO_INSTANCE : MO_NO_NEXT;
    if (msg == MO_INDEX_GET) {
        MO_INSTANCE_NODE* in = mo_get_instance(cls, instance);
        if (in == nullptr) return MO_NO_INSTANCE;
        *instdata = name_only ? const_cast<char*>(in->instance) : in->idata;
        return OK;
    }
    MO_INSTANCE_NODE* in = mo_next_instance(cls, instance);
    if (in == nullptr) return MO_NO_NEXT;
    *instdata = name_only ? const_cast<char*>(in->instance) : in->idata;
    // The found id replaces the one passed in, which is where the next get-next goes on.
    return MOstrout(MO_INSTANCE_TRUNCATED, in->instance, linstance, instance);
}

}  // namespace

STATUS MOidata_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata) {
    return index_attached(msg, cdata, linstance, instance, instdata, false);
}

// Here the object is the instance text, so a row with MOstrget at offset 0 prints the id.
STATUS MOname_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata) {
    return index_attached(msg, cdata, linstance, instance, instdata, true);
}
