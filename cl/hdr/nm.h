// NM: installation variables, standard locations and the symbol table.
//
// NMgtAt answers an installation variable from the environment first and
// then from the installation's symbol table ("symbol.tbl" in the admin
// directory). Three answers differ and callers must tell them apart:
//   null            the variable is unset (or the lookup failed);
//   ""              the environment sets it empty, or the table lacks it;
//   "text"          its value.
// So test for a value that is set and not empty. QZ_SYSTEM, QZ_ADMIN and
// QZ_CONFIG (where they choose the admin directory) come from the
// environment only.
//
// NMloc builds the standard locations of the installation (NM_BIN ...
// NM_LIB64) in a per-thread buffer valid until the thread's next NMloc.
//
// Threads: every symbol-table access of the process runs under the
// semaphore "NM local sem" (taken after "PM context0 sem"); between
// processes the lock file "symbol.lck" serialises updates. Values returned
// by NMgtVrnAt/NMgtAt from the table point into the process-wide cache; a
// reload (the file changed) or an update keeps the old text, so a returned
// value stays readable for the life of the process, though it may be stale.
#pragma once

#include <cstdio>

#include "cl/hdr/compat.h"
#include "cl/hdr/lo.h"

// The installation's naming words; use these instead of literals.
inline constexpr const char SystemVarPrefix[] = "QZ";            // variable prefix
inline constexpr const char SystemLocationVariable[] = "QZ_SYSTEM";
inline constexpr const char SystemLocationSubdirectory[] = "varnel";
inline constexpr const char SystemTermType[] = "TERM_VARNEL";    // terminal-type variable
inline constexpr const char SystemCfgPrefix[] = "qz";            // configuration prefix
inline constexpr const char SystemAdminUser[] = "varnel";        // administrator's name

// What NMloc builds (variable, else default below the base directory).
inline constexpr i4 NM_BIN = 0;        // QZ_BINARY, "bin"
inline constexpr i4 NM_TEMPLATE = 1;   // QZ_TEMPLATE, "dbtmplt"
inline constexpr i4 NM_DBDBTMPLT = 2;  // VRN_DBDBTMP, "dbdbtmplt"
inline constexpr i4 NM_FILES = 3;      // QZ_CONFIG, "files"
inline constexpr i4 NM_LIB = 4;        // QZ_LIBRARY, "lib"
inline constexpr i4 NM_SUBDIR = 5;     // the base directory plus the file argument as a path
inline constexpr i4 NM_TEMP = 6;       // QZ_TEMPORARY, the working directory
inline constexpr i4 NM_UTILITY = 8;    // QZ_CONFIG, "files"
inline constexpr i4 NM_ADMIN = 9;      // the admin directory
inline constexpr i4 NM_LOG = 10;       // QZ_LOG, "files"
inline constexpr i4 NM_LIB32 = 12;     // QZ_LIBRARY32, "lib/lp32"
inline constexpr i4 NM_LIB64 = 13;     // QZ_LIBRARY64, "lib/lp64"

inline constexpr i4 NM_MAX_NAME = 255;     // longest variable name or value
inline constexpr i4 NM_RECORD_SIZE = 256;  // one symbol-table record
inline constexpr i4 NM_PART_MAX = 8;       // longest partition name

// Statuses (facility 0x114).
inline constexpr STATUS NM_NO_SYSTEM = 0x11403;     // QZ_SYSTEM unset or empty
inline constexpr STATUS NM_CANT_OPEN = 0x11405;     // table cannot be opened, created or locked
inline constexpr STATUS NM_NO_MEMORY = 0x11407;     // no memory for a value
inline constexpr STATUS NM_CHECK_FAILED = 0x11408;  // rewritten table could not be checked
inline constexpr STATUS NM_BAD_LOC = 0x11409;       // invalid location request
inline constexpr STATUS NM_TRASHED = 0x1140B;       // damaged symbol table
inline constexpr STATUS NM_PART_LONG = 0x1140D;     // partition name too long
inline constexpr STATUS NM_PART_CHAR = 0x1140E;     // partition name has a bad character
inline constexpr STATUS NM_PART_NONE = 0x1140F;     // no partition name
inline constexpr STATUS NM_PART_SET = 0x11410;      // partition already set
inline constexpr STATUS NM_PATH_LONG = 0x11411;     // installation path too long

// The value of an installation variable (see above); *value null, "" or
// the value. Reports nothing.
void NMgtAt(const char* name, char** value);

// The symbol-table-only lookup: *value "" when absent. Status of set-up or
// of reading the table; 0 whether or not the name was found.
STATUS NMgtVrnAt(const char* name, char** value);

// Adds or changes a variable in the symbol table under the lock file, with
// a rewrite through "symbol.tmp", a guarded backup and the operation log.
STATUS NMstVrnAt(const char* name, const char* value);

// A standard location (NM_*) with the file argument (may be null) set as
// file name (kind LO_KIND_FILE) or added as a path (kinds with bit 0 or 2).
// Bad `what`: NM_BAD_LOC; no QZ_SYSTEM: NM_NO_SYSTEM.
STATUS NMloc(i4 what, i4 kind, const char* file, LO_PATH* loc);

// Creates and opens a uniquely named file in the temporary directory. The
// file is created only where no file or link stands (else LOerrno's status).
// *loc's text lives in the per-thread NMloc buffer.
STATUS NMt_open(const char* mode, const char* prefix, const char* suffix, LO_PATH* loc,
                FILE** stream);
// Opens a file of the files directory.
STATUS NMf_open(const char* mode, const char* file, FILE** stream);

// Partition name: set once; NMgetpart copies it into buf (may be null) and
// returns it, or null (buf emptied) when none is set.
char* NMgetpart(char* buf);
STATUS NMsetpart(const char* name);

// Hook of the diagnostic dump; always 0.
i4 DIAGObjectRead();
