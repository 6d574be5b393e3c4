// COPY csv against another reader and writer, Python's csv module: each
// reads what the other writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/adf/adu/adu_test_ucol.h"
#include "cl/hdr/cm.h"
#include "common/hdr/adi.h"
#include "embed/runtime/qzcopy_fuzz.h"
#include "embed/runtime/copyrow_test_rig.h"

namespace {

using namespace copyrowtest;

// ---- csv against another reader and writer: Python's csv module ----

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string r;
    // Taken unsigned, because a plain char may be negative for 0x80 and above, and c >> 4 would
    // then index before the table.
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}
// Reverses hex two digits at a time: "0a41" gives a newline and "A", and an empty string stays
// empty. A lone last digit is dropped, and std::stoi throws if a pair does not start with a hex
// digit.
std::string unhex(const std::string& h) {
    std::string r;
    for (size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return r;
}
using Rows = std::vector<std::vector<std::string>>;

// Runs Python's csv module: "read F" prints the rows of F; "write I F"
// writes the rows of I with the default dialect to F, then reads F back.
// Rows travel as lines of hex fields joined by commas.
constexpr const char* kPyCsv = R"PY(
import csv, sys
def show(path):
    with open(path, newline='') as f:
        for row in csv.reader(f):
            print(','.join(v.encode('utf-8', 'surrogateescape').hex() for v in row))
if sys.argv[1] == 'write':
    with open(sys.argv[2]) as i, open(sys.argv[3], 'w', newline='') as o:
        w = csv.writer(o)
        for line in i.read().splitlines():
            w.writerow([bytes.fromhex(h).decode('utf-8') for h in line.split(',')])
    show(sys.argv[3])
else:
    show(sys.argv[2])
)PY";

