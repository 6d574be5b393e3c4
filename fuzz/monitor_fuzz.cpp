// Fuzz target: the monitor, both sides. Requests are answered by
// gcm_response from raw bodies (gets, walks, sets, traps set and unset,
// trap indications) and from bodies the harness writes: traps set on
// values of its own and dropped again, trap indications for the traps it
// registers and unregisters (services 17 and 18); values it sets tell the
// monitors that watch them, whose indications go out through a stand-in
// of the fast-select service that completes, refuses or holds them as the
// input says.
//
// A model follows what the monitor must do: which handle a new monitor or
// trap takes (the first free slot), which requests find their monitor or
// trap, which indications a set makes and in what order (the watchers of
// the value in monitor-data order, the walk stopped by one that watches
// other values; one qualified by an instance is skipped), their contents,
// and that a monitor whose receiver refused an indication is gone, and no
// other. Each input ends with every monitor, registration, trap and queued
// indication dropped, so no state passes to the next.
//
// Input: a sequence of steps, each an op byte and its operands (missing
// bytes read as 0):
//   0 raw request: flags u8 (bit 0 trusted, 1 end of data, 2 anyone gets,
//     3 anyone sets, 4 traps, 5 no gets, 6 no sets) | type u8 | room u16 |
//     length u16 | body
//   1 set a trap: reason u8 | trap handle u8 | address u8 | elements u8 |
//     per element: class u8 | instance u8 (odd: "0")
//   2 unset a trap: which u8 | change u8 (0 none; 1 reason, 2 trap handle,
//     3 address, 4 handle)
//   3 trap indication: which u8 (bit 7 an unknown handle)
//   4 register a trap; 5 unregister: which u8 (bit 7 an unknown handle)
//   6 set a value: class u8 | value u8
//   7 complete the indication in flight: outcome u8
//   8 fast-select behaviour from now on: mode u8
//   9 deliver
//   10 the listen that drives deliveries: room u8 (odd: a client without
//     header room)
//   then, for ops 1 to 3, a flags u8: bit 0 unprivileged, bit 1 no traps.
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
constexpr i4 kEventSet = 3;

// ---- the values the harness publishes ----

i4 value_a = 0, value_b = 0;
const MO_CLASS_ROW kClasses[] = {
    {0, "fuzz.gcm.a", 4, MO_READ | MO_WRITE | MO_ANY_READ, nullptr, 0, MOintget, MOintset, &value_a, MOcdata_index},
    {0, "fuzz.gcm.b", 4, MO_READ | MO_WRITE | MO_ANY_READ, nullptr, 0, MOintget, MOintset, &value_b, MOcdata_index},
    {},
};
// Each value has a numbered twin, so no request can give it another.
const char* const kTwins[][2] = {{"fuzz.gcm.a", "1.9.2"}, {"fuzz.gcm.b", "1.9.1"}};
// Class ids a trap may name: the two values by name and by number, a class
// of the registry, one that may not exist, none.
const char* const kClassIds[] = {"fuzz.gcm.a", "fuzz.gcm.b", "1.9.1", "1.9.2", "exp.glf.mo.num.get", "fuzz.gcm.none", ""};
constexpr size_t kClassCount = sizeof kClassIds / sizeof kClassIds[0];
const char* const kAddresses[] = {"host::1", "other::22", "", "a-longer-monitor-address::333"};

void publish() {
    static bool done = false;
    if (done) return;
    done = true;
    if (MOclassdef(MO_ALL_ROWS, kClasses) != OK) std::abort();
    for (const auto& t : kTwins)
        if (MOset(-1, "exp.glf.mo.meta.oid", t[0], t[1]) != OK) std::abort();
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
    std::string classid;
    std::string value;
};

