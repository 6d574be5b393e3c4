// Fuzz target: the monitor, both sides. Requests are answered by
// gcm_response from raw bodies (gets, walks, sets, traps set and unset,
// trap indications) and from bodies the harness writes: traps set on
// values of its own and dropped again, reads and sets of those values,
// trap indications for the traps it registers and unregisters (services
// 17 and 18); values it sets and instances it attaches and detaches tell
// the monitors that watch them, whose indications go out through a
// stand-in of the fast-select service that completes, refuses or holds
// them as the input says, in its call or later from the poll loop, and
// calls their done routine as the facility does. A named delivery listen
// is resumed by that done routine, as a server resumes it, and delivers.
//
// A model follows what the monitor must do: which handle a new monitor or
// trap takes (the first free slot), which requests find their monitor or
// trap, what an unset answers (the first registration it cannot remove,
// and where), which indications a read, a set, an attach or a detach
// makes and in what order (the watchers of the value in monitor-data
// order, the walk stopped by one that watches other values; one qualified
// by an instance is skipped), their contents and partner (the whole
// address, NULs included), that a monitor whose receiver refused an
// indication is gone, and no other, and that the delivering listen is
// never resumed while it delivers. Each input ends with every monitor,
// registration, trap, instance and queued indication dropped, nothing left
// listed under exp.glf.mo.monitors, so no state passes to the next.
//
// Input: a sequence of steps, each an op byte and its operands (missing
// bytes read as 0):
//   0 raw request: flags u8 (bit 0 trusted, 1 end of data, 2 anyone gets,
//     3 anyone sets, 4 traps, 5 no gets, 6 no sets) | type u8 | room u16 |
//     length u16 | body
//   1 set a trap: reason u8 | trap handle u8 | address u8 | elements u8 |
//     per element: class u8 | instance u8 (odd: "0")
//   2 unset a trap: which u8 | change u8 (0 none; 1 reason, 2 trap handle,
//     3 address, 4 handle, 5 address cut at its NUL, or a NUL added)
//   3 trap indication: which u8 (bit 7 an unknown handle)
//   4 register a trap; 5 unregister: which u8 (bit 7 an unknown handle)
//   6 set a value: class u8 | value u8
//   7 complete the indication in flight: outcome u8
//   8 fast-select behaviour from now on: mode u8 (low bits modulo 5: hold,
//     answer, refuse the call, fail, resume inside; bit 7: answers refuse;
//     bit 6: the next fast select attaches or detaches "i3" in its call)
//   9 deliver
//   10 the listen that drives deliveries: room u8 (odd: a client without
//     header room)
//   11 read through the monitor: which u8 | rows u8
//   12 set through the monitor: class u8 | value u8
//   13 attach or detach an instance: instance u8 (bit 7 detach)
//   then, for ops 1 to 3, 11 and 12, a flags u8: bit 0 unprivileged, bit 1
//   no traps (1), no gets (11).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "cl/hdr/mo.h"
#include "comm/hdr/gca.h"
#include "comm/hdr/gcaint.h"
#include "comm/hdr/gcm.h"
#include "comm/hdr/gcu.h"

