// Cluster configuration from configuration files: node tables, the
// configuration errors with their trace lines, node lookups and contexts,
// the command-line context of a server program, decorated file names and
// the NUMA services that are not there.
//
// The facility keeps its answers for the whole process, so every case runs
// in a child of its own that loads its configuration text, sets the host
// name to "east" and reports back one line of text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cl/hdr/cx.h"
#include "cl/hdr/lo.h"
#include "cl/hdr/pm.h"
#include "cl/hdr/tr.h"

namespace {

// Checks the cluster configuration calls by running them in forked children and comparing one text
// per case. in_child writes the configuration to a scratch directory, prepares the child's
// environment, trace and store, runs the body there and reads back its answer and trace. Bodies
// pack several results into one string, so the expected text has to be read in the order of the
// calls. Tests of calls that need no store run directly in the test process. Nothing there may ask
// for the host, node or table, since later children would inherit the kept answer.
std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    std::string answer;  // what the case reported
    std::string trace;   // the trace output it wrote
};

// Runs body in a child with the store loaded from config and the trace
// open; the child's answer comes back through a file.
Result in_child(const std::string& config, const std::function<std::string()>& body,
                const char* default_rad = nullptr) {
    // mkdtemp writes the unique name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/cx_testXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string cfg = dir + "/config.txt", trace = dir + "/trace.log", out = dir + "/answer";
    std::ofstream(cfg) << config;
    // The child gets its own copy of the module's statics, so whatever it caches or sets is gone
    // when it exits.
    pid_t pid = fork();
    if (pid == 0) {
        // Set before anything asks for the host name, because the first answer is kept.
        // QZ_DEFAULT_RAD is removed when a case gives none, so a value from the tester's shell
        // cannot change the result.
        setenv("QZ_HOSTNAME", "east", 1);
        if (default_rad)
            setenv("QZ_DEFAULT_RAD", default_rad, 1);
        else
            unsetenv("QZ_DEFAULT_RAD");
        CL_SYSCALL_ERROR err;
        // Exit codes 2 and 3 tell a trace that did not open from a store that did not load; the
        // parent prints the wait status.
        if (TRset_file(TR_F_OPEN, trace.c_str(), static_cast<i4>(trace.size()), &err) != OK)
            _exit(2);
        char buf[LO_MAX_LOC + 1];
        std::snprintf(buf, sizeof buf, "%s", cfg.c_str());
        LO_PATH loc;
        // Since the store is initialised here, store_ready later gets PM_DUP_INIT and uses this
        // configuration without loading the default one.
        if (PMinit() != OK || LOfroms(LO_KIND_PATH_FILE, buf, &loc) != OK ||
            PMload(&loc, nullptr) != OK)
            _exit(3);
        // The temporary stream is flushed and closed at the end of this statement. That matters
        // because _exit flushes nothing.
        std::ofstream(out) << body();
        TRset_file(TR_F_CLOSE, nullptr, 0, &err);
        // _exit and not exit, so the child does not run the exit handlers or flush the stdio
        // buffers it copied from the test process.
        _exit(0);
    }
    int ws = 0;
    // Both files are complete only once the child has ended, so the wait comes before reading
    // them.
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    Result r{read_all(out), read_all(trace)};
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
    return r;
}

// One entry reads number:name/length:radN:alias, as in 1:EAST/4:rad2:east_v. After a failure the
// answer stops at the status. The count starts at 99 so that a count of 0 must come from the call.
std::string nodes_answer() {
    u_i4 count = 99;
    CX_CONFIG* cfg = nullptr;
    i4 s = CXcluster_nodes(&count, &cfg);
    std::string r = "status " + std::to_string(s);
    if (s != OK) return r;
    r += " count " + std::to_string(count);
    for (u_i4 i = 0; i < count; i++) {
        const CX_NODE_INFO& n = cfg->cx_nodes[cfg->cx_xref[i]];
        r.append(" ").append(std::to_string(n.cx_node_number)).append(":").append(n.cx_node_name);
        r.append("/").append(std::to_string(n.cx_node_name_l)).append(":rad");
        r.append(std::to_string(n.cx_rad_id)).append(":").append(n.cx_host_name);
    }
    return r + " cluster " + std::to_string(CXcluster_configured());
}

