/*
 * Carries Ethernet frames and serial-link events between the emulated machine and the other end of
 * its line: a multiplayer session, or a private switch when there is none. emu_network_update
 * picks the path once a frame, and while the session has a role the lone path is not reached.
 * Session and switch are each created on first use and kept here, so hosting, joining, leaving and
 * updating share one session. Results reach the user as notices, straight from the host and join
 * functions or through the session's event queue.
 */
#include "front/emu_network.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "front/emu.h"
#include "front/config.h"
#include "front/notify.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "net/net_session.h"
#include "net/net_socket.h"
#include "net/net_switch.h"

namespace {

std::unique_ptr<NetSwitch> lone_switch;
std::unique_ptr<NetSession> session;
// The client was told it went back in time in this session.
bool went_back_warned = false;

// Steady rather than wall-clock time: setting the host's date must not move the time the session
// is given.
uint64_t SteadyMs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string MachineName() { return config_network.Name.empty() ? std::string("Korvane") : config_network.Name; }

// What the session reports becomes a notice; names from peers reach the
// text only as %s arguments of the session's own formats.
void ShowNotices(NetSession& s) {
    SessionEvent e;
    // Empties the queue, so several events of one frame are all shown in that frame.
    while (s.TakeNotice(e)) {
        switch (e.kind) {
            case SessionEventKind::MachineJoined:
            case SessionEventKind::MachineLeft: emu_notify(0, e.text, nullptr, "network"); break;
            case SessionEventKind::Welcomed: {
                const std::string title = "Joined as machine " + std::to_string(e.value);
                emu_notify(1, title.c_str(), s.endpoint.c_str(), "network");
                break;
            }
            case SessionEventKind::SessionEnded: emu_notify(2, "The session ended", e.text, "network"); break;
            case SessionEventKind::JoinFailed: emu_notify(3, "Unable to join", e.text, "network"); break;
            case SessionEventKind::SharedAddress:
                emu_notify(2, "Two machines share one network address", e.text, "network");
                break;
            case SessionEventKind::SerialLinkUnpaired:
                emu_notify(2, "The serial link is unconnected", e.text, "network");
                break;
        }
    }
}

void DeliverToCard(void*, int port, const uint8_t* frame, uint32_t length) {
    // Port 1 is the machine's side, the same number that is opened in LoneSwitch and passed to
    // Forward. Frames for other ports, or with no core, are dropped.
    if (port == 1 && emu_core) emu_core->DeliverFrame(frame, length);
}

NetSwitch& LoneSwitch() {
    if (!lone_switch) {
        lone_switch = std::make_unique<NetSwitch>();
        // The port is opened and the callback set before any caller gets the switch, so the first
        // Forward already has a way back to the card.
        lone_switch->port_open[1] = 1;
        lone_switch->deliver = &DeliverToCard;
    }
    return *lone_switch;
}

// Without a session nobody is on the line: every call gets a hang-up from
// nobody at once (the modem shows BUSY), and cable bytes go nowhere.
void AnswerSerialLinksAlone() {
    // Needs a core; emu_network_update returns before this call when there is none.
    if (!emu_core->SerialLinked()) return;
    uint8_t data[SerialLinkQueue::kMaxData];
    uint8_t port = 0, kind = 0, partner = 0;
    uint32_t length = 0;
    // Bounded by the queue's size: the answers go to the inbound queue.
    while (emu_core->TakeSerialEvent(&port, &kind, &partner, data, &length)) {
        // Only a dial is answered. Other kinds are still taken off the queue, so they don't pile
        // up: a dial followed by two other events gives one hang-up.
        if (SerialLinkKind(kind) == SerialLinkKind::Dial)
            emu_core->DeliverSerialEvent(port, uint8_t(SerialLinkKind::HangUp), 0, nullptr, 0);
    }
}

}  // namespace

NetSession& emu_network_session() {
    if (!session) session = std::make_unique<NetSession>();
    return *session;
}

