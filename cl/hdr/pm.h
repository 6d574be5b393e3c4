// PM: the configuration store.
//
// Named values whose names are dot-separated paths of 1 to 10 elements
// ("qz.myhost.gca.trace_level"); a "*" element of a stored name matches any
// element of a request. The store is loaded once from "config.dat" and then
// "protect.dat" of the admin directory (see docs/config-store.md for the
// file grammar and the QZ_CONFIG_LOCAL rules), kept in memory as a tree of
// elements plus a sorted list of full names, and answered by wildcard
// lookup (PMget) and regular-expression scan (PMscan). It can be changed in
// memory and written back in the same format.
//
// The PM* routines work on the default store context0 under the semaphore
// "PM context0 sem" (taken before "NM local sem"); PMget instead holds
// "PM scratch sem" around its lookup. The PMm* forms take an explicit
// context and check it. Values returned point into the store and stay valid
// until that entry is deleted or the store freed.
#pragma once

#include "cl/hdr/compat.h"
#include "cl/hdr/re.h"

struct LO_PATH;

inline constexpr int PM_MAX_ELEM = 10;    // elements of a name
inline constexpr int PM_HASH_SIZE = 97;   // buckets per level
inline constexpr i4 PM_MAGIC = 0xAAAA;
inline constexpr int PM_MAX_LINE = 1024;  // bytes of a file line

// One element of a stored name. A name of n elements is a chain of n
// records; the last carries the full name and the value in one block (the
// full name, a NUL, the value).
struct PM_STORE_RECORD {
    char* name;              // full name, only on a record that ends a name
    char* element;           // this level's element
    char* value;             // null when the record only leads further
    PM_STORE_RECORD* parent; // null at level 0
    PM_STORE_RECORD* next;   // next record of the same bucket
};

// A store context.
struct PM_STORE {
    i2 memory_tag;                  // every allocation of the store
    u_i1 lower;                     // 1: fold names to lower case
    char* pool;                     // free part of the current chunk
    i8 pool_left;                   // bytes left in it
    i4 count;                       // names that carry a value
    u_i2 levels_ready;              // bit n: bucket[n] cleared and in use
    PM_STORE_RECORD* bucket[PM_MAX_ELEM][PM_HASH_SIZE];  // read only where ready
    PM_STORE_RECORD** sorted;       // value records by full name
    i4 sorted_size;                 // allocated bytes of sorted
    char* defaults[PM_MAX_ELEM];    // default elements, null when unset
    i4 high_default;                // highest index set, -1 when none
    char* last_expansion;           // last result of PMexpandRequest
    RE_PROGRAM* restriction;        // names the next load may insert
    i4 magic;                       // PM_MAGIC while valid
    u_i1 loaded;                    // 1 after a successful load
};

// State of a scan: the compiled expression and the position reached.
struct PM_SCAN_REC {
    RE_PROGRAM* expression;
    i4 position;
};

// Called by the loader for each problem: (status, parameter count,
// parameters); every parameter has er_size -1.
using PM_ERR_FUNC = void (*)(STATUS status, i4 count, ER_MSG_PARAM* params);

// Statuses (facility 0xD56).
inline constexpr STATUS PM_SYNTAX_ERROR = 0xD56000;  // line, path
inline constexpr STATUS PM_OPEN_FAILED = 0xD56001;   // path
inline constexpr STATUS PM_BAD_FILE = 0xD56002;      // load stopped
inline constexpr STATUS PM_BAD_INDEX = 0xD56003;
inline constexpr STATUS PM_FOUND = 0xD56004;         // name has a value
inline constexpr STATUS PM_NOT_FOUND = 0xD56005;
inline constexpr STATUS PM_BAD_REGEXP = 0xD56006;
inline constexpr STATUS PM_NO_INIT = 0xD56007;       // invalid context
inline constexpr STATUS PM_NO_QZ_SYSTEM = 0xD56008;
inline constexpr STATUS PM_BAD_REQUEST = 0xD56009;   // bad name/element
inline constexpr STATUS PM_NO_MEMORY = 0xD5600A;
inline constexpr STATUS PM_DUP_INIT = 0xD5600B;      // already initialised
inline constexpr STATUS PM_NO_PRIVILEGE = 0xD5600C;  // QZ_CONFIG_LOCAL refused
inline constexpr STATUS PM_WRITE_FAILED = 0xD5600D;  // write-back failed