// EAST has both an alias and a RAD. WEST has no alias, and its RAD of 0 counts as none, so the two
// cover both sides of each lookup rule.
const char kTwoNodes[] =
    "qz.east.config.cluster.id: 1\n"
    "qz.west.config.cluster.id: 2\n"
    "qz.east.gcn.local_vnode: east_v\n"
    "qz.east.config.numa.rad: 2\n"
    "qz.west.config.numa.rad: 0\n";

TEST(CXcluster_nodes, ConfigurationsAsATable) {
    struct Case {
        const char* what;
        std::string config;
        std::string answer;
        std::vector<std::string> trace;  // lines the trace must hold
    };
    // The host is east in each row, so a table with only WEST answers cluster 0, while the NUMA
    // clustering switch answers 1 without any node.
    const Case cases[] = {
        {"no nodes", "qz.east.config.numa: ON\n", "status 0 count 0 cluster 0", {}},
        {"no nodes, NUMA clustering", "qz.east.config.cluster.numa: on\n",
         "status 0 count 0 cluster 1", {}},
        {"two nodes", kTwoNodes,
         "status 0 count 2 1:EAST/4:rad2:east_v 2:WEST/4:rad0: cluster 1", {}},
        {"another host's nodes", "qz.west.config.cluster.id: 5\n",
         "status 0 count 1 5:WEST/4:rad0: cluster 0", {}},
        {"same id twice",
         "qz.east.config.cluster.id: 3\nqz.west.config.cluster.id: 3\n", "status 1",
         {"Cluster configuration: Node WEST has same id as Node EAST.",
          "Cluster configuration Error"}},
        {"id above 16", "qz.east.config.cluster.id: 17\n", "status 1",
         {"CSP node config: Node EAST has an invalid id: 17, valid range (0 - 16)",
          "Cluster configuration Error"}},
        {"negative id", "qz.east.config.cluster.id: -2\n", "status 1",
         {"has an invalid id: -2", "Cluster configuration Error"}},
        {"id 0", "qz.east.config.cluster.id: 0\n", "status 1", {"has an invalid id: 0"}},
        {"id not a number", "qz.east.config.cluster.id: one\n", "status 1",
         {"Node EAST has an invalid id", "Cluster configuration Error"}},
        {"id with trailing text", "qz.east.config.cluster.id: 2x\n", "status 1",
         {"Cluster configuration Error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = in_child(c.config, nodes_answer);
        EXPECT_EQ(r.answer, c.answer);
        for (const std::string& line : c.trace)
            EXPECT_NE(r.trace.find(line), std::string::npos) << line << "\n" << r.trace;
        // A row without trace lines also demands that the reading reported no error.
        if (c.trace.empty()) {
            EXPECT_EQ(r.trace.find("Error"), std::string::npos) << r.trace;
        }
    }
}

// Id 17 makes the first reading fail, then the store is corrected within the same process. "1 0 1
// 4" is the failed status, the good status, one node, and local number 4.
TEST(CXcluster_nodes, AFailedReadingIsRetried) {
    Result r = in_child("qz.east.config.cluster.id: 17\n", [] {
        std::string a = std::to_string(CXcluster_nodes(nullptr, nullptr));
        PMdelete("qz.east.config.cluster.id");
        PMinsert("qz.east.config.cluster.id", "4");
        u_i4 n = 0;
        i4 again = CXcluster_nodes(&n, nullptr);
        a.append(" ").append(std::to_string(again)).append(" ").append(std::to_string(n));
        // Asked only after the correction, since the number for a null name is kept from its first
        // lookup.
        return a.append(" ").append(std::to_string(CXnode_number(nullptr)));
    });
    EXPECT_EQ(r.answer, "1 0 1 4");
}

TEST(CXnode_info, LookupsAndContexts) {
    Result r = in_child(kTwoNodes, [] {
        std::ostringstream o;
        // -1 stands for "not found" and cannot be mistaken for a node number, which starts at 1.
        auto num = [](CX_NODE_INFO* n) { return n ? n->cx_node_number : -1; };
        // Gives 2, 1, -1, 1, -1, run together as "21-11-1": the alias east_v is found with its RAD
        // 2 but not with RAD 0, and EAST has no RAD 3.
        o << num(CXnode_info("west", 0)) << num(CXnode_info(nullptr, 0))
          << num(CXnode_info("east_v", 0)) << num(CXnode_info("east_v", 2))
          << num(CXnode_info("east", 3)) << " ";
        // These questions come before the first CXset_context, because a set context replaces the
        // node name that they would otherwise take from the host.
        o << CXnode_number("WEST") << CXnode_number("north") << CXnode_number(nullptr) << " ";
        o << CXnuma_rad_configured("east_v", 2) << CXnuma_rad_configured(nullptr, 2)
          << CXnuma_rad_configured("west", 2) << " ";
        char buf[CX_MAX_NODE_NAME_LEN];
        o << CXnode_name(buf) << " " << CXnode_name_from_id(1, buf) << " ";
        // An unknown node is refused and must leave the context alone; the status is printed in
        // hex as 12c42.
        o << std::hex << CXset_context("north", 0) << std::dec << " ";
        // EAST has an alias, so the default element becomes EAST_V while the node name is east,
        // and both RADs become 2. WEST below has none and is its own default.
        o << CXset_context("EAST", 0) << PMgetDefault(1) << " " << CXnode_name(nullptr) << " "
          << CXnuma_user_rad() << CXnuma_cluster_rad() << " ";
        o << CXset_context("west", 0) << PMgetDefault(1) << " " << CXnode_name(nullptr);
        return o.str();
    });
    EXPECT_EQ(r.answer, "21-11-1 201 110 east Unknown 12c42 0EAST_V east 22 0WEST west");
}

// No node is declared and no switch is on, so the unknown name alpha is accepted and RAD 3 is
// simply recorded. A null name falls back to the host.
TEST(CXset_context, WithoutACluster) {
    Result r = in_child("qz.other.x: 1\n", [] {
        std::ostringstream o;
        o << CXset_context("alpha", 3) << PMgetDefault(1) << " " << CXnuma_user_rad() << " ";
        o << CXset_context(nullptr, 0) << PMgetDefault(1);
        return o.str();
    });
    EXPECT_EQ(r.answer, "0ALPHA 3 0EAST");  // the store keeps elements upper-cased
}

// Answers with status in hex, the buffer in brackets, the argument count and the arguments after
// the program name. args is taken by value because argv points into its strings, and those must
// stay writable and in place during the call.
std::string context_of(std::vector<std::string> args, i4 flags) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    i4 argc = static_cast<i4>(args.size());
    char buf[256] = "";
    STATUS s = CXget_context(&argc, argv.data(), flags, buf, sizeof buf);
    std::ostringstream o;
    o << std::hex << s << std::dec << " [" << buf << "] " << argc;
    for (i4 i = 1; i < argc; i++) o << " " << argv[i];
    // Shows when removing an option failed to carry the closing null entry along.
    if (argv[argc] != nullptr) o << " <no end>";
    return o.str();
}

TEST(CXget_context, ArgumentVectorsAsATable) {
    struct Case {
        std::vector<std::string> args;
        i4 flags;
        std::string answer;
    };
    // Refused rows keep their arguments even with CX_NSC_CONSUME, as the east_v row shows. That
    // name fails because -node is looked up by node name and not by alias.
    const Case plain[] = {
        {{"prog"}, 0, "0 [east] 1"},
        {{"prog", "-rad=2", "-node=x"}, 0,
         "12c40 [Bad -rad or -node argument: -node=x] 3 -rad=2 -node=x"},
        {{"prog", "-rad"}, 0, "12c40 [Bad -rad or -node argument: -rad] 2 -rad"},
        {{"prog", "-rad=0"}, 0, "12c40 [Bad -rad or -node argument: -rad=0] 2 -rad=0"},
        {{"prog", "-rad=two"}, 0, "12c40 [Bad -rad or -node argument: -rad=two] 2 -rad=two"},
        {{"prog", "-radius"}, 0, "12c40 [Bad -rad or -node argument: -radius] 2 -radius"},
        {{"prog", "-node="}, 0, "12c40 [Bad -rad or -node argument: -node=] 2 -node="},
        {{"prog", "-node", "west"}, 0, "12c43 [prog: node  is not this host.] 3 -node west"},
        {{"prog", "-node", "west"}, CX_NSC_IGNORE_NODE, "0 [west] 3 -node west"},
        {{"prog", "-node", "east_v", "x"}, CX_NSC_CONSUME,
         "12c42 [No such cluster node.] 4 -node east_v x"},
        {{"prog", "a", "-node", "east", "b"}, CX_NSC_CONSUME, "0 [east] 3 a b"},
        {{"prog", "-node=east", "b"}, CX_NSC_CONSUME, "0 [east] 2 b"},
        {{"prog", "-node=east"}, CX_NSC_NODE_GLOBAL, "0 [east] 2 -node=east"},
        {{"prog", "-node=nosuch"}, 0, "12c42 [No such cluster node.] 2 -node=nosuch"},
        {{"prog", "-rad", "3"}, 0,
         "12c2f [The RAD is beyond the machine's RAD count.] 3 -rad 3"},
        {{"prog", "-rad", "3", "z"}, CX_NSC_RAD_OPTIONAL | CX_NSC_CONSUME, "0 [east] 2 z"},
    };
    // One child serves all rows, which works because none of them sets the context. A row with
    // CX_NSC_SET_CONTEXT would change the node name for those after it.
    Result r = in_child(kTwoNodes, [&] {
        std::string all;
        for (const Case& c : plain) all += context_of(c.args, c.flags) + "\n";
        return all;
    });
    std::istringstream lines(r.answer);
    for (const Case& c : plain) {
        std::string line;
        // If the child wrote too few lines, line stays empty and the comparison fails for that
        // row.
        std::getline(lines, line);
        EXPECT_EQ(line, c.answer) << c.args.size() << " args, flags " << c.flags;
    }
}

// With clustering on, -rad picks a node of this host from the table instead of being measured
// against the machine's RAD count.
TEST(CXget_context, WithNumaClustering) {
    const std::string config = std::string(kTwoNodes) + "qz.east.config.cluster.numa: ON\n";
    struct Case {
        std::vector<std::string> args;
        i4 flags;
        const char* default_rad;
        std::string answer;
    };
    // A default RAD of 2 finds EAST without any argument, while 5 is refused like -rad=5. Without
    // a default the argument is required unless CX_NSC_RAD_OPTIONAL is given.
    const Case cases[] = {
        {{"prog"}, 0, nullptr,
         "12c41 [prog: a -rad or -node argument is required.] 1"},
        {{"prog"}, CX_NSC_RAD_OPTIONAL, nullptr, "0 [east] 1"},
        {{"prog"}, 0, "2", "0 [east] 1"},
        {{"prog"}, 0, "5", "12c42 [No such cluster node.] 1"},
        {{"prog", "-rad=2"}, CX_NSC_CONSUME, nullptr, "0 [east] 1"},
        {{"prog", "-rad=5"}, 0, nullptr, "12c42 [No such cluster node.] 2 -rad=5"},
    };
    for (const Case& c : cases) {
        // Each case needs its own child here, because the default RAD is put into the environment
        // before the body runs.
        Result r = in_child(config, [&] { return context_of(c.args, c.flags); }, c.default_rad);
        EXPECT_EQ(r.answer, c.answer) << c.args.size() << " args, flags " << c.flags;
    }
}

TEST(CXget_context, SetsTheContextWhenAsked) {
    Result r = in_child(kTwoNodes, [] {
        // Only -node is given, so the RAD 2 seen afterwards comes from the node's table entry. The
        // option stays in the arguments because CX_NSC_CONSUME is not set.
        std::string a = context_of({"prog", "-node", "east"}, CX_NSC_SET_CONTEXT);
        return a + " " + PMgetDefault(1) + " " + std::to_string(CXnuma_user_rad());
    });
    EXPECT_EQ(r.answer, "0 [east] 3 -node east EAST_V 2");
}

TEST(CXdecorate_file_name, AppendsTheNodeWithinThirtySixCharacters) {
    const std::string s33(33, 'a'), s35(35, 'b'), s36(36, 'c');
    // Around the limit of 36: 33 + 1 leaves room for two letters of EAST, 35 + 1 for none, and 36
    // is left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"log", "log_EAST"},
        {s33, s33 + "_EA"},
        {s35, s35 + "_"},
        {s36, s36},
    };
    for (const auto& [in, want] : cases) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", in.c_str());
        CXdecorate_file_name(buf, "east");
        EXPECT_EQ(std::string(buf), want);
    }
}