namespace {

constexpr i4 kHandleAt = 32;   // the monitor handle of a trap body
constexpr i4 kFsBuffer = 4120;

// ---- the values the harness publishes ----

i4 value_a = 0, value_b = 0;
const MO_CLASS_ROW kClasses[] = {
    {0, "fuzz.gcm.a", 4, MO_READ | MO_WRITE | MO_ANY_READ, nullptr, 0, MOintget, MOintset, &value_a, MOcdata_index},
    {0, "fuzz.gcm.b", 4, MO_READ | MO_WRITE | MO_ANY_READ, nullptr, 0, MOintget, MOintset, &value_b, MOcdata_index},
    // Instances the input attaches and detaches; each reads as its id.
    {MO_CDATA_CLASSID, "fuzz.gcm.items", 16, MO_READ | MO_ANY_READ, nullptr, 0, MOstrget, MOnoset, nullptr,
     MOname_index},
    {},
};
// Each class has a numbered twin, so no request can give it another.
const char* const kTwins[][2] = {{"fuzz.gcm.a", "1.9.2"}, {"fuzz.gcm.b", "1.9.1"}, {"fuzz.gcm.items", "1.9.3"}};
// Class ids a trap may name: the classes by name and by number, a class
// of the registry, one that may not exist, none.
const char* const kClassIds[] = {"fuzz.gcm.a", "fuzz.gcm.b", "1.9.1", "1.9.2", "exp.glf.mo.num.get",
                                 "fuzz.gcm.none", "", "fuzz.gcm.items", "1.9.3"};
constexpr size_t kClassCount = sizeof kClassIds / sizeof kClassIds[0];
// Trap addresses, two of them holding a NUL: a monitor is named by the
// whole address, and its indications go there.
const std::string kAddresses[] = {"host::1", "other::22", "", "a-longer-monitor-address::333",
                                  std::string("host\0::1", 8), std::string("host\0::2", 8)};
constexpr size_t kAddressCount = sizeof kAddresses / sizeof kAddresses[0];
const char* const kItems[] = {"i0", "i1", "i2", "i3"};

std::string twin_of(const std::string& id) {
    for (const auto& t : kTwins)
        if (id == t[0]) return t[1];
    return "";
}

// The class after `id` in class-id order, "" for none.
std::string class_after(const char* id) {
    char cls[GCM_CLASS_MAX] = "exp.glf.mo.meta.classid", inst[GCM_INSTANCE_MAX], val[GCM_VALUE_MAX];
    std::strcpy(inst, id);
    i4 len = sizeof val, perms = 0;
    const STATUS st = MOgetnext(-1, sizeof cls, sizeof inst, cls, inst, &len, val, &perms);
    return st == OK && std::strcmp(cls, "exp.glf.mo.meta.classid") == 0 ? std::string(inst) : std::string();
}

void publish() {
    static bool done = false;
    if (done) return;
    done = true;
    if (MOclassdef(MO_ALL_ROWS, kClasses) != OK) std::abort();
    for (const auto& t : kTwins)
        if (MOset(-1, "exp.glf.mo.meta.oid", t[0], t[1]) != OK) std::abort();
    // The model walks these classes in this order, with nothing after.
    if (class_after("fuzz.gcm.a") != "fuzz.gcm.b" || class_after("fuzz.gcm.b") != "fuzz.gcm.items" ||
        !class_after("fuzz.gcm.items").empty())
        std::abort();
}

// A registry value as text; empty when it cannot be read.
std::string registry(const char* cls, const std::string& instance) {
    char buf[GCM_VALUE_MAX];
    i4 len = sizeof buf, perms = 0;
    return MOget(-1, cls, instance.c_str(), &len, buf, &perms) == OK ? std::string(buf) : std::string();
}

// Where a monitor set on a class id is kept: on the named class of a
// number; nowhere for an id that names no class.
std::string canonical(const std::string& id) {
    if (id.empty() || registry("exp.glf.mo.meta.classid", id).empty()) return "";
    if (!std::isdigit(static_cast<unsigned char>(id[0]))) return id;
    const std::string named = registry("exp.glf.mo.meta.class", id);
    return named.empty() ? id : named;
}

std::string int_text(i4 v) {
    char buf[GCM_VALUE_MAX];
    MOlongout(OK, v, sizeof buf, buf);
    return buf;
}

// ---- the model ----

struct Monitor {
    i4 serial;
    i4 reason;
    i4 trap_handle;
    std::string address;
    std::vector<std::string> classes;
};

struct Indication {
    i4 serial;   // of the monitor told
    i4 handle;
    i4 trap_handle;
    std::string address;
    i4 event;
    std::string classid;
    std::string instance;
    std::string value;
};

// An event of the registry that tells the watchers of a class, and how far
// its walk over them has come.
struct Tell {
    std::string id;   // the class it went through
    i4 event;
    std::string instance;
    std::string value;
    i4 after = -1;    // the last monitor data met
};

struct Model {
    std::map<i4, Monitor> monitors;                  // by handle
    std::map<std::pair<std::string, i4>, bool> regs;  // (class, handle) -> qualified
    std::set<i4> traps;
    std::set<std::string> items;    // attached instances
    std::deque<Tell> tells;         // made, not yet turned into indications
    std::deque<Indication> queue;   // as the monitor must queue them
    i4 serial = 0;
    i4 first_free_monitor() const {
        i4 h = 0;
        while (monitors.count(h)) ++h;
        return h;
    }
    i4 first_free_trap() const {
        i4 h = 0;
        while (traps.count(h)) ++h;
        return h;
    }
};
Model model;

// An event through class `id` tells its watchers in monitor-data order: a
// monitor that is gone, or does not watch the event, lets the walk go on;
// one whose elements name neither the class nor its twin stops it. Through
// a number nobody is told: the watchers are kept on the named class.
// Each watcher is met in turn: one more indication queued, or false when
// the walk is over. A watcher's indication may go out, and be refused,
// before the walk meets the next one.
bool walk_on(Tell& t) {
    if (t.id.empty() || std::isdigit(static_cast<unsigned char>(t.id[0]))) return false;
    const std::string twin = twin_of(t.id);
    for (auto r = model.regs.upper_bound({t.id, t.after}); r != model.regs.end() && r->first.first == t.id; ++r) {
        t.after = r->first.second;
        if (r->second) continue;   // qualified
        auto m = model.monitors.find(t.after);
        if (m == model.monitors.end() || !(m->second.reason & 1 << (t.event - 1))) continue;
        const auto& cls = m->second.classes;
        auto e = std::find_if(cls.begin(), cls.end(),
                              [&](const std::string& c) { return c == t.id || (!twin.empty() && c == twin); });
        if (e == cls.end()) return false;
        model.queue.push_back({m->second.serial, t.after, m->second.trap_handle, m->second.address, t.event,
                               *e == t.id ? t.id : twin, t.instance, t.value});
        return true;
    }
    return false;
}

// The events a step makes, in order. Their walks go on as the monitor
// meets their watchers: when the indication before has gone out, or at the
// end of the step (while one is held, nothing goes out meanwhile).
void tell(const std::string& id, i4 event, const std::string& instance, const std::string& value) {
    model.tells.push_back({id, event, instance, value});
}

bool next_indication() {
    for (; !model.tells.empty(); model.tells.pop_front())
        if (walk_on(model.tells.front())) return true;
    return false;
}

void told_up_to_now() {
    while (next_indication()) {
    }
}

// ---- the stand-in of the fast-select service, and the listen ----

// Hold: under way until completed. Answer, fail: inside the call. Refuse:
// the call itself is refused. Resume inside: a resumable fast select (an
// interface level above 5) that asks for its resume inside the call, and
// is answered inside the resume.
enum Mode : u_i1 { kHold, kAnswer, kRefuse, kFailCall, kResumeInside, kModes };
Mode mode = kHold;
GCA_RQ_PARMS* in_flight = nullptr;
STATUS reply_status = 0;   // what an answer carries
// The listen that drives deliveries, when the input names one: its
// client's header room is where a message's data starts in its buffer,
// and its done routine is the server's, which resumes it.
GCA_CLIENT_BLOCK listen_client{};
GCA_SERVICE_PARMS listen_parms{};
GCA_SERVICE_STATE listen_state{};
bool listen_delivering = false;
i4 data_room = GCA_HDR_SIZE;

// The listen resumed: its state program delivers. Resumed again while it
// delivers, it would run on past its row.
void listen_resumed(void*) {
    if (listen_delivering) std::abort();
    listen_delivering = true;
    gcm_deliver();
    listen_delivering = false;
}

// What the process does to deliver: resume its listen, or deliver itself.
void deliver() {
    if (listen_state.client != nullptr)
        listen_resumed(nullptr);
    else
        gcm_deliver();
}

std::string text_at(const char*& at, const char* end) {
    i4 n = 0;
    if (end - at < 4) std::abort();
    at += gcu_get_int(at, &n);
    if (n < 0 || end - at < n) std::abort();
    std::string s(at, static_cast<size_t>(n));
    at += n;
    return s;
}

i4 int_at(const char*& at, const char* end) {
    i4 v = 0;
    if (end - at < 4) std::abort();
    at += gcu_get_int(at, &v);
    return v;
}

// The indication must be the one the model has at the head of the queue,
// written as a trap message to "/@" and the monitor's whole address.
void check_indication(const GCA_RQ_PARMS& fs) {
    while (model.queue.empty() && next_indication()) {
    }
    if (model.queue.empty()) std::abort();
    const Indication& want = model.queue.front();
    const std::string target = "/@" + want.address;
    if (fs.gca_target == nullptr || std::memcmp(fs.gca_target, target.data(), target.size()) != 0 ||
        fs.gca_target[target.size()] != '\0' || fs.gca_fs_message_type != GCM_TRAP_IND ||
        fs.gca_fs_buffer_length != kFsBuffer || !(fs.gca_flags & GCA_RQ_GCM) || fs.gca_done_routine == nullptr ||
        fs.gca_fs_data_length < 0 || fs.gca_fs_data_length > kFsBuffer - data_room)
        std::abort();
    const char* at = fs.gca_fs_buffer + data_room;
    const char* end = at + fs.gca_fs_data_length;
    const i4 head[6] = {0, 0, 0, 0, 0, 1};
    for (i4 v : head)
        if (int_at(at, end) != v) std::abort();
    if (int_at(at, end) != want.event || int_at(at, end) != want.trap_handle || int_at(at, end) != want.handle ||
        text_at(at, end) != want.address || int_at(at, end) != 1 || text_at(at, end) != want.classid ||
        text_at(at, end) != want.instance || text_at(at, end) != want.value || int_at(at, end) != 0 || at != end)
        std::abort();
}

// The head of the queue is done with: sent and answered, or dropped. A
// refusal ends the monitor it was for, when that one still lives.
void finished(bool answered, STATUS status) {
    const Indication done = model.queue.front();
    model.queue.pop_front();
    if (!answered || status == 0) return;
    auto m = model.monitors.find(done.handle);
    if (m != model.monitors.end() && m->second.serial == done.serial) model.monitors.erase(m);
}

// As the facility ends or suspends a fast select: its status, then its
// done routine.
void done(GCA_RQ_PARMS& fs, STATUS status) {
    fs.gca_call_status = status;
    fs.gca_done_routine(fs.gca_closure);
}

void answer(GCA_RQ_PARMS& fs, STATUS status) {
    gcu_put_int(fs.gca_fs_buffer + data_room, status);
    finished(true, status);
    done(fs, OK);
}

// The next fast select attaches or detaches an instance in its call, as
// the facility publishes and withdraws its association's objects there:
// a monitor told then queues behind the indication under way.
bool attach_inside = false;
void attach_detach(std::string item, bool detach);

STATUS fast_select(GCA_SERVICE_PARMS* parms, i4 flags, i4 timeout) {
    GCA_RQ_PARMS& fs = parms->gca_rq;
    const bool resume = flags & GCA_RESUME;
    if (resume) {
        if (&fs != in_flight) std::abort();   // only the one under way resumes
    } else {
        if (in_flight != nullptr) std::abort();   // one at a time
        check_indication(fs);
    }
    if (attach_inside && !resume) {
        attach_inside = false;
        const size_t before = model.tells.size();
        attach_detach("i3", model.items.count("i3") != 0);
        // Its whole walk is queued now, behind the indication under way:
        // the delivery running cannot start another meanwhile.
        if (model.tells.size() > before) {
            Tell t = model.tells.back();
            model.tells.pop_back();
            while (walk_on(t)) {
            }
        }
    }
    if (timeout != 10000) std::abort();
    in_flight = nullptr;
    switch (mode) {
    case kHold:
        fs.gca_call_status = E_GCFFFF_IN_PROCESS;
        in_flight = &fs;
        return OK;
    case kResumeInside:
        if (!resume) {
            in_flight = &fs;
            done(fs, E_GCFFFE_INCOMPLETE);
            return OK;
        }
        answer(fs, reply_status);
        return OK;
    case kAnswer:
        answer(fs, reply_status);
        return OK;
    case kFailCall:
        finished(false, 0);
        done(fs, E_GC0001_ASSOC_FAIL);
        return OK;
    default:
        finished(false, 0);
        return GCA_REFUSED;
    }
}

}  // namespace