// Holds a temporary directory for one test. ok turns true only after the interpreter is found
// executable, the directory is made and the script is written, so tests check it before calling
// run.
struct Python {
    std::string dir;
    bool ok = false;
    Python() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qzcsvXXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        // Set before the script is written, so the destructor removes the directory even if that
        // write fails.
        dir = tmpl;
        ok = write(dir + "/csvpy.py", kPyCsv);
    }
    ~Python() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Binary mode keeps CR and LF as given. The file is closed even after a short write, and a
    // failing fclose counts as failure because buffered bytes may only reach the file then.
    static bool write(const std::string& path, const std::string& data) {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        const bool w = std::fwrite(data.data(), 1, data.size(), f) == data.size();
        return std::fclose(f) == 0 && w;
    }
    // args goes to the shell unchanged, so callers put their own quotes around paths. If the pipe
    // cannot be opened the result has no rows; a non-zero exit fails the test, but the output is
    // still parsed.
    Rows run(const std::string& args) {
        Rows rows;
        FILE* p = popen(("/usr/bin/python3 '" + dir + "/csvpy.py' " + args).c_str(), "r");
        if (p == nullptr) return rows;
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << out;
        size_t at = 0;
        while (at < out.size()) {
            const size_t nl = out.find('\n', at);
            // Without a final newline nl is npos, and substr cuts the oversized count down to the
            // rest of the output.
            const std::string line = out.substr(at, nl - at);
            at = nl == std::string::npos ? out.size() : nl + 1;
            std::vector<std::string> row;
            size_t f = 0;
            // The field is stored before the comma is tested, so the last one is kept: "37,,78"
            // gives "7", "" and "x". An empty line gives one empty field, so a row without fields
            // looks the same as a row with a single empty one.
            for (;;) {
                const size_t comma = line.find(',', f);
                row.push_back(unhex(line.substr(f, comma - f)));
                if (comma == std::string::npos) break;
                f = comma + 1;
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// nullable int4, varchar(20), varchar(20); NULL of the first is an empty field.
const std::vector<Col> kPyCols = {{5, -30}, {22, 21}, {22, 21}};
const std::vector<Dom> kPyDoms = {{"n", 21, -1, 0, "\x01", "", true}, {"a", 21, -1, 1, "\x01"}, {"b", 21, -1, 2, "\x01"}};

TEST(CopyCsv, PythonReadsWhatWeWrite) {
    Python py;
    if (!py.ok) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    struct Case {
        std::optional<i4> n;
        std::string a, b;
        Rows python;   // what Python reads from our row
        const char* difference;
    };
    const Case cases[] = {
        {7, "plain", "a,b", {{"7", "plain", "a,b"}}, ""},
        {-1, "say \"hi\"", "two\nlines", {{"-1", "say \"hi\"", "two\nlines"}}, ""},
        {std::nullopt, "", "x", {{"", "", "x"}}, "NULL and an empty value are both an empty field"},
        {0, " lead", "\ttab", {{"0", " lead", "\ttab"}}, ""},
        {1, "x\ry", "z", {{"1", "x\ry", "z"}}, ""},
    };
    Rig rig;
    QZ_CP_STRUCT into{};
    ASSERT_EQ(rig.init(&into, map_bytes(CPY_INTO, kPyCols, kPyDoms), GCA_C_INTO), 0u);
    std::vector<std::string> tuples;
    Rows want;
    for (const Case& c : cases) {
        tuples.push_back(nint(c.n) + vch(c.a, 20) + vch(c.b, 20));
        // Python's rows are appended flat, so the final comparison also catches a row that was
        // split or merged.
        want.insert(want.end(), c.python.begin(), c.python.end());
    }
    const std::string file = format_rows(rig, into, tuples);
    // Done before the assertion below, which would leave the test early on failure and skip the
    // cleanup.
    QZcpcleanup(rig.s.ses, &into);
    ASSERT_TRUE(Python::write(py.dir + "/ours.csv", file));
    EXPECT_EQ(py.run("read '" + py.dir + "/ours.csv'"), want) << file;
}

TEST(CopyCsv, WeReadWhatPythonWrites) {
    Python py;
    if (!py.ok) GTEST_SKIP() << "/usr/bin/python3 cannot be run";
    struct Case {
        std::vector<std::string> fields;   // written by Python
        std::optional<i4> n;               // what we read
        std::string a, b;
        const char* difference;            // where Python's own reading differs
    };
    const Case cases[] = {
        {{"1", "plain", "a,b"}, 1, "plain", "a,b", ""},
        {{"2", "say \"hi\"", "two\nlines"}, 2, "say \"hi\"", "two\nlines", ""},
        {{"", "", "e"}, std::nullopt, "", "e", "an empty field is NULL for a column with an empty null text"},
        {{"3", " lead", "\ttab"}, 3, "lead", "tab", "leading blanks and tabs are skipped here"},
        {{"4", "x\r\ny", "\r\n"}, 4, "x\ny", "\n", "CR LF inside quotes reads as LF here"},
    };
    std::string in;
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.fields.size(); ++i) {
            // Commas separate only hex text here, so commas, quotes and line ends inside a value
            // cannot break the line format.
            if (i > 0) in += ',';
            in += hex(c.fields[i]);
        }
        in += "\n";
    }
    ASSERT_TRUE(Python::write(py.dir + "/rows.hex", in));
    const Rows python = py.run("write '" + py.dir + "/rows.hex' '" + py.dir + "/theirs.csv'");
    std::string file;
    {
        // Read in binary so the CR LF row ends reach both the check below and the parser
        // unchanged.
        FILE* f = std::fopen((py.dir + "/theirs.csv").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) file.append(buf, n);
        std::fclose(f);
    }
    EXPECT_NE(file.find("\r\n"), std::string::npos) << "Python ends its rows with CR LF";
    Rig rig;
    Parsed p;
    parse_rows(rig, map_bytes(CPY_FROM, kPyCols, kPyDoms), file, &p);
    // Both sizes are asserted first because the loop indexes the results by case number.
    ASSERT_EQ(p.tuples.size(), std::size(cases)) << file;
    ASSERT_EQ(python.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.results[i], 0);
        EXPECT_EQ(p.tuples[i], nint(c.n) + vch(c.a, 20) + vch(c.b, 20));
        // Python reads back what it wrote; the table names each place where
        // that is not what we read.
        EXPECT_EQ(python[i], c.fields);
        // Rebuilds the fields from what we read, with NULL as an empty string. For the fourth case
        // "lead" is not " lead", so same is false.
        const bool same = (c.n ? std::to_string(*c.n) : std::string()) == c.fields[0] && c.a == c.fields[1] &&
                          c.b == c.fields[2];
        // Checked both ways: an unnamed difference fails, and so does a named one that no longer
        // occurs. The NULL case is let through because its text form equals Python's empty field
        // although its difference is named.
        EXPECT_EQ(same, std::string(c.difference).empty() || !c.n.has_value()) << c.difference;
    }
}

}  // namespace
