// Date-format names: the names QZ_DATE_FORMAT takes and the numbers the
// session block keeps (and the connect sends to the server).
#include <strings.h>

#include "common/hdr/adu.h"

namespace {

struct DateFormat {
    const char* name;
    i4 number;
};

// Adu_date_format_list, in order; the first match wins.
constexpr DateFormat Adu_date_format_list[] = {
    {"us", 0},       {"multinational", 1}, {"finland", 2},         {"sweden", 2},
    {"iso", 3},      {"german", 4},        {"ymd", 5},             {"mdy", 6},
    {"dmy", 7},      {"multinational4", 8}, {"iso4", 9},           {"ansi", 10},
    {nullptr, 0},
};

}  // namespace

i4 adu_date_format(const char* name) {
    if (name == nullptr) return -1;
    for (const DateFormat* f = Adu_date_format_list; f->name != nullptr; ++f)
        if (strcasecmp(f->name, name) == 0) return f->number;
    return -1;
}

const char* adu_date_string(i4 number) {
    for (const DateFormat* f = Adu_date_format_list; f->name != nullptr; ++f)
        if (f->number == number) return f->name;
    return "";
}