struct Model {
    std::map<i4, Monitor> monitors;                  // by handle
    std::map<std::pair<std::string, i4>, bool> regs;  // (class, handle) -> qualified
    std::set<i4> traps;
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

// ---- the stand-in of the fast-select service ----

enum Mode : u_i1 { kHold, kAnswer, kRefuse, kFailCall, kModes };
Mode mode = kHold;
GCA_RQ_PARMS* in_flight = nullptr;
STATUS reply_status = 0;   // what an answer carries
// The listen that drives deliveries, when the input names one: its
// client's header room is where a message's data starts in its buffer.
GCA_CLIENT_BLOCK listen_client{};
GCA_SERVICE_STATE listen_state{};
i4 data_room = GCA_HDR_SIZE;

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
// written as a trap message to "/@" and the monitor's address.
void check_indication(const GCA_RQ_PARMS& fs) {
    if (model.queue.empty()) std::abort();
    const Indication& want = model.queue.front();
    if (fs.gca_target == nullptr || std::string(fs.gca_target) != "/@" + want.address ||
        fs.gca_fs_message_type != GCM_TRAP_IND || fs.gca_fs_buffer_length != kFsBuffer ||
        !(fs.gca_flags & GCA_RQ_GCM) || fs.gca_done_routine == nullptr || fs.gca_fs_data_length < 0 ||
        fs.gca_fs_data_length > kFsBuffer - data_room)
        std::abort();
    const char* at = fs.gca_fs_buffer + data_room;
    const char* end = at + fs.gca_fs_data_length;
    const i4 head[6] = {0, 0, 0, 0, 0, 1};
    for (i4 v : head)
        if (int_at(at, end) != v) std::abort();
    if (int_at(at, end) != kEventSet || int_at(at, end) != want.trap_handle || int_at(at, end) != want.handle ||
        text_at(at, end) != want.address || int_at(at, end) != 1 || text_at(at, end) != want.classid ||
        text_at(at, end) != "0" || text_at(at, end) != want.value || int_at(at, end) != 0 || at != end)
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

STATUS fast_select(GCA_SERVICE_PARMS* parms, i4 flags, i4 timeout) {
    GCA_RQ_PARMS& fs = parms->gca_rq;
    if (flags & GCA_RESUME) {
        if (&fs != in_flight) std::abort();   // only the held one resumes
    } else {
        if (in_flight != nullptr) std::abort();   // one at a time
        check_indication(fs);
    }
    if (timeout != 10000) std::abort();
    in_flight = nullptr;
    switch (mode) {
    case kHold:
        fs.gca_call_status = E_GCFFFF_IN_PROCESS;
        in_flight = &fs;
        return OK;
    case kAnswer:
        gcu_put_int(fs.gca_fs_buffer + data_room, reply_status);
        fs.gca_call_status = OK;
        finished(true, reply_status);
        return OK;
    case kFailCall:
        fs.gca_call_status = E_GC0001_ASSOC_FAIL;
        finished(false, 0);
        return OK;
    default:
        fs.gca_call_status = E_GC0001_ASSOC_FAIL;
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

struct Answer {
    i4 error = -1;
    i4 index = -1;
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
    if (reply.data_length >= 8) {
        gcu_get_int(area.data(), &a.error);
        gcu_get_int(area.data() + 4, &a.index);
    }
    return a;
}

std::string i4s(i4 v) {
    char b[4];
    gcu_put_int(b, v);
    return std::string(b, 4);
}
std::string text(const std::string& s) { return i4s(static_cast<i4>(s.size())) + s; }

std::string trap_body(const Monitor& m, i4 handle, const std::vector<std::string>& instances) {
    std::string b = i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0) + i4s(0);
    b += i4s(m.reason) + i4s(m.trap_handle) + i4s(handle) + text(m.address);
    b += i4s(static_cast<i4>(m.classes.size()));
    for (size_t i = 0; i < m.classes.size(); ++i) b += text(m.classes[i]) + text(instances[i]) + text("") + i4s(0);
    return b;
}

constexpr i4 kAllowed = GCM_GET_ANYONE | GCM_SET_ANYONE | GCM_TRAPS;

// A raw request, only while no monitor or registration of the model is
// there (a get or a set would tell them, a trap set could take their
// registrations). A trap it sets is dropped again at once: its body,
// with the handle answered, names it.
void raw(Input& in) {
    const u_i1 flags = in.u8();
    const i4 type = GCM_GET + in.u8() % 8;   // 96..102 and one past
    const i4 room = in.u16() & 0xFFF;
    const size_t length = std::min<size_t>(in.u16(), static_cast<size_t>(in.end - in.at));
    const std::string body(reinterpret_cast<const char*>(in.at), length);
    in.at += length;
    if (!model.monitors.empty() || !model.regs.empty()) return;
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
    if (ask(client_flags, trusted, GCM_UNSET_TRAP, unset, true, GCM_RESPONSE_MAX).error != OK) std::abort();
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
    m.address = kAddresses[in.u8() % 4];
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
    if (a.index != h) std::abort();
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

void drop_monitor_registrations(i4 h, const Monitor& m) {
    for (const std::string& c : m.classes) model.regs.erase({canonical(c), h});
}

void unset_trap(i4 h, u_i1 change, bool privileged) {
    auto it = model.monitors.find(h);
    Monitor m = it != model.monitors.end() ? it->second : Monitor{0, 4, 1, "host::1", {"fuzz.gcm.a"}};
    i4 named = h;
    switch (change % 5) {
    case 1: m.reason ^= 1; break;
    case 2: m.trap_handle += 1; break;
    case 3: m.address += "x"; break;
    case 4: named = h + 1; break;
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
    const STATUS want = !privileged ? E_GC003F_PM_NOPERM : found != model.monitors.end() ? OK : E_GC003A_GCM_NO_MONITOR;
    if (a.error != static_cast<i4>(want)) std::abort();
    if (want != OK) return;
    drop_monitor_registrations(named, found->second);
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

// A set of a value tells its watchers in monitor-data order: a monitor
// that is gone, or does not watch sets, lets the walk go on; one whose
// elements name neither the class nor its twin stops it.
void set_value(Input& in) {
    const char* const ids[] = {"fuzz.gcm.a", "fuzz.gcm.b", "1.9.1", "1.9.2"};
    const std::string id = ids[in.u8() % 4];
    const std::string value = std::to_string(static_cast<int>(in.u8()) - 100);
    // Set through its number, a value tells nobody: the watchers are the
    // named class's.
    if (!std::isdigit(static_cast<unsigned char>(id[0]))) {
        const std::string twin = registry("exp.glf.mo.meta.oid", id);
        for (const auto& [key, qualified] : model.regs) {
            if (key.first != id || qualified) continue;
            auto m = model.monitors.find(key.second);
            if (m == model.monitors.end() || !(m->second.reason & 1 << (kEventSet - 1))) continue;
            const auto& cls = m->second.classes;
            auto e = std::find_if(cls.begin(), cls.end(),
                                  [&](const std::string& c) { return c == id || (!twin.empty() && c == twin); });
            if (e == cls.end()) break;
            model.queue.push_back({m->second.serial, key.second, m->second.trap_handle, m->second.address,
                                   *e == id ? id : twin, value});
        }
    }
    if (MOset(-1, id.c_str(), "0", value.c_str()) != OK) std::abort();
}

// The held indication comes back: answered with a status of the
// receiver's, failed, or to be resumed.
void complete(u_i1 outcome) {
    if (in_flight == nullptr) return;
    GCA_RQ_PARMS* fs = in_flight;
    in_flight = nullptr;
    switch (outcome % 4) {
    case 0:
    case 1: {
        const STATUS status = outcome % 4 == 0 ? 0 : E_GC003A_GCM_NO_MONITOR;
        gcu_put_int(fs->gca_fs_buffer + data_room, status);
        fs->gca_call_status = OK;
        finished(true, status);
        break;
    }
    case 2:
        fs->gca_call_status = E_GC0001_ASSOC_FAIL;
        finished(false, 0);
        break;
    default:
        fs->gca_call_status = E_GCFFFE_INCOMPLETE;
        in_flight = fs;   // resumed by the next delivery
        break;
    }
    gcm_deliver();
}

// Every indication answered, every monitor, registration and trap dropped.
void end_input() {
    mode = kAnswer;
    reply_status = 0;
    for (i4 i = 0; in_flight != nullptr && i < 1000; ++i) complete(0);
    gcm_deliver();
    if (in_flight != nullptr || !model.queue.empty()) std::abort();
    while (!model.monitors.empty()) unset_trap(model.monitors.begin()->first, 0, true);
    // Monitors ended by a refusal leave their registrations.
    for (const auto& [key, qualified] : model.regs) {
        MO_MONITOR_FUNC old = nullptr;
        if (MOset_monitor(key.first.c_str(), static_cast<u_i8>(key.second), nullptr, nullptr, &old) != OK) std::abort();
    }
    model.regs.clear();
    while (!model.traps.empty()) unregister_trap(*model.traps.begin());
    gcm_shutdown();
    model = Model{};
    mode = kHold;
    data_room = GCA_HDR_SIZE;
    listen_state.client = nullptr;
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
    listen_state.client = &listen_client;
    if (gcm_set_delivery(&listen_state) != 0) std::abort();
    data_room = listen_client.header_room;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    publish();
    Input in{data, data + size};
    for (i4 steps = 0; in.more() && steps < 64; ++steps) {
        bool privileged = true;
        switch (in.u8() % 11) {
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
        case 10: delivery_listen(in.u8()); break;
        case 8: {
            const u_i1 m = in.u8();
            mode = static_cast<Mode>(m % kModes);
            reply_status = (m & 0x80) ? E_GC003A_GCM_NO_MONITOR : 0;
            break;
        }
        default: gcm_deliver(); break;
        }
    }
    end_input();
    return 0;
}