// Every communication call of the monitor comes here: the link wraps
// QZGCa_cb_call, whose name the linker sees is this one's without the
// "__wrap_". Another signature would have another name and leave the wrap
// unused, so it is pinned here.
static_assert(std::is_same_v<decltype(&QZGCa_cb_call),
                             STATUS (*)(GCA_CLIENT_BLOCK**, i4, GCA_SERVICE_PARMS*, i4, void*, i4, STATUS*)>,
              "the link option in fuzz/CMakeLists.txt names QZGCa_cb_call by this signature");
extern "C" STATUS __wrap__Z13QZGCa_cb_callPP16GCA_CLIENT_BLOCKiP17GCA_SERVICE_PARMSiPviPj(GCA_CLIENT_BLOCK** client, i4 service, GCA_SERVICE_PARMS* parms,
                                       i4 flags, void* closure, i4 timeout_ms, STATUS* status) {
    (void)client;
    (void)closure;
    if (service != GCA_FASTSELECT || parms == nullptr) std::abort();
    if (status) *status = OK;
    return fast_select(parms, flags, timeout_ms);
}

namespace {

// ---- reading the input ----

struct Input {
    const uint8_t* at;
    const uint8_t* end;
    bool more() const { return at < end; }
    u_i1 u8() { return at < end ? *at++ : 0; }
    u_i2 u16() {
        const u_i2 lo = u8();
        return static_cast<u_i2>(lo | u8() << 8);
    }
};

// ---- requests ----

struct Binding {
    std::string cls, instance, value;
};

struct Answer {
    i4 error = -1;
    i4 index = -1;
    std::vector<Binding> bindings;
};

Answer ask(i4 client_flags, bool trusted, i4 type, const std::string& body, bool eod, i4 room) {
    GCA_CLIENT_BLOCK client{};
    client.flags = client_flags;
    GCA_BUFFER_HEADER request{};
    request.msg_type = type;
    request.data_length = static_cast<i4>(body.size());
    request.flags = eod ? GCA_EOD : 0;
    GCA_BUFFER_HEADER reply{};
    // The body is a block of exactly its size, the area of the size asked.
    std::unique_ptr<char[]> copy(body.empty() ? nullptr : new char[body.size()]);
    if (!body.empty()) std::memcpy(copy.get(), body.data(), body.size());
    std::vector<char> area(static_cast<size_t>(room));
    gcm_response(&client, nullptr, trusted, trusted ? "fuzz" : "*", &request, copy.get(),
                 static_cast<i4>(body.size()), &reply, area.data(), static_cast<i4>(area.size()));
    if (reply.msg_type != GCM_RESPONSE || reply.data_length < 0 || reply.data_length > room ||
        reply.data_length > GCM_RESPONSE_MAX || reply.msg_size != reply.data_length + GCA_HDR_SIZE)
        std::abort();
    Answer a;
    if (reply.data_length == 0) return a;
    // Every answer is a header, a count and that many bindings, exactly.
    const char* at = area.data();
    const char* end = at + reply.data_length;
    a.error = int_at(at, end);
    a.index = int_at(at, end);
    for (i4 i = 0; i < 4; ++i)
        if (int_at(at, end) != 0) std::abort();
    const i4 n = int_at(at, end);
    for (i4 i = 0; i < n; ++i) {
        Binding b;
        b.cls = text_at(at, end);
        b.instance = text_at(at, end);
        b.value = text_at(at, end);
        int_at(at, end);
        a.bindings.push_back(b);
    }
    if (at != end) std::abort();
    return a;
}

std::string i4s(i4 v) {
    char b[4];
    gcu_put_int(b, v);
    return std::string(b, 4);
}
std::string text(const std::string& s) { return i4s(static_cast<i4>(s.size())) + s; }
std::string header(i4 rows) { return i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0x6DB6) + i4s(rows); }