bool emu_network_start_host(int port) {
    NetSession& s = emu_network_session();
    // An empty address is the loopback one too: every address takes "0.0.0.0".
    const std::string address = config_network.HostAddress.empty() ? "127.0.0.1" : config_network.HostAddress;
    std::string error;
    // Zero or a negative port means the setting: with 7000 in the settings, 0 hosts on 7000 and
    // 7100 hosts on 7100.
    const int p = port > 0 ? port : config_network.Port;
    if (!s.Host(address, uint16_t(p), MachineName(), config_network.Password, config_network.Machines, error)) {
        Log::Print("Unable to host a network session: %s", error.c_str());
        emu_notify(3, "Unable to host", error.c_str(), "network");
        return false;
    }
    Log::Print("Hosting a network session on %s", s.endpoint.c_str());
    const std::string title = "Hosting on " + s.endpoint;
    emu_notify(1, title.c_str(), nullptr, "network");
    return true;
}

bool emu_network_start_join(const std::string& requested) {
    NetSession& s = emu_network_session();
    // The setting goes in first as the default; a port written in the address, as in host:7100,
    // replaces it.
    uint16_t port = uint16_t(config_network.Port);
    std::string text = requested.empty() ? config_network.Address : requested;
    if (text.empty()) text = "127.0.0.1";
    const std::string host = SplitHostPort(text, &port);
    std::string error;
    if (!s.Join(host, port, MachineName(), config_network.Password, error)) {
        Log::Print("Unable to join a network session: %s", error.c_str());
        emu_notify(3, "Unable to join", error.c_str(), "network");
        return false;
    }
    // A new session may warn again, but a join that could not start leaves the flag alone.
    went_back_warned = false;
    Log::Print("Joining the network session at %s", s.endpoint.c_str());
    // Stored with its port, so the entry keeps its meaning when the Port setting changes. The join
    // has only started here: a later refusal arrives as a JoinFailed event.
    emu_recent_push(config_network.Recent, 10, host + ":" + std::to_string(port));
    return true;
}

void emu_network_leave() {
    // Without a role there is nothing to leave, so calling this at exit shows no notice.
    if (!session || session->role == SessionRole::None) return;
    session->Leave(emu_core ? emu_core->SessionLink() : nullptr);
    emu_notify(0, "Left the session", nullptr, "network");
}

uint64_t (*emu_network_clock_ms)() = SteadyMs;

void emu_network_update(bool with_machine) {
    // Everything below may use emu_core once with_machine is true.
    if (!emu_core) with_machine = false;
    // Events can outlast the role: a session that has already ended is updated until its last
    // notices are shown.
    if (session && (session->role != SessionRole::None || session->event_count > 0)) {
        session->Update(with_machine ? emu_core->SessionLink() : nullptr, emu_network_clock_ms());
        ShowNotices(*session);
        // The role is read again because Update may have ended the session; the machine then falls
        // back to its lone switch within the same frame.
        if (session->role != SessionRole::None) return;
    }
    if (!with_machine) return;
    // Comes before the card check, so a modem gets its answer on a machine without a network card
    // too.
    AnswerSerialLinksAlone();
    const Ne2000* card = emu_core->Ne2000View();
    if (!card || !card->present) return;
    NetSwitch& sw = LoneSwitch();
    static uint8_t frame[Ne2000::kMaxFrame];
    uint32_t length = 0;
    // Bounded by the queue's size: frames the gateway answers go to the
    // card's inbound queue, never back into outbound.
    while (emu_core->TakeSentFrame(frame, &length)) sw.Forward(1, frame, length);
}

void emu_network_after_state_load() {
    // Done with or without a session, since the lone switch uses the card's queues as well.
    if (NetLink* link = emu_core ? emu_core->SessionLink() : nullptr) link->EmptyQueues();
    if (!session || session->role != SessionRole::Client || went_back_warned) return;
    went_back_warned = true;
    gui_notify(kNotifyWarning, nullptr, "This machine went back in time",
               "The other machines go on, which most network games don't survive", "network", kExpiryLong);
}

const NetSwitch* emu_network_lone_switch() { return &LoneSwitch(); }