TEST(CXnuma, NoMachineSupport) {
    EXPECT_EQ(CXnuma_support(), 0);
    EXPECT_TRUE(CX_Proc_CB.cx_pflags & CX_PF_NUMA_CHECKED);
    EXPECT_EQ(CXnuma_rad_count(), 0);
    EXPECT_EQ(CXnuma_bind_to_rad(1), CX_NUMA_NOT_SUPPORTED);
    EXPECT_EQ(CXnuma_get_info(), CX_NUMA_NOT_SUPPORTED);
    EXPECT_EQ(CXnuma_free_info(), OK);
    // Starts at 0 so that ENOSYS can only come from the call.
    i4 e = 0;
    EXPECT_EQ(CXnuma_shmget(1, 8192, 0600, &e), -1);
    EXPECT_EQ(e, ENOSYS);
    char buf[16];
    EXPECT_STREQ(CXnode_name_from_id(3, buf), "Unknown");
}

TEST(cx_dl_load_lib, MissingLibraryOrFunctionLeavesStandBys) {
    CX_LIB_FUNC f[2] = {};
    const char* names[2] = {"strlen", "no_such_function_here"};
    // A non-null start value shows that a failed load really stores null.
    void* lib = reinterpret_cast<void*>(1);
    EXPECT_EQ(cx_dl_load_lib("/nonexistent/lib.so", &lib, f, names, 2), CX_LIB_NOT_LOADED);
    EXPECT_EQ(lib, nullptr);
    EXPECT_EQ(f[0](), CX_LIB_NOT_LOADED);
    // strlen is found before the second name fails, yet f[0] must return the stand-by's status
    // too: a partly resolved table is not handed out.
    EXPECT_EQ(cx_dl_load_lib("libc.so.6", &lib, f, names, 2), CX_LIB_FUNC_MISSING);
    EXPECT_EQ(f[0](), CX_LIB_NOT_LOADED);
    EXPECT_EQ(f[1](), CX_LIB_NOT_LOADED);
    // With a count of 1 the missing name is not looked at, so the same library now loads.
    EXPECT_EQ(cx_dl_load_lib("libc.so.6", &lib, f, names, 1), OK);
    EXPECT_NE(lib, nullptr);
    EXPECT_NE(f[0], nullptr);
}

}  // namespace