std::string trap_body(const Monitor& m, i4 handle, const std::vector<std::string>& instances) {
    std::string b = header(1);
    b += i4s(m.reason) + i4s(m.trap_handle) + i4s(handle) + text(m.address);
    b += i4s(static_cast<i4>(m.classes.size()));
    for (size_t i = 0; i < m.classes.size(); ++i) b += text(m.classes[i]) + text(instances[i]) + text("") + i4s(0);
    return b;
}

std::string query_body(i4 rows, const Binding& b) {
    return header(rows) + i4s(1) + text(b.cls) + text(b.instance) + text(b.value) + i4s(0);
}

constexpr i4 kAllowed = GCM_GET_ANYONE | GCM_SET_ANYONE | GCM_TRAPS;

// A raw request, only while no monitor or registration of the model is
// there (a get or a set would tell them, a trap set could take their
// registrations), and no set that names object ids (a new class lives for
// the process, and would pass on to the next input). A trap it sets is
// dropped again at once: its body, with the handle answered, names it.
void raw(Input& in) {
    const u_i1 flags = in.u8();
    const i4 type = GCM_GET + in.u8() % 8;   // 96..102 and one past
    const i4 room = in.u16() & 0xFFF;
    const size_t length = std::min<size_t>(in.u16(), static_cast<size_t>(in.end - in.at));
    const std::string body(reinterpret_cast<const char*>(in.at), length);
    in.at += length;
    if (!model.monitors.empty() || !model.regs.empty()) return;
    if (type == GCM_SET && body.find("oid") != std::string::npos) return;
    const i4 client_flags = ((flags & 4) ? GCM_GET_ANYONE : 0) | ((flags & 8) ? GCM_SET_ANYONE : 0) |
                            ((flags & 16) ? GCM_TRAPS : 0) | ((flags & 32) ? GCM_NO_GET : 0) |
                            ((flags & 64) ? GCM_NO_SET : 0);
    const bool trusted = flags & 1;
    const Answer a = ask(client_flags, trusted, type, body, flags & 2, room);
    if (type != GCM_SET_TRAP || body.size() < kHandleAt + 4) return;
    std::string unset = body;
    unset.replace(kHandleAt, 4, i4s(model.first_free_monitor()));
    if (a.error == -1) {
        // No room for the answer: a monitor set took the first free slot,
        // and the same body names it (any other answer: none was set).
        ask(client_flags, trusted, GCM_UNSET_TRAP, unset, true, GCM_RESPONSE_MAX);
        return;
    }
    // A trap set without elements sets no monitor and answers no handle.
    if (a.error != OK || a.index == -1) return;
    if (a.index != model.first_free_monitor()) std::abort();
    // Every registration goes; one that cannot be removed is reported with
    // its place, and the monitor is gone all the same.
    const Answer u = ask(client_flags, trusted, GCM_UNSET_TRAP, unset, true, GCM_RESPONSE_MAX);
    if (u.error == OK ? u.index != -1
                      : (u.error != static_cast<i4>(MO_NO_CLASSID) && u.error != static_cast<i4>(MO_NO_MONITOR)) ||
                            u.index < 0 || u.index > static_cast<i4>(u.bindings.size()))
        std::abort();
    if (ask(client_flags, trusted, GCM_UNSET_TRAP, unset, true, GCM_RESPONSE_MAX).error !=
        static_cast<i4>(E_GC003A_GCM_NO_MONITOR))
        std::abort();
}

