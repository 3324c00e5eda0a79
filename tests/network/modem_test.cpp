// The Hayes modem and the null-modem cable on COM1, driven as a guest drives
// them (through the UART's registers at 9600 8N1) with the port's events run
// on the machine clock; calls and cable bytes cross the NetLink queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "devices/modem.h"
#include "devices/net_link.h"
#include "devices/serial_ports.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"

namespace {

constexpr uint64_t kSecond = 28636360;

struct LinkEvent {
    int port;
    SerialLinkKind kind;
    int partner;
    std::string data;
    bool operator==(const LinkEvent& o) const {
        return port == o.port && kind == o.kind && partner == o.partner && data == o.data;
    }
};

struct ComRig {
    MachineScheduler sched;
    NetLink link;
    SerialPorts serial;
    explicit ComRig(int com1_link) {
        serial.scheduler = &sched;
        serial.link = &link;
        serial.Configure(false, com1_link, 0);
        serial.Reset();
        // 9600 baud, 8N1, DTR and RTS on.
        Out(3, 0x80);
        Out(0, 12);
        Out(1, 0);
        Out(3, 0x03);
        Out(2, 0x07);  // FIFOs on
        Out(4, 0x03);
    }
    uint64_t Now() const { return sched.now; }
    void Out(int offset, uint8_t v) { serial.WritePort(uint16_t(0x3F8 + offset), v, sched.now); }
    uint8_t In(int offset) { return serial.ReadPort(uint16_t(0x3F8 + offset), sched.now); }
    // Runs the port's events up to `until`, collecting what the receiver got.
    void Advance(uint64_t until) {
        for (;;) {
            const uint64_t next = serial.NextEventTime();
            const uint64_t step = std::min(until, next);
            if (step > sched.now) sched.now = step;
            serial.RunUntil(sched.now);
            Drain();
            if (next > until) break;
        }
        sched.now = std::max(sched.now, until);
    }
    void Drain() {
        while (In(5) & 1) received += char(In(0));
    }
    // Types text as the guest would, one byte as the transmitter frees up.
    void Type(const std::string& text) {
        for (char c : text) {
            while (!(In(5) & 0x20)) Advance(sched.now + 1000);
            Out(0, uint8_t(c));
        }
        Advance(sched.now + 2000000);  // the last byte leaves and the answer arrives
    }
    std::string Take() {
        Advance(sched.now + 5000000);
        std::string out;
        out.swap(received);
        return out;
    }
    std::vector<LinkEvent> Sent() {
        std::vector<LinkEvent> out;
        uint8_t data[SerialLinkQueue::kMaxData];
        uint8_t port = 0, partner = 0;
        SerialLinkKind kind = SerialLinkKind::Data;
        uint32_t length = 0;
        while (link.serial_out.Pop(&port, &kind, &partner, data, &length))
            out.push_back({port, kind, partner, std::string(reinterpret_cast<char*>(data), length)});
        return out;
    }
    void Deliver(SerialLinkKind kind, int partner, const std::string& data = "") {
        ASSERT_TRUE(link.PushSerialIn(0, kind, uint8_t(partner), reinterpret_cast<const uint8_t*>(data.data()),
                                      uint32_t(data.size())));
        serial.Update(sched.now);
        Drain();
    }
    // Dials machine 3 and has it answer: online.
    void Call() {
        Type("ATD3\r");
        Take();
        Sent();
        Deliver(SerialLinkKind::Answer, 3);
        Take();
    }
    std::string received;
};

TEST(Modem, CommandResultsWithEchoAndVerboseCodes) {
    struct Case {
        const char* typed;
        const char* answer;  // after the echo of what was typed
    };
    const Case cases[] = {
        {"ATS7?\r", "\r\n050\r\n\r\nOK\r\n"},
        {"ATI\r", "\r\nKorvane\r\n\r\nOK\r\n"},
        {"HELLO\r", "\r\nERROR\r\n"},
        {"\r", ""},
        {"AT\\N3\r", "\r\nOK\r\n"},
        {"AT&K3\r", "\r\nOK\r\n"},
        {"at s0=3 s0?\r", "\r\n003\r\n\r\nOK\r\n"},
        {"ATS99?\r", "\r\n000\r\n\r\nOK\r\n"},
        {"ATX\x08S1?\r", "\r\n000\r\n\r\nOK\r\n"},  // backspace takes the X away
        {"ATV0S7?\r", "\r\n050\r\n0\r"},
        {"ATE1V1\r", "\r\nOK\r\n"},
        {"ATH\r", "\r\nOK\r\n"},
        {"ATQ1\r", ""},
        {"ATQ0\r", "\r\nOK\r\n"},
        {"ATO\r", "\r\nNO CARRIER\r\n"},
        {"ATA\r", "\r\nNO CARRIER\r\n"},
    };
    ComRig r(2);
    for (const Case& c : cases) {
        r.Type(c.typed);
        EXPECT_EQ(r.Take(), std::string(c.typed) + c.answer) << c.typed;
    }
    // A/ runs the last AT line again at once, without a CR.
    r.Type("ATS7?\r");
    r.Take();
    r.Type("A/");
    EXPECT_EQ(r.Take(), "A/\r\n050\r\n\r\nOK\r\n");
    // Without echo only the results come back.
    r.Type("ATE0\r");
    r.Take();
    r.Type("ATI\r");
    EXPECT_EQ(r.Take(), "\r\nKorvane\r\n\r\nOK\r\n");
    EXPECT_TRUE(r.Sent().empty());
}

TEST(Modem, DiallingAndItsEnds) {
    ComRig r(2);
    r.Type("ATE0\r");
    r.Take();
    // ATD300 dials 255; a hang-up from nobody (no session) is BUSY.
    r.Type("ATD300\r");
    EXPECT_EQ(r.Take(), "");
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::Dial, 255, ""}}));
    r.Deliver(SerialLinkKind::HangUp, 0);
    EXPECT_EQ(r.Take(), "\r\nBUSY\r\n");
    // Nobody answers within S7 seconds.
    r.Type("ATS7=2D5\r");
    r.Take();
    r.Sent();
    r.Advance(r.Now() + 2 * kSecond);
    EXPECT_EQ(r.Take(), "\r\nNO ANSWER\r\n");
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::HangUp, 5, ""}}));
    // The speed shown is the guest's own: divisor 12 is 9600 baud.
    r.Type("ATD3\r");
    r.Sent();
    r.Deliver(SerialLinkKind::Answer, 4);  // another machine's answer is ignored
    EXPECT_EQ(r.Take(), "");
    r.Deliver(SerialLinkKind::Answer, 3);
    EXPECT_EQ(r.Take(), "\r\nCONNECT 9600\r\n");
    EXPECT_EQ(r.serial.uarts[0].msr & 0xB0, 0xB0) << "DCD, DSR and CTS";
    // Online: bytes cross both ways; the peer's hang-up is NO CARRIER.
    r.Type("hi");
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::Data, 3, "hi"}}));
    r.Deliver(SerialLinkKind::Data, 3, "yo");
    r.Deliver(SerialLinkKind::Data, 4, "no");  // not the peer
    EXPECT_EQ(r.Take(), "yo");
    r.Deliver(SerialLinkKind::HangUp, 3);
    EXPECT_EQ(r.Take(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(r.serial.uarts[0].msr & 0x80, 0) << "carrier lost";
    // A key while dialling aborts the call.
    r.Type("ATD2\r");
    r.Sent();
    r.Type("x");
    EXPECT_EQ(r.Take(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::HangUp, 2, ""}}));
}

