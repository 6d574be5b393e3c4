// A server process of a test's own that tells its port through a file: it
// is started in a fresh directory under /tmp, stopped by its pid and the
// directory removed when it goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tools/testsupport/slurp.h"

namespace testsupport {

struct PortServer {
    pid_t pid = -1;
    std::string dir;    // the server's own directory
    std::string port;   // what it wrote into dir/port; empty when it did not come up

    // `args(dir, portfile)` is the command (its first word a path); the
    // port is waited for while the server runs, up to a minute (a guard
    // against a hung server: a busy machine can take seconds to start one).
    PortServer(const char* prefix,
               const std::function<std::vector<std::string>(const std::string&, const std::string&)>& args) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        dir = mkdtemp(tmpl.data());
        const std::string portfile = dir + "/port";
        std::vector<std::string> words = args(dir, portfile);
        std::vector<char*> argv;
        for (std::string& a : words) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        for (int i = 0; i < 3000 && pid > 0; ++i) {
            struct stat st;
            if (stat(portfile.c_str(), &st) == 0 && st.st_size > 0) {
                port = slurp(portfile);
                while (!port.empty() && (port.back() == '\n' || port.back() == ' ')) port.pop_back();
                break;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) pid = -1;  // it ended without a port
            else usleep(20000);
        }
    }
    ~PortServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
        const std::string cmd = "rm -rf '" + dir + "'";
        (void)!std::system(cmd.c_str());
    }
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;
};

}  // namespace testsupport