u_i1 request_flags(Input& in, bool* privileged) {
    const u_i1 f = in.u8();
    *privileged = !(f & 1);
    return f;
}

void set_trap(Input& in) {
    Monitor m;
    m.reason = in.u8() & (1 << 0 | 1 << 2 | 1 << 4 | 1 << 5);   // events 1, 3, 5, 6
    m.trap_handle = in.u8();
    m.address = kAddresses[in.u8() % kAddressCount];
    const i4 count = in.u8() % 4;
    std::vector<std::string> instances;
    for (i4 i = 0; i < count; ++i) {
        m.classes.push_back(kClassIds[in.u8() % kClassCount]);
        instances.push_back(in.u8() % 2 ? "0" : "");
    }
    bool privileged = true;
    const u_i1 f = request_flags(in, &privileged);
    const bool traps = !(f & 2);
    const Answer a = ask(traps ? kAllowed : kAllowed & ~GCM_TRAPS, privileged, GCM_SET_TRAP,
                         trap_body(m, 0, instances), true, GCM_RESPONSE_MAX);
    // No elements: answered at once, before the trap flag is looked at,
    // and no monitor set.
    const STATUS want = !privileged ? E_GC003F_PM_NOPERM : !traps && count > 0 ? E_GC0039_GCM_NO_TRAPS : OK;
    if (a.error != static_cast<i4>(want)) std::abort();
    if (want != OK) return;
    if (count == 0) {
        if (a.index != -1) std::abort();
        return;
    }
    const i4 h = model.first_free_monitor();
    if (a.index != h || a.bindings.size() != m.classes.size()) std::abort();
    m.serial = ++model.serial;
    for (size_t i = 0; i < m.classes.size(); ++i)
        if (const std::string c = canonical(m.classes[i]); !c.empty()) model.regs[{c, h}] = !instances[i].empty();
    model.monitors[h] = m;
}

// A monitor of the model by the input's choice, or an unknown handle.
i4 pick(const std::map<i4, Monitor>& monitors, u_i1 which) {
    if (monitors.empty() || (which & 0x80)) return 200 + (which & 0x7F);
    auto it = monitors.begin();
    std::advance(it, which % monitors.size());
    return it->first;
}

