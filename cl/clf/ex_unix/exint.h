// Internals of the exception facility shared with its tests.
#pragma once

#include <string_view>

#include "cl/hdr/compat.h"

// The last status EXdump recorded.
u_i4 ex_dump_last_status();

// The build's version text, recorded in every evidence set a dump makes.
extern const char EX_version[];

// Value of a hexadecimal digit, or -1.
i4 to_hex(char c);
// One formatted line (a newline added) to the open dump summary, flushed;
// with a null format the summary's end line.
void DIAGoutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DIAGerror();

// Checks an evidence-set archive to import (cpio, portable character
// format): every member a regular file of one link, named without a
// directory or a control character, CONTENTS among them, the trailer at the
// end. Reads nothing outside the bytes given.
bool ev_plain_archive(std::string_view archive);

// EVSetCreateFile that also hands back the new file's descriptor in *out
// (write-only, close-on-exec; -1 on failure), so that its writer never opens
// it again by name.
STATUS ev_set_create_file(i4 set, i2 type, const char* description, char* path, i4 path_size, int* out);
