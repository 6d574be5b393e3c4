// A server built on the communication facility, for the tests only: it
// initiates at interface level 4 (or the level given) with the client
// flags it is given,
// registers its class with the name server, then listens for requesters,
// answers each, echoes what they send until they release, and repeats.
// Monitor connections are answered inside LISTEN by the facility itself.
//
//   gca_test_server CLASS [FLAGS [SESSIONS [LEVEL]]]
//
// Prints one line per step on standard output ("register 0 <address>",
// "listen <status> ...", "disassoc <status>", "terminate <status>").
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/hdr/gcaint.h"

namespace {

GCA_CLIENT_BLOCK* cb = nullptr;

STATUS call(i4 service, GCA_SERVICE_PARMS* p) {
    STATUS st = 0;
    if (QZGCa_cb_call(&cb, service, p, GCA_SYNC_FLAG, nullptr, -1, &st) != OK) return st;
    return p->gca_com.gca_call_status;
}

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gca_test_server CLASS [FLAGS [SESSIONS [LEVEL]]]\n");
        return 2;
    }
    char* cls = argv[1];
    i4 flags = argc > 2 ? static_cast<i4>(std::strtol(argv[2], nullptr, 0)) : 0;
    int sessions = argc > 3 ? std::atoi(argv[3]) : 1000;
    i4 level = argc > 4 ? std::atoi(argv[4]) : 4;

    GCA_SERVICE_PARMS in{};
    in.gca_in.gca_flags = flags | GCA_API_LEVEL_SPECIFIED;
    in.gca_in.gca_api_level = level;
    in.gca_in.gca_client_protocol = 68;
    STATUS st = call(GCA_INITIATE, &in);
    if (st != OK) {
        say("initiate %x", st);
        return 1;
    }
    GCA_SERVICE_PARMS rg{};
    char* names[1] = {cls};
    rg.gca_rg.gca_class_count = 1;
    rg.gca_rg.gca_class_names = names;
    rg.gca_rg.gca_server_class = cls;
    st = call(GCA_REGISTER, &rg);
    say("register %x %s", st, rg.gca_rg.gca_listen_address ? rg.gca_rg.gca_listen_address : "");
    if (st != OK) return 1;
    // A process that takes monitor traps gives its first listen to the
    // facility, which resumes it whenever an indication went out.
    static GCA_SERVICE_PARMS deliver{};
    if (flags & 0x1000000) {
        deliver.gca_ls.gca_done_routine = [](void*) {
            STATUS ignored = 0;
            QZGCa_cb_call(&cb, GCA_LISTEN, &deliver, GCA_RESUME | GCA_NO_DONE_SET, nullptr, -1, &ignored);
        };
        STATUS ignored = 0;
        QZGCa_cb_call(&cb, GCA_LISTEN, &deliver, GCA_NO_DONE_SET, nullptr, -1, &ignored);
        say("delivery %x", deliver.gca_ls.gca_call_status);
    }
    for (int i = 0; i < sessions; ++i) {
        GCA_SERVICE_PARMS ls{};
        st = call(GCA_LISTEN, &ls);
        i4 assoc = ls.gca_ls.gca_association_id;
        if (st != OK) {
            say("listen %x", st);
        } else {
            say("listen 0 user=%s flags=%x", ls.gca_ls.gca_user_id ? ls.gca_ls.gca_user_id : "",
                ls.gca_ls.gca_peer_flags);
            GCA_SERVICE_PARMS rr{};
            rr.gca_rr.gca_association_id = assoc;
            rr.gca_rr.gca_protocol_level = ls.gca_ls.gca_protocol_level;
            call(GCA_RQRESP, &rr);
            std::vector<char> buf(8192);
            for (;;) {
                GCA_SERVICE_PARMS rv{};
                rv.gca_rv.gca_association_id = assoc;
                rv.gca_rv.gca_buffer = buf.data();
                rv.gca_rv.gca_buffer_length = static_cast<i4>(buf.size());
                if (call(GCA_RECEIVE, &rv) != OK) break;
                GCA_BUFFER_HEADER h;
                std::memcpy(&h, buf.data(), sizeof h);
                if (h.msg_type == GCA_RELEASE) break;
                GCA_SERVICE_PARMS sd{};
                sd.gca_sd.gca_association_id = assoc;
                sd.gca_sd.gca_buffer = buf.data();
                sd.gca_sd.gca_message_type = GCA_RESPONSE;
                sd.gca_sd.gca_data_length = h.data_length;
                sd.gca_sd.gca_end_of_data = 1;
                call(GCA_SEND, &sd);
            }
        }
        GCA_SERVICE_PARMS da{};
        da.gca_da.gca_association_id = assoc;
        say("disassoc %x", call(GCA_DISASSOC, &da));
    }
    GCA_SERVICE_PARMS te{};
    say("terminate %x", call(GCA_TERMINATE, &te));
    return 0;
}