void unset_trap(i4 h, u_i1 change, bool privileged) {
    auto it = model.monitors.find(h);
    Monitor m = it != model.monitors.end() ? it->second : Monitor{0, 4, 1, "host::1", {"fuzz.gcm.a"}};
    i4 named = h;
    switch (change % 6) {
    case 1: m.reason ^= 1; break;
    case 2: m.trap_handle += 1; break;
    case 3: m.address += "x"; break;
    case 4: named = h + 1; break;
    case 5: {
        // What a reader that stops at a NUL would take for the address.
        const size_t nul = m.address.find('\0');
        if (nul != std::string::npos)
            m.address.resize(nul);
        else
            m.address += '\0';
        break;
    }
    default: break;
    }
    const std::vector<std::string> instances(m.classes.size(), "");
    const Answer a = ask(kAllowed, privileged, GCM_UNSET_TRAP, trap_body(m, named, instances), true,
                         GCM_RESPONSE_MAX);
    // The monitor of the handle named, with the same reason, trap handle
    // and address.
    auto found = model.monitors.find(named);
    if (found != model.monitors.end() &&
        (found->second.reason != m.reason || found->second.trap_handle != m.trap_handle ||
         found->second.address != m.address))
        found = model.monitors.end();
    if (!privileged || found == model.monitors.end()) {
        const STATUS want = !privileged ? E_GC003F_PM_NOPERM : E_GC003A_GCM_NO_MONITOR;
        if (a.error != static_cast<i4>(want) || a.index != -1 || !a.bindings.empty()) std::abort();
        return;
    }
    // Each registration removed in turn; the first that is not there (an
    // unknown class, or one removed already) is the answer, at its place.
    STATUS want = OK;
    i4 index = -1;
    const std::vector<std::string>& classes = found->second.classes;
    for (size_t i = 0; i < classes.size(); ++i) {
        const std::string c = canonical(classes[i]);
        const STATUS st = c.empty() ? MO_NO_CLASSID : model.regs.erase({c, named}) ? OK : MO_NO_MONITOR;
        if (st != OK && index == -1) {
            want = st;
            index = static_cast<i4>(i);
        }
    }
    if (a.error != static_cast<i4>(want) || a.index != index || a.bindings.size() != classes.size()) std::abort();
    model.monitors.erase(found);
}

// A trap of the model by the input's choice, or an unknown handle.
i4 pick_trap(u_i1 which) {
    if (model.traps.empty() || (which & 0x80)) return 100 + (which & 0x7F);
    auto it = model.traps.begin();
    std::advance(it, which % model.traps.size());
    return *it;
}

i4 trap_calls = 0;
i4 trap_argument = 0;
void trap_routine(i4 argument) {
    ++trap_calls;
    trap_argument = argument;
}

void trap_indication(Input& in) {
    const i4 h = pick_trap(in.u8());
    bool privileged = true;
    request_flags(in, &privileged);
    Monitor m{0, 0, h, "host::1", {}};
    trap_calls = 0;
    const Answer a = ask(kAllowed, privileged, GCM_TRAP_IND, trap_body(m, 0, {}), true, GCM_RESPONSE_MAX);
    const bool known = model.traps.count(h) != 0;
    const STATUS want = !privileged ? E_GC003F_PM_NOPERM : known ? OK : E_GC003B_GCM_NO_TRAP;
    if (a.error != static_cast<i4>(want) || trap_calls != (want == OK ? 1 : 0) ||
        (trap_calls == 1 && trap_argument != -1))
        std::abort();
}

void register_trap() {
    GCA_TRAP_PARMS p{};
    p.gca_trap_routine = trap_routine;
    gcm_reg_trap(&p);
    if (p.gca_call_status != OK || p.gca_trap_handle != model.first_free_trap()) std::abort();
    model.traps.insert(p.gca_trap_handle);
}

void unregister_trap(i4 h) {
    GCA_TRAP_PARMS p{};
    p.gca_trap_handle = h;
    gcm_unreg_trap(&p);
    const bool known = model.traps.erase(h) != 0;
    if (p.gca_call_status != (known ? OK : E_GC003B_GCM_NO_TRAP)) std::abort();
}

const char* const kValueIds[] = {"fuzz.gcm.a", "fuzz.gcm.b", "1.9.1", "1.9.2"};

i4 stored(const std::string& id) { return id == "fuzz.gcm.a" || id == "1.9.2" ? value_a : value_b; }

// A value set in the process: its watchers are told.
void set_value(Input& in) {
    const std::string id = kValueIds[in.u8() % 4];
    const std::string value = std::to_string(static_cast<int>(in.u8()) - 100);
    tell(id, MO_EVENT_SET, "0", value);
    if (MOset(-1, id.c_str(), "0", value.c_str()) != OK) std::abort();
}

// A value set by a monitor: the same, for a caller that may set.
void set_through(Input& in) {
    const std::string id = kValueIds[in.u8() % 4];
    const i4 v = static_cast<i4>(in.u8()) - 100;
    bool privileged = true;
    request_flags(in, &privileged);
    // "*", the unprivileged caller's name, may never set.
    if (privileged) tell(id, MO_EVENT_SET, "0", std::to_string(v));
    const Answer a = ask(kAllowed, privileged, GCM_SET, query_body(1, {id, "0", std::to_string(v)}), true,
                         GCM_RESPONSE_MAX);
    if (!privileged) {
        if (a.error != static_cast<i4>(E_GC003F_PM_NOPERM) || a.index != -1 || !a.bindings.empty()) std::abort();
        return;
    }
    if (a.error != OK || a.index != -1 || a.bindings.size() != 1 || stored(id) != v) std::abort();
}

