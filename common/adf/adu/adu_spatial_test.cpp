// Spatial support is not available: every spatial function instance and the
// spatial compare service answer 0x25606 and write nothing; no datatype is
// a geometry kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "cl/hdr/tr.h"
#include "common/adf/adc/adf_test_session.h"
#include "common/hdr/adu.h"
#include "common/hdr/adustr.h"
#include "tools/testsupport/fi_harness.h"

namespace {

// Checks that spatial calls fail in one uniform way and leave their outputs alone. The main test
// walks the function instance table, uses this type test (nullable types are negative, so the sign
// is dropped first) to pick the spatial instances, and calls each through its routine pointer with
// made-up arguments. The compare service is then reached a second way, through the datatype rows
// and adc_compare. The other tests cover the geometry predicate over a wide range of type numbers
// and the path of geometry library messages into the trace file.
bool spatial(i2 t) {
    t = t < 0 ? static_cast<i2>(-t) : t;
    return (t >= DB_GEOM_TYPE && t <= DB_LINE_TYPE) || (t >= DB_MLINE_TYPE && t <= DB_GEOMC_TYPE);
}

}  // namespace

TEST(AduSpatial, EveryInstanceAnswersNotAvailable) {
    ADF_SESSION_BLOCK scb;
    ASSERT_EQ(adftest::init_session(scb), E_DB_OK);
    char text[1500];
    // Without a buffer of its own the session would have nowhere to leave the message text that is
    // searched further down.
    scb.scb_error.err_buffer = text;
    scb.scb_error.err_buffer_size = sizeof text;
    std::set<ADF_ROUTINE> routines;
    int instances = 0;
    for (i4 id = 0; id < Adi_fil_rows - 1; ++id) {
        const ADI_FI_LOOKUP_ROW& l = Adf_globs->srv_fil_table[id];
        // Rows lacking a description or a routine are passed over, since both pointers are
        // followed below.
        if (l.fil_fi == nullptr || l.fil_routine == nullptr) continue;
        const ADI_FI_ROW* fi = l.fil_fi;
        // The name stays empty for an instance with a negative operator id, so such a row can only
        // be picked by its types.
        char op[40] = "";
        if (fi->fi_opid >= 0) adi_opname(&scb, fi->fi_opid, op);
        const std::string name = op;
        const bool by_type = spatial(fi->fi_dtresult) || spatial(fi->fi_dtarg1) || spatial(fi->fi_dtarg2);
        // Coercions are left out even when they convert to or from a spatial type.
        if (fi->fi_type == ADI_COERCION || fi->fi_type == ADI_COPY_COERCION) continue;
        // These two functions are picked by name because the type test alone need not find them.
        if (!by_type && name != "qzgeomname" && name != "qzgeomdimensions") continue;
        ++instances;
        routines.insert(l.fil_routine);
        // Every argument a 32-byte long value or an integer; the result
        // pre-filled so that a write shows.
        std::vector<fiharness::Value> args;
        for (i4 i = 0; i < fi->fi_numargs; ++i) args.emplace_back(fiharness::arg_type(fi, i), 32);
        fiharness::Value res(fi->fi_dtresult, 64);
        std::memset(res.data(), '#', 64);
        // The descriptor pointers are collected only after the argument vector is complete;
        // growing it later could move the values and leave the pointers dangling.
        std::vector<DB_VALUE_DESC*> d;
        for (auto& a : args) d.push_back(&a.desc);
        d.push_back(&res.desc);
        // Cleared for each instance, or the number left by the previous one would satisfy the
        // check below.
        scb.scb_error.err_id = 0;
        DB_STATUS st = E_DB_OK;
        i4 cmp = 12345;
        // A comparison has two arguments but hands its answer back through an integer instead of a
        // result descriptor, so it is sent to case 0 whatever its argument count. The cast must
        // match the routine's real signature, as the call goes through a plain function pointer.
        switch (fi->fi_type == ADI_COMPARISON ? 0 : fi->fi_numargs) {
            case 0: st = adf_routine_as<ADF_FI_CMPFUNC>(l.fil_routine)(&scb, d[0], d[1], &cmp); break;
            case 1: st = adf_routine_as<ADF_FI_FUNC1>(l.fil_routine)(&scb, d[0], d[1]); break;
            case 2: st = adf_routine_as<ADF_FI_FUNC2>(l.fil_routine)(&scb, d[0], d[1], d[2]); break;
            case 3: st = adf_routine_as<ADF_FI_FUNC3>(l.fil_routine)(&scb, d[0], d[1], d[2], d[3]); break;
            default: ADD_FAILURE() << "instance " << id << " takes " << fi->fi_numargs << " arguments";
        }
        EXPECT_EQ(st, E_DB_ERROR) << "instance " << id << " " << name;
        EXPECT_EQ(scb.scb_error.err_id, 0x25606) << "instance " << id << " " << name;
        EXPECT_EQ(std::string(res.data(), 64), std::string(64, '#')) << "instance " << id;
        EXPECT_EQ(cmp, 12345) << "instance " << id;
        EXPECT_EQ(scb.scb_error.err_user_number, 0x25606);
    }
    // The 84 functions and the compare service (the unpaired `=` of geometry).
    EXPECT_EQ(routines.size(), 85u);
    EXPECT_EQ(routines.count(adf_routine(adu_rtree_cmp)), 1u);
    // Several instances may share one routine, so the instance count is only bounded from below
    // while the set of routines is exact.
    EXPECT_GE(instances, 85);
    // The text is cut to the reported length, not to a terminator, and belongs to the last
    // instance called.
    const std::string t(text, static_cast<size_t>(scb.scb_error.err_text_length));
    EXPECT_NE(t.find("not available"), std::string::npos) << t;

    // The compare service of every spatial datatype.
    for (i2 type : {DB_GEOM_TYPE, DB_POINT_TYPE, DB_POLY_TYPE, DB_NBR_TYPE, DB_GEOMC_TYPE}) {
        const ADI_DT_ROW* row = adi_dtrow(type);
        ASSERT_NE(row, nullptr) << type;
        // This type may have a different compare service, in which case it is skipped; for the
        // other types that would be a failure.
        if (type == DB_NBR_TYPE && row->dt_services.compare != adu_rtree_cmp) continue;
        ASSERT_EQ(row->dt_services.compare, adu_rtree_cmp) << type;
        fiharness::Value a(type, 32), b(type, 32);
        i4 cmp = 12345;
        EXPECT_EQ(adc_compare(&scb, &a.desc, &b.desc, &cmp), E_DB_ERROR) << type;
        EXPECT_EQ(scb.scb_error.err_id, 0x25606);
        EXPECT_EQ(cmp, 12345);
    }
}

TEST(AduSpatial, NoDatatypeIsAGeometry) {
    // Negative numbers are included because a nullable type carries the negated number.
    for (i4 id = -20000; id <= 20000; ++id) ASSERT_EQ(db_datatype_is_geom(id), 0) << id;
}

TEST(AduSpatial, GeometryLibraryMessagesGoToTheTrace) {
    // A writable array is needed, as mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qz-geos-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/trace";
    geos_Error("%s", "unused before a trace is open");
    CL_SYSCALL_ERROR err{};
    ASSERT_EQ(TRset_file(TR_F_OPEN, path.c_str(), static_cast<i4>(path.size()), &err), OK);
    geos_Error("%s", "ring not closed");
    geos_Notice("%s", "self-intersection");
    // The trace is flushed and closed before the file is read back, so that both messages are in
    // it.
    TRflush();
    ASSERT_EQ(TRset_file(TR_F_CLOSE, nullptr, 0, &err), OK);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One trace line each (the trace file marks its lines); nothing from
    // the call made while no trace was open.
    EXPECT_NE(text.find("GEOS error: ring not closed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("GEOS notice: self-intersection\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("unused"), std::string::npos) << text;
    // The file has to go first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(tmpl);
}