// Create context0 and scratch with their semaphores. PM_DUP_INIT when
// context0 exists already (callers treat it as success).
STATUS PMinit();
// Load the store once (docs/config-store.md). location null: the admin
// "config.dat", "protect.dat" and, for a user privileged CONFIG_LOCAL, the
// private file of QZ_CONFIG_LOCAL; a QZ_CONFIG_LOCAL directory set by an
// unprivileged user is ignored (PM_NO_PRIVILEGE to the error routine).
// error_routine may be null.
STATUS PMload(LO_PATH* location, PM_ERR_FUNC error_routine);
// Best match of name; *value points into the store. PM_NOT_FOUND when
// nothing matches; PM_NO_INIT before PMinit. *value unchanged on failure.
STATUS PMget(const char* name, const char** value);
// Next entry, in name order, whose full name matches the expression
// (given: compile and restart) or follows start (given); name and value
// may be null. PM_NOT_FOUND at the end.
STATUS PMscan(const char* expression, PM_SCAN_REC* state, const char* start,
              const char** name, const char** value);
// Add a value (null: empty). PM_FOUND when the name has one; PM_BAD_REQUEST
// for a name the configuration file grammar cannot hold.
STATUS PMinsert(const char* name, const char* value);
// Remove the value of exactly this name. PM_NOT_FOUND when it has none.
STATUS PMdelete(const char* name);
// Write the store to location (null: the file a load would read) through a
// temporary file renamed into place; on failure the old file is intact.
STATUS PMwrite(LO_PATH* location);
// Restrict the next load to names (as written) matching expression; null
// clears.
STATUS PMrestrict(const char* expression);
STATUS PMsetDefault(i4 index, const char* element);
const char* PMgetDefault(i4 index);
STATUS PMlowerOn();
i4 PMnumElem(const char* name);
const char* PMgetElem(i4 index, const char* name);
const char* PMexpToRegExp(const char* pattern);
const char* PMexpandRequest(const char* name);
// The host element of configuration names ('.' replaced by '_'; "*" when
// the host name is empty). Computed once.
const char* PMhost();
// Invalidate and free both contexts and remove their semaphores.
STATUS PMfree();

// The same on an explicit context.
STATUS PMmInit(PM_STORE** context);
STATUS PMmLoad(PM_STORE* context, LO_PATH* location,
               PM_ERR_FUNC error_routine);
STATUS PMmGet(PM_STORE* context, const char* name, const char** value);
STATUS PMmScan(PM_STORE* context, const char* expression, PM_SCAN_REC* state,
               const char* start, const char** name, const char** value);
STATUS PMmInsert(PM_STORE* context, const char* name, const char* value);
STATUS PMmDelete(PM_STORE* context, const char* name);
STATUS PMmWrite(PM_STORE* context, LO_PATH* location);
STATUS PMmRestrict(PM_STORE* context, const char* expression);
STATUS PMmSetDefault(PM_STORE* context, i4 index, const char* element);
const char* PMmGetDefault(PM_STORE* context, i4 index);
STATUS PMmLowerOn(PM_STORE* context);
i4 PMmNumElem(PM_STORE* context, const char* name);
const char* PMmGetElem(PM_STORE* context, i4 index, const char* name);
const char* PMmExpToRegExp(PM_STORE* context, const char* pattern);
const char* PMmExpandRequest(PM_STORE* context, const char* name);
STATUS PMmFree(PM_STORE* context);