// What one round of a read gives: the class, instance and value read, or
// the status that failed.
struct Read {
    std::string cls, instance, value;
    STATUS status = OK;
};

// The read of (cls, instance) by get, or the one after it by get-next,
// over the harness's classes, which come last in class-id order.
Read read_model(bool get, const std::string& cls, const std::string& instance) {
    const std::string named = std::isdigit(static_cast<unsigned char>(cls[0])) ? canonical(cls) : cls;
    const std::string order[] = {"fuzz.gcm.a", "fuzz.gcm.b", "fuzz.gcm.items"};
    auto value = [&](const std::string& c, const std::string& i) {
        return c == "fuzz.gcm.items" ? i : int_text(c == "fuzz.gcm.a" ? value_a : value_b);
    };
    if (get) {
        const bool there = named == "fuzz.gcm.items" ? model.items.count(instance) != 0 : instance == "0";
        return there ? Read{cls, instance, value(named, instance)} : Read{cls, instance, "", MO_NO_INSTANCE};
    }
    size_t k = std::find(std::begin(order), std::end(order), named) - std::begin(order);
    std::string after = instance;
    for (; k < 3; ++k, after.clear()) {
        if (order[k] == "fuzz.gcm.items") {
            auto next = after.empty() ? model.items.begin() : model.items.upper_bound(after);
            if (next != model.items.end()) return {order[k], *next, value(order[k], *next)};
        } else if (after.empty()) {
            return {order[k], "0", value(order[k], "0")};
        }
    }
    return {"", "", "", MO_NO_NEXT};
}

// Reads through the monitor: each round reads on from the last (get-next
// after a first get), and tells the watchers of what it read.
void read_through(Input& in) {
    struct Start {
        i4 type;
        const char* cls;
        const char* instance;
    };
    const u_i1 which = in.u8();
    const Start starts[] = {
        {GCM_GET, "fuzz.gcm.a", "0"},          {GCM_GET, "fuzz.gcm.b", "0"},
        {GCM_GET, "1.9.2", "0"},               {GCM_GET, "fuzz.gcm.a", "1"},
        {GCM_GET, "fuzz.gcm.items", nullptr},  {GCM_GETNEXT, "fuzz.gcm.a", ""},
        {GCM_GETNEXT, "fuzz.gcm.items", ""},   {GCM_GETNEXT, "fuzz.gcm.b", "0"},
    };
    const Start& s = starts[which % 8];
    const std::string instance = s.instance ? s.instance : kItems[(which >> 3) % 4];
    // From a number the walk would go on among the numbered classes and
    // the registry's own: one round.
    const i4 asked = 1 + in.u8() % 3;
    const i4 rows = std::isdigit(static_cast<unsigned char>(s.cls[0])) ? 1 : asked;
    bool privileged = true;
    const u_i1 f = request_flags(in, &privileged);
    const i4 flags = f & 2 ? kAllowed | GCM_NO_GET : kAllowed;
    std::vector<Read> reads;
    std::string cls = s.cls, inst = instance;
    if (!(flags & GCM_NO_GET)) {
        for (i4 r = 0; r < rows; ++r) {
            const Read got = read_model(s.type == GCM_GET && r == 0, cls, inst);
            reads.push_back(got);
            if (got.status != OK) break;
            tell(got.cls, MO_EVENT_GET, got.instance, got.value);
            cls = got.cls;
            inst = got.instance;
        }
    }
    // The rounds were foreseen with the instances attached now: none is
    // attached inside a fast select meanwhile.
    const bool inside = attach_inside;
    attach_inside = false;
    const Answer a = ask(flags, privileged, s.type, query_body(rows, {s.cls, instance, ""}), true, GCM_RESPONSE_MAX);
    attach_inside = inside;
    if (flags & GCM_NO_GET) {
        if (a.error != static_cast<i4>(E_GC003F_PM_NOPERM) || !a.bindings.empty()) std::abort();
        return;
    }
    const bool failed = reads.back().status != OK;
    if (a.error != static_cast<i4>(reads.back().status) ||
        a.index != (failed ? static_cast<i4>(reads.size()) - 1 : -1) || a.bindings.size() != reads.size())
        std::abort();
    for (size_t i = 0; i < reads.size(); ++i) {
        const Binding& b = a.bindings[i];
        if (reads[i].status == OK ? b.cls != reads[i].cls || b.instance != reads[i].instance ||
                                        b.value != reads[i].value
                                  : !b.value.empty())
            std::abort();
    }
}

