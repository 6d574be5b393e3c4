// Numbers as text against the stand-in servers: the output formats a
// connect sends (the defaults when no flag gives them, what the flags ask
// otherwise), the connect arguments around them, floats copied into text
// files and back, floats and long decimals fetched into character host
// variables, and a NULL fetched without an indicator.
//
// Every table this test makes lives inside the session's transaction, which
// is rolled back at the end. Runs only under the CTest fixture "standin".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "embed/hdr/lq.h"
#include "embed/hdr/sqlca.h"
#include "tools/testsupport/sql_statements.h"
#include "tools/testsupport/standin_env.h"

using namespace standin;
using sqltest::count;
using sqltest::exec;
using sqltest::sqlerr;

namespace {

class FormatsStandin : public ::testing::Test {
protected:
    std::string dir;
    bool connected = false;

    void SetUp() override {
        if (!load_env()) GTEST_SKIP() << "stand-in servers not set up (CTest fixture standin)";
        alarm(240);
        char tmpl[] = "/tmp/qz-fmt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        disconnect();
        alarm(0);
        if (!dir.empty()) {
            const std::string cmd = "rm -rf '" + dir + "'";
            (void)!std::system(cmd.c_str());
        }
        setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1);
    }

    // Connects to "tpch" with up to 12 connect arguments (a NULL among them
    // ends the list there) after "-$", which has a failed connect return
    // instead of ending the process; the sqlcode.
    i4 connect(const std::vector<const char*>& a = {}) {
        const char* o[13] = {"-$"};
        for (size_t i = 0; i < a.size() && i < 12; ++i) o[i + 1] = a[i];
        QZsqInit(&sqlca);
        QZsqConnect(0, "tpch", o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11], o[12]);
        connected = sqlca.sqlcode == 0;
        return sqlca.sqlcode;
    }
    void disconnect() {
        if (!connected) return;
        exec("rollback");
        QZsqInit(&sqlca);
        QZsqDisconnect();
        connected = false;
    }

    // The single value of `sql` fetched into a C-string host variable of
    // 64 characters, with an indicator when `ind` is given.
    struct Fetched {
        std::string text;
        i4 sqlcode = 0, local = 0;
    };
    Fetched fetch_text(const std::string& sql, i2* ind = nullptr) {
        char host[65];
        std::memset(host, 'X', sizeof host);
        host[64] = '\0';
        QZsqInit(&sqlca);
        QZsqMods(1);
        QZwritio(0, nullptr, 1, 32, 0, sql.c_str());
        QZretinit(nullptr, 0);
        if (QZnextget() != 0) QZgetdomio(ind, 1, 32, 64, host);
        QZsqFlush(nullptr, 0);
        return {host, sqlca.sqlcode, sqlca.sqlcode < 0 ? sqlca.sqlerrd[0] : 0};
    }
    std::string table(const std::string& name) const { return "qzfmt" + std::to_string(getpid()) + "_" + name; }
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// A private database server whose log the test reads, and a name server
// that points at it.
struct Private {
    Instance db;
    Instance ns;
    Private() : db("db", {}), ns("ns", {}, db.port) { setenv("QZ_GCN_PORT", ns.port.c_str(), 1); }
    ~Private() { setenv("QZ_GCN_PORT", g_env["QZ_GCN_PORT"].c_str(), 1); }
};

// The parameters of the last GCA_MD_ASSOC in the server's log, by index
// ("260" -> "6", "518" -> "'n'").
std::map<std::string, std::string> last_assoc(const std::string& log) {
    const std::string head = "recv GCA_MD_ASSOC count ";
    const size_t at = log.rfind(head);
    std::map<std::string, std::string> parms;
    if (at == std::string::npos) return parms;
    const size_t colon = log.find(": ", at);
    const size_t end = log.find('\n', at);
    std::string line = log.substr(colon + 2, end - colon - 2);
    // Items are separated by blanks; a quoted text may hold none of those
    // checked here.
    size_t pos = 0;
    while (pos < line.size()) {
        size_t next = line.find(' ', pos);
        if (next == std::string::npos) next = line.size();
        const std::string item = line.substr(pos, next - pos);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) parms[item.substr(0, eq)] = item.substr(eq + 1);
        pos = next + 1;
    }
    return parms;
}

