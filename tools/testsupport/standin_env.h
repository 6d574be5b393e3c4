// Set-up shared by the tests that talk to the stand-in name and database
// servers: the servers' environment file (named by QZ_STANDIN_ENV under the
// CTest fixture "standin") and a private stand-in server with fault switches.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/testsupport/port_server.h"
#include "tools/testsupport/slurp.h"

namespace standin {

// The servers' settings as the fixture wrote them; filled by load_env().
inline std::map<std::string, std::string> g_env;

// One shell word as the env file quotes it: bare characters, '...' taken
// as it stands, "..." and backslash escapes.
inline std::string shell_unquote(const std::string& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == '\'') {
            size_t end = w.find('\'', i + 1);
            if (end == std::string::npos) end = w.size();
            out += w.substr(i + 1, end - i - 1);
            i = end;
        } else if (w[i] == '"') {
            for (++i; i < w.size() && w[i] != '"'; ++i) {
                if (w[i] == '\\' && i + 1 < w.size() && std::string("\"\\$`").find(w[i + 1]) != std::string::npos) ++i;
                out += w[i];
            }
        } else if (w[i] == '\\' && i + 1 < w.size()) {
            out += w[++i];
        } else {
            out += w[i];
        }
    }
    return out;
}

// Reads the environment file once ("export NAME=<quoted value>", and PATH
// as "case ... *) export PATH=<quoted directory>:\"$PATH\" ;; esac", the
// directory put in front of this process's PATH unless it is on it) and
// exports every setting into this process. False when there is no file or
// it names no name-server port.
inline bool load_env() {
    if (!g_env.empty()) return true;
    const char* path = std::getenv("QZ_STANDIN_ENV");
    if (!path) return false;
    std::ifstream in(path);
    std::string line;
    const std::string path_tail = ":\"$PATH\"", guard = "*) export ", guard_end = " ;; esac";
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) == 0) {
            const auto at = line.find(guard);
            if (at == std::string::npos || line.size() < guard_end.size() + at + guard.size() ||
                line.compare(line.size() - guard_end.size(), guard_end.size(), guard_end) != 0)
                continue;
            line = line.substr(at + 3, line.size() - guard_end.size() - at - 3);
        }
        if (line.rfind("export ", 0) != 0) continue;
        line = line.substr(7);
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), text = line.substr(eq + 1);
        if (name == "PATH" && text.size() > path_tail.size() &&
            text.compare(text.size() - path_tail.size(), path_tail.size(), path_tail) == 0) {
            const std::string own = std::getenv("PATH") ? std::getenv("PATH") : "";
            const std::string dir = shell_unquote(text.substr(0, text.size() - path_tail.size()));
            const bool held = (":" + own + ":").find(":" + dir + ":") != std::string::npos;
            g_env[name] = held ? own : dir + ":" + own;
        } else {
            g_env[name] = shell_unquote(text);
        }
    }
    for (auto& [k, v] : g_env) setenv(k.c_str(), v.c_str(), 1);
    return g_env.count("QZ_GCN_PORT") > 0;
}

using ::slurp;

// The file once it holds `text` (a server logs a message after acting on
// it, so a client may get there first); what it holds after 5 s otherwise.
inline std::string slurp_until(const std::string& path, const std::string& text) {
    std::string t;
    for (int i = 0; i < 100; ++i) {
        t = slurp(path);
        if (t.find(text) != std::string::npos) break;
        usleep(50000);
    }
    return t;
}

// What a Python script prints that runs with `c`, a psycopg connection to
// the stand-in's PostgreSQL as its superuser (database tpch, autocommit;
// the modules sys and time are imported). The script goes to the shell in
// single quotes: it must hold none. After load_env().
inline std::string on_postgres(const std::string& script) {
    const std::string cmd =
        "/usr/bin/python3 -c 'import psycopg,sys,time\n"
        "c=psycopg.connect(host=sys.argv[1],port=5432,user=\"postgres\",dbname=\"tpch\",autocommit=True)\n" +
        script + "' '" + g_env["QZ_STANDIN_PGHOST"] + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The top of the source tree (this header lives in tools/testsupport/).
inline std::string source_dir() { return QZ_SOURCE_DIR; }

// A stand-in server of the test's own, with fault switches; stopped by its
// pid and its directory removed when it goes. `port` stays empty when the
// server did not come up.
struct Instance : testsupport::PortServer {
    std::string log;

    Instance(const std::string& role, const std::vector<std::string>& faults, const std::string& db_port = "")
        : PortServer("qz-standin", [&](const std::string& d, const std::string& portfile) {
              std::vector<std::string> args = {"/usr/bin/python3", source_dir() + "/tools/standin/servers.py", role,
                                               "--dir", g_env["QZ_STANDIN_PGHOST"], "--port-file", portfile,
                                               "--log", d + "/log"};
              if (role == "ns") {
                  args.push_back("--db-port");
                  args.push_back(db_port.empty() ? g_env["QZ_STANDIN_DB_PORT"] : db_port);
              }
              for (const std::string& f : faults) {
                  args.push_back("--fault");
                  args.push_back(f);
              }
              return args;
          }),
          log(dir + "/log") {}
};

}  // namespace standin