// An instance attached or detached in the process: its watchers are told.
// The model changes first: a fast select under way in the call may attach
// or detach again.
void attach_detach(std::string item, bool detach) {
    const bool there = model.items.count(item) != 0;
    if (detach) {
        if (there) {
            tell("fuzz.gcm.items", MO_EVENT_DETACH, item, "");
            model.items.erase(item);
        }
        if (MOdetach("fuzz.gcm.items", item.c_str()) != (there ? OK : MO_NO_INSTANCE)) std::abort();
        return;
    }
    if (!there) {
        tell("fuzz.gcm.items", MO_EVENT_ATTACH, item, "");
        model.items.insert(item);
    }
    if (MOattach(MO_INSTANCE_VAR, "fuzz.gcm.items", item.c_str(), nullptr) != (there ? MO_ALREADY_ATTACHED : OK))
        std::abort();
}

// The indication under way comes back from the poll loop: answered with a
// status of the receiver's, failed, or to be resumed; its done routine
// runs as the facility runs it.
void complete(u_i1 outcome) {
    if (in_flight == nullptr) return;
    GCA_RQ_PARMS* fs = in_flight;
    in_flight = nullptr;
    switch (outcome % 4) {
    case 0:
    case 1:
        answer(*fs, outcome % 4 == 0 ? 0 : E_GC003A_GCM_NO_MONITOR);
        break;
    case 2:
        finished(false, 0);
        done(*fs, E_GC0001_ASSOC_FAIL);
        break;
    default:
        in_flight = fs;   // resumed by the delivery it starts
        done(*fs, E_GCFFFE_INCOMPLETE);
        break;
    }
    // Without a listen that drives deliveries, the process delivers itself.
    if (listen_state.client == nullptr) gcm_deliver();
}

// Nothing of a monitor is left in the registry.
void no_monitor_listed() {
    char cls[GCM_CLASS_MAX] = "exp.glf.mo.monitors.classid", inst[GCM_INSTANCE_MAX] = "", val[GCM_VALUE_MAX];
    i4 len = sizeof val, perms = 0;
    const STATUS st = MOgetnext(-1, sizeof cls, sizeof inst, cls, inst, &len, val, &perms);
    if (st == OK && std::strncmp(cls, "exp.glf.mo.monitors.", 20) == 0) std::abort();
}

// Every indication answered, every monitor, registration, instance and
// trap dropped.
void end_input() {
    mode = kAnswer;
    reply_status = 0;
    attach_inside = false;
    for (i4 i = 0; in_flight != nullptr && i < 1000; ++i) complete(0);
    deliver();
    if (in_flight != nullptr || !model.queue.empty()) std::abort();
    while (!model.monitors.empty()) unset_trap(model.monitors.begin()->first, 0, true);
    // Monitors ended by a refusal leave their registrations.
    for (const auto& [key, qualified] : model.regs) {
        MO_MONITOR_FUNC old = nullptr;
        if (MOset_monitor(key.first.c_str(), static_cast<u_i8>(key.second), nullptr, nullptr, &old) != OK) std::abort();
    }
    model.regs.clear();
    while (!model.items.empty()) attach_detach(*model.items.begin(), true);
    told_up_to_now();
    if (!model.queue.empty()) std::abort();
    while (!model.traps.empty()) unregister_trap(*model.traps.begin());
    no_monitor_listed();
    gcm_shutdown();
    model = Model{};
    mode = kHold;
    data_room = GCA_HDR_SIZE;
    listen_state.client = nullptr;
    listen_state.parms = nullptr;
}

// The first listen named drives the deliveries of the input. A process
// that takes traps names it before any request comes, so before any
// monitor is set.
void delivery_listen(u_i1 room) {
    if (model.serial != 0) return;
    if (listen_state.client != nullptr) {   // named already: kept
        if (gcm_set_delivery(&listen_state) != 1) std::abort();
        return;
    }
    listen_client.header_room = room % 2 ? 0 : GCA_HDR_SIZE;
    listen_parms = GCA_SERVICE_PARMS{};
    listen_parms.gca_ls.gca_done_routine = listen_resumed;
    listen_state.client = &listen_client;
    listen_state.parms = &listen_parms;
    if (gcm_set_delivery(&listen_state) != 0) std::abort();
    data_room = listen_client.header_room;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    publish();
    Input in{data, data + size};
    for (i4 steps = 0; in.more() && steps < 64; ++steps) {
        bool privileged = true;
        switch (in.u8() % 14) {
        case 0: raw(in); break;
        case 1: set_trap(in); break;
        case 2: {
            const i4 h = pick(model.monitors, in.u8());
            const u_i1 change = in.u8();
            request_flags(in, &privileged);
            unset_trap(h, change, privileged);
            break;
        }
        case 3: trap_indication(in); break;
        case 4: register_trap(); break;
        case 5: unregister_trap(pick_trap(in.u8())); break;
        case 6: set_value(in); break;
        case 7: complete(in.u8()); break;
        case 8: {
            const u_i1 m = in.u8();
            mode = static_cast<Mode>((m & 0x3F) % kModes);
            reply_status = (m & 0x80) ? E_GC003A_GCM_NO_MONITOR : 0;
            attach_inside = m & 0x40;
            break;
        }
        case 9: deliver(); break;
        case 10: delivery_listen(in.u8()); break;
        case 11: read_through(in); break;
        case 12: set_through(in); break;
        default: {
            const u_i1 which = in.u8();
            attach_detach(kItems[which % 4], which & 0x80);
            break;
        }
        }
        told_up_to_now();
    }
    end_input();
    return 0;
}
