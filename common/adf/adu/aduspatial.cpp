// Spatial function entry points. The catalogs know the spatial datatypes
// and their functions, but spatial support is not available in this
// system: every spatial function and the spatial compare service report
// 0x25606 and write nothing.
#include <cstdarg>

#include "cl/hdr/tr.h"
#include "common/adf/adu/adustrint.h"
#include "common/hdr/aderr.h"
#include "common/hdr/adu.h"
#include "common/hdr/adufi.h"
#include "common/hdr/adustr.h"

namespace {

// Gives the spatial functions their entry points, each of which does nothing but return the status
// of one shared error helper. Macros generate them in groups by number of arguments, and the
// values passed in are never looked at. The line number is a parameter so that the report points
// at the entry point that was called and not at the helper. Beside them stand a datatype test
// driven by a table and two printf-style message handlers that write to the trace output; these do
// not go through the error helper.
DB_STATUS not_available(ADF_SESSION_BLOCK* scb, i4 line) {
    return aduErrorFcn(scb, E_AD5606_SPATIAL_NOT_AVAILABLE, "aduspatial", line, 2, 0, nullptr);
}

// Geometry kinds by datatype id, ended by kind -1. No kind is known here.
struct GeomTypeMapping {
    i4 datatype;
    i2 kind;
};
// The entry with kind -1 only ends the scan and is never compared, so new rows must go before it.
// Their datatype ids must be positive, because the lookup compares with the absolute value.
constexpr GeomTypeMapping geom_type_mapping[] = {{0, -1}};

}  // namespace

i4 db_datatype_is_geom(i4 datatype) {
    // A negative id is treated like its positive counterpart, so both forms of a type get the same
    // answer. With the table holding just its end mark, that answer is 0 for every id.
    const i4 id = datatype < 0 ? -datatype : datatype;
    for (const GeomTypeMapping* m = geom_type_mapping; m->kind != -1; ++m)
        if (m->datatype == id) return 1;
    return 0;
}

namespace {

void geos_message(const char* label, const char* fmt, va_list ap) {
    (void)fmt;
    // The format is ignored and the first variable argument is read as a string whatever the
    // format says, so callers must pass a char pointer there. Further arguments are dropped, and a
    // null pointer is shown as empty text.
    const char* text = va_arg(ap, const char*);
    TRdisplay(label, text != nullptr ? text : "");
}

}  // namespace

void geos_Error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    geos_message("GEOS error: %s\n", fmt, ap);
    // The helper has already read from ap, so all that may be done with it here is to end it.
    va_end(ap);
}

void geos_Notice(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Differs from the error handler only in its label; a notice does not change any status
    // either.
    geos_message("GEOS notice: %s\n", fmt, ap);
    va_end(ap);
}

// The compare result is left as the caller had it, so it means nothing unless the returned status
// is checked first.
DB_STATUS adu_rtree_cmp(ADF_SESSION_BLOCK* scb, const DB_VALUE_DESC*, const DB_VALUE_DESC*, i4*) {
    return not_available(scb, __LINE__);
}

// One argument and the result.
#define ADU_SPATIAL_FI1(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*) { return not_available(scb, __LINE__); }
// Inside a macro __LINE__ is the line where the macro is used, so each function must stay on a
// line of its own to be told apart in the error report. A new function goes into the group that
// matches its number of arguments, and the macros are undefined after their group so that they
// cannot be used further down.
ADU_SPATIAL_FI1(adu_point_fromText)
ADU_SPATIAL_FI1(adu_linestring_fromText)
ADU_SPATIAL_FI1(adu_polygon_fromText)
ADU_SPATIAL_FI1(adu_multipoint_fromText)
ADU_SPATIAL_FI1(adu_multilinestring_fromText)
ADU_SPATIAL_FI1(adu_multipolygon_fromText)
ADU_SPATIAL_FI1(adu_geometrycollection_fromText)
ADU_SPATIAL_FI1(adu_geometry_fromText)
ADU_SPATIAL_FI1(adu_point_fromWKB)
ADU_SPATIAL_FI1(adu_linestring_fromWKB)
ADU_SPATIAL_FI1(adu_polygon_fromWKB)
ADU_SPATIAL_FI1(adu_multipoint_fromWKB)
ADU_SPATIAL_FI1(adu_multilinestring_fromWKB)
ADU_SPATIAL_FI1(adu_multipolygon_fromWKB)
ADU_SPATIAL_FI1(adu_geometrycollection_fromWKB)
ADU_SPATIAL_FI1(adu_geometry_fromWKB)
ADU_SPATIAL_FI1(adu_geom_asText)
ADU_SPATIAL_FI1(adu_geom_asTextRaw)
ADU_SPATIAL_FI1(adu_geom_asBinary)
ADU_SPATIAL_FI1(adu_point_x)
ADU_SPATIAL_FI1(adu_point_y)
ADU_SPATIAL_FI1(adu_srid)
ADU_SPATIAL_FI1(adu_dimension)
ADU_SPATIAL_FI1(adu_geometry_type)
ADU_SPATIAL_FI1(adu_numpoints)
ADU_SPATIAL_FI1(adu_numgeometries)
ADU_SPATIAL_FI1(adu_numinteriorring)
ADU_SPATIAL_FI1(adu_isempty)
ADU_SPATIAL_FI1(adu_issimple)
ADU_SPATIAL_FI1(adu_isclosed)
ADU_SPATIAL_FI1(adu_isring)
ADU_SPATIAL_FI1(adu_area)
ADU_SPATIAL_FI1(adu_geom_perimeter)
ADU_SPATIAL_FI1(adu_stlength)
ADU_SPATIAL_FI1(adu_startpoint)
ADU_SPATIAL_FI1(adu_endpoint)
ADU_SPATIAL_FI1(adu_exteriorring)
ADU_SPATIAL_FI1(adu_centroid)
ADU_SPATIAL_FI1(adu_pointonsurface)
ADU_SPATIAL_FI1(adu_envelope)
ADU_SPATIAL_FI1(adu_boundary)
ADU_SPATIAL_FI1(adu_convexhull)
ADU_SPATIAL_FI1(adu_geom_hilbert)
ADU_SPATIAL_FI1(adu_geom_name)
ADU_SPATIAL_FI1(adu_geom_dimensions)
#undef ADU_SPATIAL_FI1