// The output formats the server is told, and the connect arguments read up
// to the list's end: a credential or password flag whose value is the
// terminating NULL ends the list there, and an -f8 width beyond the range
// of a number is a bad form, passed on as such. A password the server is
// given (the role's of -R role/password, the dbms password) reaches its
// log only masked.
TEST_F(FormatsStandin, ConnectSendsTheFormatsAsked) {
    Private p;
    ASSERT_FALSE(p.ns.port.empty());
    const std::map<std::string, std::string> defaults = {
        {"260", "6"},  {"261", "6"},  {"262", "6"},  {"263", "6"},    {"264", "13"},   {"265", "11"},
        {"267", "11"}, {"266", "3"},  {"268", "3"},  {"518", "'n'"}, {"519", "'n'"},
    };
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::map<std::string, std::string> differ;   // from the defaults
        const char* passed;                          // a flag the server gets as it was given
        const char* secret;                          // a text the server's log never holds
    };
    const Case cases[] = {
        {"no argument", {}, {}, nullptr, nullptr},
        {"both float formats", {"-f4e10.2", "-f8G14.5"},
         {{"265", "10"}, {"266", "2"}, {"518", "'e'"}, {"267", "14"}, {"268", "5"}, {"519", "'g'"}}, nullptr,
         nullptr},
        {"width past the number range", {"-f8g99999999999.2"}, {}, "-f8g99999999999.2", nullptr},
        {"password of NULL", {"-dbms_password", nullptr, "-e"}, {}, nullptr, nullptr},
        {"local user of NULL", {"-local_system_user", nullptr, "-e"}, {}, nullptr, nullptr},
        {"remote password of NULL", {"-remote_system_password", nullptr, "-Q"}, {}, nullptr, nullptr},
        {"role and its password", {"-Rqz_role/Role-pw-never-logged"}, {{"522", "<masked>"}}, nullptr,
         "Role-pw-never-logged"},
        {"dbms password", {"-dbms_password", "Dbms-pw-never-logged"}, {{"525", "<masked>"}}, nullptr,
         "Dbms-pw-never-logged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connect(c.args), 0) << sqlca.sqlerrd[0] << " " << sqlerr();
        std::map<std::string, std::string> want = defaults;
        for (const auto& [k, v] : c.differ) want[k] = v;
        const std::string log = slurp(p.db.log);
        const std::map<std::string, std::string> got = last_assoc(log);
        for (const auto& [k, v] : want) {
            const auto it = got.find(k);
            EXPECT_TRUE(it != got.end() && it->second == v) << "parameter " << k << " want " << v << "\n" << log;
        }
        if (c.passed != nullptr) {
            EXPECT_NE(log.rfind(c.passed), std::string::npos) << log;
        }
        if (c.secret != nullptr) {
            EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
        }
        disconnect();
    }
}

// Floats copied into text fields of each kind and back, with the default
// formats (11 wide, 3 places, style 'n': 1e-5 is 0.000 in them).
TEST_F(FormatsStandin, FloatsCopiedIntoTextAndBack) {
    ASSERT_EQ(connect(), 0) << sqlerr();
    const std::string t = table("tfx");
    ASSERT_EQ(exec("create table " + t + " (d float4, e float8 not null)"), 0) << sqlerr();
    ASSERT_EQ(exec("insert into " + t + " values (1.5, 2.25), (-3.75e10, 1e-5)"), 0) << sqlerr();
    const std::string back = "select * from (values (1.5::float4, 2.25::float8), (-3.75e10::float4, 0::float8)) v(d, e)";
    const std::string pad(19, ' ');
    const std::string fixed0 = pad + "1.500\t" + pad + "2.250\n" + std::string(13, ' ') + "-3.750e+010\t" + pad + "0.000\n";
    struct Form {
        const char* fields;
        std::string file;
    };
    const Form forms[] = {
        // c(0) and char(0): right-aligned in the server's text width of a float.
        {"d = c(0) delim tab, e = c(0) delim nl", fixed0},
        {"d = char(0) delim tab, e = char(0) delim nl", fixed0},
        {"d = varchar(0) delim tab, e = varchar(0) delim nl", "    51.500\t    52.250\n   11-3.750e+010\t    50.000\n"},
        {"d = text(0) delim tab, e = text(0) delim nl", "1.500\t2.250\n-3.750e+010\t0.000\n"},
        {"d = c(14), e = char(14) delim nl",
         "         1.500         2.250\n   -3.750e+010         0.000\n"},
    };
    int n = 0;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.fields);
        const std::string file = path("f" + std::to_string(n));
        ASSERT_EQ(exec("copy " + t + " (" + f.fields + ") into '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], 2);
        EXPECT_EQ(slurp(file), f.file);
        const std::string copy = table("c" + std::to_string(n++));
        ASSERT_EQ(exec("create table " + copy + " (like " + t + ")"), 0) << sqlerr();
        ASSERT_EQ(exec("copy " + copy + " (" + f.fields + ") from '" + file + "'"), 0) << sqlerr();
        EXPECT_EQ(sqlca.sqlerrd[2], 2);
        const std::string rows = "select * from " + copy;
        for (const auto& [a, b] : {std::pair{rows, back}, std::pair{back, rows}})
            EXPECT_EQ(count("select count(*)::int8 from (" + a + " except all " + b + ") x"), 0) << a << " / " << b;
    }
}

