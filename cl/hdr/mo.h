// MO: the managed-object registry.
//
// Facilities publish named values (class id + instance id) so that a monitor
// can list, read and set them by name and be told when they change. A class
// is defined once from a row of a class table (MO_CLASS_ROW) with its index,
// get and set methods; instances are attached and detached at run time.
// MO publishes its own state under "exp.glf.mo.".
//
// Threads: all registry state is guarded by the semaphore "MO", re-entrant
// for its holder. Methods and monitor routines run under it (except set
// methods of classes with MO_SET_UNLOCKED) and must not wait for other
// threads that use MO. Lock order: "GCA ACB" before "MO" before the
// allocator's mutexes. The first public call must happen single-threaded.
#pragma once

#include "cl/hdr/compat.h"

// index method(message, class data, instance buffer length, instance buffer,
// object out). MO_INDEX_GET: find the instance named in the buffer;
// MO_INDEX_GETNEXT: the one after it (the first for an empty buffer), its id
// written into the buffer.
using MO_INDEX_METHOD = STATUS (*)(i4 msg, void* cdata, i4 linstance, char* instance,
                                   void** instdata);
// get method(offset, size, object, buffer length, buffer): the value as text.
using MO_GET_METHOD = STATUS (*)(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
// set method(offset, 0, value text, size, object).
using MO_SET_METHOD = STATUS (*)(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object);
// monitor routine(class id, twin class id or null, instance id, value or
// null, monitor data, event).
using MO_MONITOR_FUNC = STATUS (*)(char* classid, char* twinid, char* instance, char* value,
                                   u_i8 mon_data, i4 event);

// One row of a class-definition table. A table ends at a null class id.
struct MO_CLASS_ROW {
    i4 flags;
    const char* classid;
    i4 size;
    i4 perms;
    const char* index;  // index class, or null
    i4 offset;
    MO_GET_METHOD get;
    MO_SET_METHOD set;
    void* cdata;
    MO_INDEX_METHOD idx;
};
static_assert(sizeof(MO_CLASS_ROW) == 72);
static_assert(offsetof(MO_CLASS_ROW, classid) == 8);
static_assert(offsetof(MO_CLASS_ROW, index) == 24);
static_assert(offsetof(MO_CLASS_ROW, get) == 40);
static_assert(offsetof(MO_CLASS_ROW, idx) == 64);

// Class flags.
inline constexpr i4 MO_CLASSID_VAR = 0x01;    // copy the class id
inline constexpr i4 MO_INDEX_VAR = 0x04;      // copy the index class text
inline constexpr i4 MO_CDATA_VAR = 0x08;      // class data is a text to copy
inline constexpr i4 MO_INDEX_CLASSID = 0x10;  // index class = the class id
inline constexpr i4 MO_CDATA_CLASSID = 0x20;  // class data = the class id
inline constexpr i4 MO_CDATA_INDEX = 0x40;    // class data = the index class
inline constexpr i4 MO_SET_UNLOCKED = 0x80;   // set method runs without the lock

// Attach flag: copy the instance id.
inline constexpr i4 MO_INSTANCE_VAR = 0x02;

// Perms: five groups of three bits; middle bits read, top bits write.
inline constexpr i4 MO_READ = 0x2492;
inline constexpr i4 MO_WRITE = 0x4924;
inline constexpr i4 MO_PERMANENT = 0x8000;    // instances never detached
inline constexpr i4 MO_ANY_READ = 0x10000;
inline constexpr i4 MO_ANY_WRITE = 0x20000;

// Index messages.
inline constexpr i4 MO_INDEX_GET = 1;
inline constexpr i4 MO_INDEX_GETNEXT = 2;

// Monitor events.
inline constexpr i4 MO_EVENT_GET = 1;
inline constexpr i4 MO_EVENT_SET = 3;
inline constexpr i4 MO_EVENT_ATTACH = 5;
inline constexpr i4 MO_EVENT_DETACH = 6;

// MOclassdef: all rows up to the null class id.
inline constexpr i4 MO_ALL_ROWS = 0x7FFF;
// MOon_off modes.
inline constexpr i4 MO_ENABLE = 0;
inline constexpr i4 MO_DISABLE = 1;
inline constexpr i4 MO_INQUIRE = 4;

// Status values (0xD540xx).
inline constexpr STATUS MO_ALREADY_ATTACHED = 0xD54001;
inline constexpr STATUS MO_NO_MONITOR = 0xD54003;
inline constexpr STATUS MO_BAD_MSG = 0xD54004;
inline constexpr STATUS MO_BAD_SIZE = 0xD54005;
inline constexpr STATUS MO_CLASSID_TRUNCATED = 0xD54006;
inline constexpr STATUS MO_INSTANCE_TRUNCATED = 0xD54008;
inline constexpr STATUS MO_NO_CLASSID = 0xD54009;
inline constexpr STATUS MO_NO_DETACH = 0xD5400A;
inline constexpr STATUS MO_NO_INSTANCE = 0xD5400B;
inline constexpr STATUS MO_NO_NEXT = 0xD5400C;
inline constexpr STATUS MO_NO_READ = 0xD5400D;
inline constexpr STATUS MO_NO_STRING_SPACE = 0xD5400E;
inline constexpr STATUS MO_NO_WRITE = 0xD5400F;
inline constexpr STATUS MO_NULL_METHOD = 0xD54010;
inline constexpr STATUS MO_VALUE_TRUNCATED = 0xD54011;
inline constexpr STATUS MO_MEM_LIMIT_EXCEEDED = 0xD54012;

// Public operations (all but MOset_monitor and MOon_off set up the registry
// on first use). Internal callers pass request -1.
STATUS MOclassdef(i4 nelem, const MO_CLASS_ROW* rows);
STATUS MOattach(i4 flags, const char* classid, const char* instance, void* object);
STATUS MOdetach(const char* classid, const char* instance);
// The value as text into sbuf (*lsbuf bytes); *perms gets the class's perms.
STATUS MOget(i4 request, const char* classid, const char* instance, i4* lsbuf, char* sbuf,
             i4* perms);
// The next readable instance after (classid, instance); both id buffers are
// replaced. *lsbuf: the value buffer's length in, the value's length out.
STATUS MOgetnext(i4 request, i4 lclassid, i4 linstance, char* classid, char* instance,
                 i4* lsbuf, char* sbuf, i4* perms);
STATUS MOset(i4 request, const char* classid, const char* instance, const char* value);
// Adds, replaces or (monitor null) removes the monitor of (class, mon_data);
// *old gets the routine it replaced, or null.
STATUS MOset_monitor(const char* classid, u_i8 mon_data, const char* qual_regexp,
                     MO_MONITOR_FUNC monitor, MO_MONITOR_FUNC* old);
STATUS MOtell_monitor(const char* classid, const char* instance, const char* value, i4 event);
// *old_state: 0 on, 1 off. Mode MO_INQUIRE only reports; 0 switches on,
// anything else off.
STATUS MOon_off(i4 mode, i4* old_state);

// Text output helpers: return `status` when the text was cut to the buffer.
STATUS MOstrout(STATUS status, const char* text, i4 destlen, char* dest);
STATUS MOlstrout(STATUS status, i4 srclen, const char* src, i4 destlen, char* dest);
STATUS MOlongout(STATUS status, i8 val, i4 destlen, char* dest);
STATUS MOulongout(STATUS status, u_i8 val, i4 destlen, char* dest);
STATUS MOptrout(STATUS status, u_i8 val, i4 destlen, char* dest);
STATUS MOptrxout(STATUS status, u_i8 val, i4 destlen, char* dest);
STATUS MOsidout(STATUS status, u_i8 val, i4 destlen, char* dest);

// Standard get methods.
STATUS MOintget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MOuintget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MOstrget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MOstrpget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MO_nullstr_get(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MOpvget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MOuivget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
STATUS MOsidget(i4 offset, i4 size, void* object, i4 lsbuf, char* sbuf);
// Standard set methods.
STATUS MOintset(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object);
STATUS MOnoset(i4 offset, i4 lsbuf, char* sbuf, i4 size, void* object);
// Standard index methods.
STATUS MOcdata_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata);
STATUS MOidata_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata);
STATUS MOname_index(i4 msg, void* cdata, i4 linstance, char* instance, void** instdata);