TEST(Modem, IncomingCallsRingAndAreAnswered) {
    ComRig r(2);
    r.Type("ATE0S0=2\r");
    r.Take();
    const uint64_t first = r.Now();
    r.Deliver(SerialLinkKind::Dial, 4);
    r.Advance(first + 400000);  // eight characters at 9600 baud
    EXPECT_EQ(r.received, "\r\nRING\r\n");
    EXPECT_TRUE(r.serial.uarts[0].msr & 0x40) << "RI during the ring";
    r.Advance(first + 3 * kSecond);
    EXPECT_FALSE(r.serial.uarts[0].msr & 0x40) << "RI off between rings";
    // The second ring, six seconds after the first, is answered.
    r.Advance(first + 6 * kSecond - 1);
    EXPECT_EQ(r.serial.modems[0].state, ModemState::Ringing);
    r.Advance(first + 6 * kSecond);
    EXPECT_EQ(r.serial.modems[0].state, ModemState::Online);
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::Answer, 4, ""}}));
    EXPECT_EQ(r.Take(), "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 9600\r\n");
    // Another call meanwhile hears BUSY.
    r.Deliver(SerialLinkKind::Dial, 5);
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::HangUp, 5, ""}}));

    // While ringing ATH does nothing and ATZ keeps the call ringing.
    ComRig q(2);
    q.Deliver(SerialLinkKind::Dial, 2);
    q.Type("ATH\r");
    q.Type("ATZ\r");
    EXPECT_EQ(q.serial.modems[0].state, ModemState::Ringing);
    q.Type("ATA\r");
    EXPECT_EQ(q.serial.modems[0].state, ModemState::Online);
    EXPECT_NE(q.Take().find("CONNECT 9600"), std::string::npos);
}