// Two arguments and the result.
#define ADU_SPATIAL_FI2(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*) { return not_available(scb, __LINE__); }
ADU_SPATIAL_FI2(adu_point_srid_fromText)
ADU_SPATIAL_FI2(adu_linestring_srid_fromText)
ADU_SPATIAL_FI2(adu_polygon_srid_fromText)
ADU_SPATIAL_FI2(adu_multipoint_srid_fromText)
ADU_SPATIAL_FI2(adu_multilinestring_srid_fromText)
ADU_SPATIAL_FI2(adu_multipolygon_srid_fromText)
ADU_SPATIAL_FI2(adu_geomcollection_srid_fromText)
ADU_SPATIAL_FI2(adu_geometry_srid_fromText)
ADU_SPATIAL_FI2(adu_point_srid_fromWKB)
ADU_SPATIAL_FI2(adu_linestring_srid_fromWKB)
ADU_SPATIAL_FI2(adu_polygon_srid_fromWKB)
ADU_SPATIAL_FI2(adu_multipoint_srid_fromWKB)
ADU_SPATIAL_FI2(adu_multilinestring_srid_fromWKB)
ADU_SPATIAL_FI2(adu_multipolygon_srid_fromWKB)
ADU_SPATIAL_FI2(adu_geomcollection_srid_fromWKB)
ADU_SPATIAL_FI2(adu_geometry_srid_fromWKB)
ADU_SPATIAL_FI2(adu_geom_asTextRound)
ADU_SPATIAL_FI2(adu_pointn)
ADU_SPATIAL_FI2(adu_geometryn)
ADU_SPATIAL_FI2(adu_interiorringn)
ADU_SPATIAL_FI2(adu_buffer_one)
ADU_SPATIAL_FI2(adu_transform)
ADU_SPATIAL_FI2(adu_geom_union)
ADU_SPATIAL_FI2(adu_intersection)
ADU_SPATIAL_FI2(adu_difference)
ADU_SPATIAL_FI2(adu_sym_difference)
ADU_SPATIAL_FI2(adu_contains)
ADU_SPATIAL_FI2(adu_crosses)
ADU_SPATIAL_FI2(adu_disjoint)
ADU_SPATIAL_FI2(adu_equals)
ADU_SPATIAL_FI2(adu_inside)
ADU_SPATIAL_FI2(adu_intersects)
ADU_SPATIAL_FI2(adu_geom_overlaps)
ADU_SPATIAL_FI2(adu_touches)
ADU_SPATIAL_FI2(adu_within)
ADU_SPATIAL_FI2(adu_distance)
ADU_SPATIAL_FI2(adu_geom_nbr)
#undef ADU_SPATIAL_FI2

// Three arguments and the result.
#define ADU_SPATIAL_FI3(name) \
    DB_STATUS name(ADF_SESSION_BLOCK* scb, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*, DB_VALUE_DESC*) { return not_available(scb, __LINE__); }
ADU_SPATIAL_FI3(adu_buffer_two)
ADU_SPATIAL_FI3(adu_relate)
#undef ADU_SPATIAL_FI3