// A decimal whose text fills its precision and scale (numeric(p,p) of a
// negative value) into a text field and back.
TEST_F(FormatsStandin, NegativeFractionDecimalCopiedIntoTextAndBack) {
    ASSERT_EQ(connect(), 0) << sqlerr();
    const std::string t = table("tdec");
    ASSERT_EQ(exec("create table " + t + " (k int4 not null, x numeric(4,4))"), 0) << sqlerr();
    ASSERT_EQ(exec("insert into " + t + " values (1, -0.1234), (2, 0.9999)"), 0) << sqlerr();
    const std::string file = path("dec");
    const std::string fields = "k = c(0) delim tab, x = c(0) delim nl";
    ASSERT_EQ(exec("copy " + t + " (" + fields + ") into '" + file + "'"), 0) << sqlerr();
    EXPECT_EQ(slurp(file), "          1\t-0.1234\n          2\t 0.9999\n");
    const std::string copy = table("tdec2");
    ASSERT_EQ(exec("create table " + copy + " (like " + t + ")"), 0) << sqlerr();
    ASSERT_EQ(exec("copy " + copy + " (" + fields + ") from '" + file + "'"), 0) << sqlerr();
    EXPECT_EQ(count("select count(*)::int8 from " + copy + " where (k, x) in ((1, -0.1234), (2, 0.9999))"), 2);
}

// A float fetched into a character host variable: the text of the default
// formats without flags, of the flags' formats with them.
TEST_F(FormatsStandin, FloatIntoCharacterHostVariable) {
    struct Case {
        std::vector<const char*> args;
        const char* sql;
        const char* text;
    };
    const Case cases[] = {
        {{}, "select 1.5::float4", "1.500"},
        {{}, "select -3.75e10::float4", "-3.750e+010"},
        {{}, "select 2.25::float8", "2.250"},
        {{}, "select 'infinity'::float8", "inf"},
        {{}, "select '-infinity'::float4", "-inf"},
        {{}, "select 'nan'::float8", "nan"},
        {{"-f4f9.1", "-f8e12.4"}, "select 1.5::float4", "1.5"},
        {{"-f4f9.1", "-f8e12.4"}, "select 2.25::float8", " 2.2500e+000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql + std::string(c.args.empty() ? "" : " with flags"));
        ASSERT_EQ(connect(c.args), 0) << sqlerr();
        const Fetched f = fetch_text(c.sql);
        EXPECT_EQ(f.sqlcode, 0) << f.local;
        std::string got = f.text;
        got.erase(got.find_last_not_of(' ') + 1);
        EXPECT_EQ(got, c.text);
        disconnect();
    }
}

// A NULL fetched into a character host variable without an indicator is
// the same error for every type.
TEST_F(FormatsStandin, NullIntoCharacterWithoutIndicator) {
    ASSERT_EQ(connect(), 0) << sqlerr();
    for (const char* type : {"float4", "float8", "int4", "numeric(5,2)", "varchar(5)"}) {
        SCOPED_TRACE(type);
        const Fetched f = fetch_text(std::string("select null::") + type);
        EXPECT_EQ(f.sqlcode, -40202);
        EXPECT_EQ(f.local, static_cast<i4>(E_LQ000E_NULL_NO_INDICATOR));
        i2 ind = 0;
        const Fetched g = fetch_text(std::string("select null::") + type, &ind);
        EXPECT_EQ(g.sqlcode, 0) << g.local;
        EXPECT_EQ(ind, -1);
    }
}

// Decimals of 38 digits come through whole.
TEST_F(FormatsStandin, DecimalOf38Digits) {
    ASSERT_EQ(connect(), 0) << sqlerr();
    const std::string big = "12345678901234567890123456789012345678";
    const std::string frac = "-0.98765432109876543210987654321098765432";
    for (const auto& [sql, text] : {std::pair{"select " + big + "::numeric(38,0)", big},
                                    std::pair{"select " + frac + "::numeric(38,38)", frac}}) {
        SCOPED_TRACE(sql);
        const Fetched f = fetch_text(sql);
        ASSERT_EQ(f.sqlcode, 0) << f.local << " " << sqlerr();
        std::string got = f.text;
        got.erase(0, got.find_first_not_of(' '));
        got.erase(got.find_last_not_of(' ') + 1);
        EXPECT_EQ(got, text);
    }
}

}  // namespace