TEST(Modem, EscapeNeedsItsGuardTimes) {
    ComRig r(2);
    r.Type("ATE0\r");
    r.Take();
    r.Call();
    // Without a second of silence before them the pluses are data.
    r.Type("+++");
    r.Advance(r.Now() + 2 * kSecond);
    EXPECT_EQ(r.serial.modems[0].state, ModemState::Online);
    EXPECT_EQ(r.Take(), "");
    r.Advance(r.Now() + kSecond + 1);
    r.Type("+++");
    const uint64_t last = r.serial.modems[0].escape_time;
    r.Advance(last + kSecond - 1);
    EXPECT_EQ(r.received, "");
    r.Advance(last + kSecond);
    EXPECT_EQ(r.received, "\r") << "the result begins one guard time after the last escape character";
    EXPECT_EQ(r.serial.modems[0].state, ModemState::OnlineCommand);
    EXPECT_EQ(r.Take(), "\r\nOK\r\n");
    // The escape characters went to the peer like any data.
    const std::vector<LinkEvent> sent = r.Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().data.back(), '+');
    r.Type("ATO\r");
    EXPECT_EQ(r.Take(), "\r\nCONNECT 9600\r\n");
    // DTR dropped with &D2 hangs up.
    r.Out(4, 0x02);
    EXPECT_EQ(r.Take(), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::HangUp, 3, ""}}));
}

TEST(Modem, StateRoundTripKeepsTheCall) {
    ComRig r(2);
    r.Type("ATE0S0=5\r");
    r.Take();
    r.Call();
    std::stringstream buffer;
    StateStream out;
    out.writing = true;
    out.out = &buffer;
    r.serial.SerializeState(out);
    ComRig other(2);
    StateStream in;
    in.writing = false;
    in.in = &buffer;
    other.serial.SerializeState(in);
    EXPECT_EQ(other.serial.modems[0].state, ModemState::Online);
    EXPECT_EQ(other.serial.modems[0].peer, 3);
    EXPECT_EQ(other.serial.modems[0].s_registers[0], 5);
    EXPECT_EQ(other.serial.modems[0].echo, 0);
}

TEST(NullModem, BytesAndLinesCross) {
    ComRig r(1);
    // Raising DTR and RTS in the rig's set-up told the other side.
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::Lines, 0, "\x03"}}));
    r.Type("ping");
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::Data, 0, "ping"}}));
    r.Deliver(SerialLinkKind::Data, 2, "pong");
    EXPECT_EQ(r.Take(), "pong");
    EXPECT_EQ(r.serial.uarts[0].msr & 0xB0, 0);
    r.Deliver(SerialLinkKind::Lines, 2, "\x03");
    EXPECT_EQ(r.serial.uarts[0].msr & 0xB0, 0xB0) << "the partner's DTR and RTS";
    r.Deliver(SerialLinkKind::QueryLines, 2);
    EXPECT_EQ(r.Sent(), (std::vector<LinkEvent>{{0, SerialLinkKind::Lines, 0, "\x03"}}));
    // DTR on with RTS off holds the ring; raising RTS lets it run.
    r.Out(4, 0x01);
    r.Sent();
    r.Deliver(SerialLinkKind::Data, 2, "held");
    EXPECT_EQ(r.Take(), "");
    r.Out(4, 0x03);
    EXPECT_EQ(r.Take(), "held");
    // A full outbound queue refuses and counts.
    const uint32_t refused = r.link.serial_refused;
    std::string big(SerialLinkQueue::kMaxData, 'x');
    while (r.link.PushSerialOut(1, SerialLinkKind::Lines, 0, reinterpret_cast<const uint8_t*>(big.data()), 1000)) {}
    EXPECT_GT(r.link.serial_refused, refused);
}

}  // namespace
