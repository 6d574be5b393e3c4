// Internals of the configuration store shared by the store, the loader and
// the writer.
#pragma once

#include <string>

#include "cl/hdr/pm.h"

namespace pm {

// Longest full name the written file can carry on its first line.
inline constexpr size_t MAX_NAME = 1022;

// Byte length of the character at p in the installation's character set;
// stops short at a NUL or newline so a broken sequence never swallows them.
int char_len(const char* p);
// True when the n bytes at p form one complete character (a UTF-8 sequence
// with its continuation bytes, or a double-byte pair).
bool char_complete(const char* p, int n);
// White space of the file grammar: single-byte characters only.
bool is_white(const char* p, int n);
bool is_reserved(char c);
// Name characters of the file grammar.
bool is_letter(const char* p, int n);
bool is_name_start(const char* p, int n);
bool is_name_cont(const char* p, int n);

// The tests above for a byte that is a character of its own (the whole of
// the usual file), worked out on first sight and then looked up; other
// bytes go to the tests themselves. One set of classes serves while the
// character set stays: a load, or one call.
class ByteClasses {
public:
    enum : u_i1 {
        kKnown = 1, kSingle = 2, kWhite = 4, kLetter = 8, kStart = 16, kCont = 32, kReserved = 64
    };
    // The classes of a byte; without kSingle only kKnown is set.
    u_i1 of(char c) {
        u_i1& k = classes_[static_cast<u_i1>(c)];
        if (k == 0) k = classify(c);
        return k;
    }
    int len(const char* p) { return (of(*p) & kSingle) ? 1 : char_len(p); }
    bool white(const char* p, int n) { return test(p, n, kWhite, is_white); }
    bool letter(const char* p, int n) { return test(p, n, kLetter, is_letter); }
    bool name_start(const char* p, int n) { return test(p, n, kStart, is_name_start); }
    bool name_cont(const char* p, int n) { return test(p, n, kCont, is_name_cont); }

private:
    static u_i1 classify(char c);
    bool test(const char* p, int n, u_i1 bit, bool (*full)(const char*, int)) {
        if (n == 1) {
            const u_i1 k = of(*p);
            if (k & kSingle) return (k & bit) != 0;
        }
        return full(p, n);
    }
    u_i1 classes_[256] = {};
};

// The element grammar of a name in a configuration file: "*", or a name
// start followed by name characters and an optional final "*".
bool element_ok(const char* element, ByteClasses& classes);

// Store operations without locking (callers hold what the public routine
// says). Insert and delete statuses as PMmInsert and PMmDelete.
STATUS insert(PM_STORE* ctx, const char* name, const char* value);
STATUS remove(PM_STORE* ctx, const char* name);
// A delete and an insert of the name in one: what the loader does with
// every resource it reads.
STATUS replace(PM_STORE* ctx, const char* name, const char* value, ByteClasses& classes);
STATUS get(PM_STORE* ctx, const char* name, const char** value);
bool context_ok(const PM_STORE* ctx);

// Allocate from the store's pool (8-aligned, not zeroed); null when out of
// memory.
char* pool_alloc(PM_STORE* ctx, size_t size);
char* pool_strdup(PM_STORE* ctx, const std::string& text);

}  // namespace pm
