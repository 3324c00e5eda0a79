// The network session is the front's to keep going every frame, whether the
// machine runs or not: a host whose machine is off still lets a machine
// join, and keeps it through a long stretch of frames with the machine off.
#include <unistd.h>

#include "common/free_port.h"
#include "devices/net_link.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_network.h"
#include "front_fixture.h"
#include "net/net_session.h"

namespace {

uint64_t fake_ms = 100000;
uint64_t FakeMs() { return fake_ms; }

class NetworkSessionFront : public EmuTest {
protected:
    void SetUp() override {
        EmuTest::SetUp();
        saved_clock_ = emu_network_clock_ms;
        saved_machine_ = config_machine;
        emu_network_clock_ms = FakeMs;
    }
    void TearDown() override {
        emu_network_leave();
        emu_network_clock_ms = saved_clock_;
        EmuTest::TearDown();
        config_machine = saved_machine_;
    }
    // One frame of the front and of the joiner, 16 ms of session time.
    void Frame() {
        fake_ms += 16;
        emu_update();
        joiner_.Update(&joiner_link_, fake_ms);
    }
    uint64_t (*saved_clock_)() = nullptr;
    ConfigMachine saved_machine_;
    NetSession joiner_;
    NetLink joiner_link_;
};

TEST_F(NetworkSessionFront, AHostWithItsMachineOffLetsAMachineJoinAndKeepsIt) {
    config_machine.Model = 2;
    emu_apply_machine_config();
    ASSERT_FALSE(emu_core->powered);
    const uint16_t port = FreePort();
    ASSERT_TRUE(emu_network_start_host(port));
    std::string error;
    ASSERT_TRUE(joiner_.Join("127.0.0.1", port, "beta", "", error)) << error;
    // Generous bound for the loopback exchange of the join.
    for (int i = 0; i < 5000 && joiner_.state == SessionState::Joining; ++i) {
        Frame();
        usleep(200);
    }
    ASSERT_EQ(joiner_.state, SessionState::InSession) << joiner_.error_text;

    // The machine runs a while, then is switched off for 15 seconds of
    // frames: past the ten seconds after which a silent peer counts as lost.
    ASSERT_TRUE(emu_power_on());
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(joiner_.state, SessionState::InSession) << joiner_.error_text;
    emu_power_off();
    ASSERT_FALSE(emu_core->powered);
    const uint64_t until = fake_ms + 15000;
    while (fake_ms < until) Frame();
    EXPECT_EQ(joiner_.state, SessionState::InSession) << joiner_.error_text;
    EXPECT_EQ(emu_network_session().MachineCount(), 2);
    EXPECT_EQ(emu_network_session().role, SessionRole::Host);
}

}  // namespace
