#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/x87/fpu.h"
#include "devices/dma.h"
#include "devices/floppy_controller.h"
#include "devices/keyboard.h"
#include "devices/rtc.h"
#include "drive/hard_disk_image.h"
#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "korvane_version.h"
#include "base/temp_list.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "media/media.h"
#include "machine/save_state.h"
#include "base/state_stream.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTimeOffset = 16;  // trailer field that differs between two saves

std::unique_ptr<KorvaneCore> PoweredCore(int model, int ram_mb = -1) {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetModel] = model;
    if (ram_mb > 0) core->machine_settings[kSetRam] = ram_mb;
    core->CheckConfiguration();
    core->CreateDevices();
    core->PowerOn();
    core->powered = 1;  // the front end marks the machine running after power-on
    return core;
}

void RunFrames(KorvaneCore& core, int n) {
    static std::vector<uint32_t> fb(kStateScreenshotMaxWidth * kStateScreenshotMaxHeight);
    for (int i = 0; i < n; ++i) core.RunFrame(fb.data(), nullptr, nullptr, true);
}

Bytes Save(KorvaneCore& core) {
    uint64_t size = 0;
    EXPECT_TRUE(core.SaveStateToBuffer(nullptr, &size));
    Bytes b(size);
    uint64_t written = size;
    EXPECT_TRUE(core.SaveStateToBuffer(b.data(), &written));
    EXPECT_EQ(written, size);
    return b;
}

SaveStateTrailer TrailerOf(const Bytes& b) {
    SaveStateTrailer t{};
    if (b.size() >= sizeof t) std::memcpy(&t, b.data() + b.size() - sizeof t, sizeof t);
    return t;
}

// Equal states apart from the moment they were saved.
void ExpectSameState(const Bytes& a, const Bytes& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    Bytes x = a, y = b;
    std::memset(x.data() + x.size() - kStateTrailerSize + kTimeOffset, 0, 8);
    std::memset(y.data() + y.size() - kStateTrailerSize + kTimeOffset, 0, 8);
    if (x == y) return;
    size_t i = 0;
    while (x[i] == y[i]) ++i;
    ADD_FAILURE() << what << ": first difference at byte " << i << " of " << x.size();
}

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/savestate_" + std::to_string(::getpid()) + "_" + name;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// For every model: a state reloads into a fresh machine byte for byte, and
// the reloaded machine runs on exactly as the one that was never stopped.
TEST(SaveStateRoundTrip, EveryModelReloadsAndRunsOnIdentically) {
    for (int model = 0; model < kMachineModelCount; ++model) {
        SCOPED_TRACE(kMachineModels[model].name);
        auto original = PoweredCore(model);
        RunFrames(*original, 30);
        const Bytes at_save = Save(*original);
        ASSERT_GT(at_save.size(), kStateTrailerSize);

        auto copy = PoweredCore(model);
        RunFrames(*copy, 2);
        ASSERT_TRUE(copy->LoadStateFromBuffer(at_save.data(), at_save.size())) << copy->error_text;
        ExpectSameState(at_save, Save(*copy), "save after load");

        RunFrames(*original, 20);
        RunFrames(*copy, 20);
        const Bytes a = Save(*original), b = Save(*copy);
        ExpectSameState(a, b, "after running on");
        EXPECT_EQ(
            std::memcmp(CoreDevices(original).memory->ram_buffer.get(), CoreDevices(copy).memory->ram_buffer.get(),
                        CoreDevices(original).memory->ram_buffer_size),
            0);
        EXPECT_EQ(std::memcmp(CoreDevices(original).cpu->regs, CoreDevices(copy).cpu->regs,
                              sizeof CoreDevices(original).cpu->regs),
                  0);
        EXPECT_EQ(CoreDevices(original).cpu->eip, CoreDevices(copy).cpu->eip);
        EXPECT_EQ(CoreDevices(original).scheduler->now, CoreDevices(copy).scheduler->now);
    }
}

TEST(SaveStateTrailerFields, BufferStateCarriesTrailerWithoutScreenshot) {
    auto core = PoweredCore(2);
    RunFrames(*core, 3);
    const Bytes b = Save(*core);
    const SaveStateTrailer t = TrailerOf(b);
    EXPECT_EQ(t.magic, 0xC0FFEE86u);
    EXPECT_EQ(t.version, 2u);
    EXPECT_EQ(t.total_size, b.size());
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + b.size() - 200 + 164), KORVANE_VERSION_TEXT);
    EXPECT_GT(t.time, 1600000000);
    EXPECT_EQ(t.screenshot_size, 0u);
    EXPECT_EQ(t.screenshot_width, 0u);
    EXPECT_EQ(t.screenshot_height, 0u);
    EXPECT_EQ(t.reserved0, 0u);
    EXPECT_EQ(t.reserved1, 0u);
}

TEST(SaveStateTrailerFields, FileStateStoresScreenshotAndReadsBack) {
    auto core = PoweredCore(2);
    std::vector<uint32_t> fb(1280 * 1024);
    for (int i = 0; i < 5; ++i) core->RunFrame(fb.data(), nullptr, nullptr, true);
    for (size_t i = 0; i < fb.size(); ++i) fb[i] = static_cast<uint32_t>(i * 2654435761u);
    const uint32_t w = CoreDevices(core).video->frame_width, h = CoreDevices(core).video->frame_height;
    const std::string path = TempPath("shot.state");
    ASSERT_TRUE(core->SaveStateToFile(path.c_str(), -1));
    const Bytes file = ReadFile(path);
    const SaveStateTrailer t = TrailerOf(file);
    EXPECT_EQ(t.total_size, file.size());
    EXPECT_EQ(t.screenshot_width, w);
    EXPECT_EQ(t.screenshot_height, h);
    ASSERT_EQ(t.screenshot_size, w * h * 4);
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 200 - t.screenshot_size, fb.data(), t.screenshot_size), 0);

    SaveStateTrailer header{};
    ASSERT_TRUE(core->ReadStateHeader(-1, path.c_str(), &header));
    EXPECT_EQ(header.screenshot_size, t.screenshot_size);

    std::vector<uint32_t> pixels(w * h);
    SaveStateScreenshot shot{0, 0, 16, pixels.data()};
    EXPECT_FALSE(core->ReadStateScreenshot(-1, path.c_str(), &shot));  // capacity too small
    shot.size = static_cast<uint32_t>(pixels.size() * 4);
    ASSERT_TRUE(core->ReadStateScreenshot(-1, path.c_str(), &shot));
    EXPECT_EQ(shot.width, w);
    EXPECT_EQ(shot.height, h);
    EXPECT_EQ(std::memcmp(pixels.data(), fb.data(), shot.size), 0);

    // The file loads back, screenshot and all, and the temporary is gone.
    ASSERT_TRUE(core->LoadStateFromFile(path.c_str(), -1)) << core->error_text;
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
    std::remove(path.c_str());
}

// The copy from the frame buffer never reaches beyond 1280 x 1024 pixels,
// whatever output size the card reports.
TEST(SaveStateTrailerFields, ScreenshotBoundedByFrameBuffer) {
    struct Case {
        uint32_t w, h;
        bool stored;
    } cases[] = {{1280, 1024, true}, {1281, 400, false}, {640, 1025, false}, {0, 400, false}, {640, 0, false}};
    auto core = PoweredCore(2);
    std::vector<uint32_t> fb(1280 * 1024, 0x11223344u);
    core->RunFrame(fb.data(), nullptr, nullptr, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CoreDevices(core).video->frame_width = c.w;
        CoreDevices(core).video->frame_height = c.h;
        std::ostringstream out;
        uint64_t size = 0;
        ASSERT_TRUE(core->SaveState(out, &size, true, false));
        const std::string s = out.str();
        SaveStateTrailer t{};
        std::memcpy(&t, s.data() + s.size() - 200, 200);
        EXPECT_EQ(t.screenshot_size, c.stored ? c.w * c.h * 4 : 0u);
        EXPECT_EQ(t.total_size, s.size());
    }
}

TEST(SaveStateRefusals, NotAStateVersionsAndLegacyTrailers) {
    auto core = PoweredCore(1);
    RunFrames(*core, 3);
    const Bytes state = Save(*core);
    const Bytes body(state.begin(), state.end() - 200);

    // A 7-byte file.
    const std::string path = TempPath("seven.state");
    WriteFile(path, Bytes{1, 2, 3, 4, 5, 6, 7});
    EXPECT_FALSE(core->LoadStateFromFile(path.c_str(), -1));
    EXPECT_STREQ(core->error_text, "Not a save state file");
    std::remove(path.c_str());
    EXPECT_FALSE(core->LoadStateFromFile(path.c_str(), -1));
    EXPECT_EQ(std::string(core->error_text), "Save state file doesn't exist: " + path);

    auto legacy = [&](uint32_t version) {
        Bytes b = body;
        const uint32_t tail[2] = {kStateMagic, version};
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(tail), reinterpret_cast<const uint8_t*>(tail) + 8);
        return b;
    };
    // Legacy layout: no size check, loads as the body it carries.
    RunFrames(*core, 2);
    Bytes old = legacy(kStateVersion);
    ASSERT_TRUE(core->LoadStateFromBuffer(old.data(), old.size())) << core->error_text;
    ExpectSameState(state, Save(*core), "legacy load");

    old = legacy(3);
    EXPECT_FALSE(core->LoadStateFromBuffer(old.data(), old.size()));
    EXPECT_STREQ(core->error_text, "Invalid save state version: 3");
    // States from before the mouse, COM, LPT and game-port blocks have
    // another layout: they are refused whole.
    old = legacy(1);
    EXPECT_FALSE(core->LoadStateFromBuffer(old.data(), old.size()));
    EXPECT_STREQ(core->error_text, "Invalid save state version: 1");

    Bytes wrong_size = state;
    wrong_size.push_back(0);  // trailer no longer last: not even legacy magic at the end
    EXPECT_FALSE(core->LoadStateFromBuffer(wrong_size.data(), wrong_size.size()));
    EXPECT_STREQ(core->error_text, "Not a save state file");

    Bytes bad_total = state;
    SaveStateTrailer t = TrailerOf(state);
    t.total_size += 4;
    std::memcpy(bad_total.data() + bad_total.size() - 200, &t, 200);
    EXPECT_FALSE(core->LoadStateFromBuffer(bad_total.data(), bad_total.size()));
    EXPECT_EQ(std::string(core->error_text), "Invalid save state size: " + std::to_string(t.total_size));

    EXPECT_FALSE(core->LoadStateFromBuffer(nullptr, 10));
    EXPECT_STREQ(core->error_text, "Invalid load state buffer");
    core->powered = 0;
    EXPECT_FALSE(core->LoadStateFromBuffer(state.data(), state.size()));
    EXPECT_STREQ(core->error_text, "Machine is not powered on when trying to load state");
    uint64_t size = 0;
    EXPECT_FALSE(core->SaveStateToBuffer(nullptr, &size));
}

// The program that wrote a state is in its trailer: one newer than this
// program is refused by name (it may hold what this one can't read even in
// a format of the same number); older ones, and early states without the
// text, load as their format allows.
TEST(SaveStateRefusals, AStateOfANewerProgramIsRefusedNamingItsVersion) {
    auto core = PoweredCore(1);
    RunFrames(*core, 2);
    const Bytes state = Save(*core);
    const std::string newer = "Save state is from Korvane %s, newer than this one (" KORVANE_VERSION_TEXT ")";
    const struct {
        const char* version;
        bool loads;
    } cases[] = {
        {KORVANE_VERSION_TEXT, true},
        {"0.0.1", true},
        {"", true},
        {"a build", true},
        {"999.0.0", false},
        {"0.1", false},
        {KORVANE_VERSION_TEXT ".1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Bytes b = state;
        SaveStateTrailer t = TrailerOf(b);
        std::memset(t.emulator_version, 0, sizeof t.emulator_version);
        std::memcpy(t.emulator_version, c.version, std::strlen(c.version));
        std::memcpy(b.data() + b.size() - sizeof t, &t, sizeof t);
        EXPECT_EQ(core->LoadStateFromBuffer(b.data(), b.size()), c.loads) << core->error_text;
        if (!c.loads) {
            char expected[160];
            std::snprintf(expected, sizeof expected, newer.c_str(), c.version);
            EXPECT_STREQ(core->error_text, expected);
        }
    }
}

// A save killed while it writes (here by the file-size limit, whose signal
// ends the process mid-write) leaves its temporary beside the state; the
// next start, which removes what ended processes left listed, removes it.
TEST(SaveStateFiles, TheTemporaryOfASaveKilledMidWriteGoesAtTheNextStart) {
    const std::string folder = TempPath("killed");
    std::filesystem::create_directories(folder);
    const std::string state = folder + "/slot.state";
    const std::string list = folder + "/temporaries.list";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        SetTemporaryListFile(list);
        auto core = PoweredCore(1);
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        core->SaveStateToFile(state.c_str(), -1);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    auto temporaries = [&]() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("slot.state.korvane-", 0) == 0) names.push_back(name);
        }
        return names;
    };
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(state));
    const std::string before = TemporaryListFile();
    SetTemporaryListFile(list);
    EXPECT_EQ(RemoveLeftTemporaries(), 1);
    SetTemporaryListFile(before);
    EXPECT_TRUE(temporaries().empty());
    std::filesystem::remove_all(folder);
}

// Refused loads, and loads whose body cannot be read, leave the running
// machine exactly as it was.
TEST(SaveStateRefusals, FailedLoadChangesNothing) {
    auto big = PoweredCore(1, 16);
    RunFrames(*big, 3);
    const Bytes other_ram = Save(*big);

    auto core = PoweredCore(1, 8);
    RunFrames(*core, 5);
    const Bytes before = Save(*core);
    EXPECT_FALSE(core->LoadStateFromBuffer(other_ram.data(), other_ram.size()));
    EXPECT_STREQ(core->error_text, "Save state is for another machine configuration");
    ExpectSameState(before, Save(*core), "after refused configuration");

    // A state of this machine whose body stops half-way through RAM, with a
    // trailer that agrees with the shortened size.
    auto donor = PoweredCore(1, 8);
    donor->running_config.turbo = 0;  // the loader must not keep this either
    RunFrames(*donor, 7);
    const Bytes full = Save(*donor);
    Bytes cut(full.begin(), full.begin() + 4 * 1024 * 1024);
    SaveStateTrailer t = TrailerOf(full);
    t.total_size = static_cast<uint32_t>(cut.size() + 200);
    cut.insert(cut.end(), reinterpret_cast<uint8_t*>(&t), reinterpret_cast<uint8_t*>(&t) + 200);
    const uint32_t turbo = core->running_config.turbo;
    EXPECT_FALSE(core->LoadStateFromBuffer(cut.data(), cut.size()));
    EXPECT_STREQ(core->error_text, "Failed to unserialize save state");
    EXPECT_EQ(core->running_config.turbo, turbo);
    ExpectSameState(before, Save(*core), "after truncated body");

    // The machine still runs on as if nothing had happened.
    auto twin = PoweredCore(1, 8);
    ASSERT_TRUE(twin->LoadStateFromBuffer(before.data(), before.size()));
    RunFrames(*core, 5);
    RunFrames(*twin, 5);
    ExpectSameState(Save(*twin), Save(*core), "running on after a failed load");

    // The safety copy's buffer is kept between loads: a second failed load
    // puts back the machine as it is now, not as the first copy had it.
    RunFrames(*core, 2);
    const Bytes later = Save(*core);
    EXPECT_FALSE(core->LoadStateFromBuffer(cut.data(), cut.size()));
    ExpectSameState(later, Save(*core), "after a second truncated body");

    // Without the safety copy (a state the machine has just written itself)
    // a broken body is still refused and the configuration kept; a whole
    // state loads exactly.
    EXPECT_FALSE(core->LoadStateFromBuffer(cut.data(), cut.size(), false));
    EXPECT_STREQ(core->error_text, "Failed to unserialize save state");
    EXPECT_EQ(core->running_config.turbo, turbo);
    ASSERT_TRUE(core->LoadStateFromBuffer(before.data(), before.size(), false));
    ExpectSameState(before, Save(*core), "a whole state without the safety copy");
}

TEST(SaveStateRefusals, OtherClockAndTurboLoadTurboTakenOver) {
    auto donor = PoweredCore(3);
    donor->running_config.turbo = 0;
    donor->running_config.cpu_clock = 25000000;
    RunFrames(*donor, 2);
    const Bytes b = Save(*donor);
    auto core = PoweredCore(3);
    ASSERT_EQ(core->running_config.turbo, 1u);
    ASSERT_TRUE(core->LoadStateFromBuffer(b.data(), b.size())) << core->error_text;
    EXPECT_EQ(core->running_config.turbo, 0u);
    EXPECT_EQ(core->pending_config.turbo, 0u);
    EXPECT_NE(core->running_config.cpu_clock, 25000000u);
    EXPECT_EQ(CoreDevices(core).scheduler->cpu_clock_hz, core->running_config.cpu_clock / 3);
}

TEST(SaveStateBuffers, SizeQueryAndTooSmallBuffer) {
    auto core = PoweredCore(5);
    RunFrames(*core, 2);
    uint64_t size = 0;
    ASSERT_TRUE(core->SaveStateToBuffer(nullptr, &size));
    Bytes b(size + 16, 0xAB);
    uint64_t written = size + 16;
    ASSERT_TRUE(core->SaveStateToBuffer(b.data(), &written));
    EXPECT_EQ(written, size);
    EXPECT_EQ(b[size], 0xAB);
    written = size - 1;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(core->SaveStateToBuffer(b.data(), &written));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Failed to save state to buffer"), std::string::npos);
}

size_t BlockSize(void (*serialize)(KorvaneCore&, StateStream&), KorvaneCore& core) {
    std::ostringstream out;
    StateStream s = StateStream::ForSave(&out);
    serialize(core, s);
    return out.str().size();
}

TEST(SaveStateBlocks, SizesOfProcessorX87HostInputAndConfiguration) {
    auto cpu_block = [](KorvaneCore& k, StateStream& s) { CoreDevices(k).cpu->SerializeState(s); };
    auto fpu_block = [](KorvaneCore& k, StateStream& s) { CoreDevices(k).fpu->SerializeState(s); };
    auto input_block = [](KorvaneCore& k, StateStream& s) { CoreDevices(k).host_input->SerializeState(s); };
    auto config_block = [](KorvaneCore& k, StateStream& s) {
        MachineConfig c = k.running_config;
        k.SerializeConfiguration(s, c);
    };
    auto media_block = [](KorvaneCore& k, StateStream& s) {
        MediaIdentity m{};
        k.SerializeMediaIdentity(s, m);
    };
    auto i386 = PoweredCore(0);
    EXPECT_EQ(BlockSize(cpu_block, *i386), 7209u);
    EXPECT_EQ(BlockSize(fpu_block, *i386), 100u);
    EXPECT_EQ(BlockSize(input_block, *i386), 47u);
    EXPECT_EQ(BlockSize(config_block, *i386), 45u);
    EXPECT_EQ(BlockSize(media_block, *i386), 99u);
    auto pentium = PoweredCore(9);
    EXPECT_EQ(BlockSize(cpu_block, *pentium), 5161u + (CoreDevices(pentium).cpu->cache_line_mask + 1) * 4 + 188);
}

// A string instruction caught between iterations resumes after a load; a
// pending "string instruction" with any other opcode is dropped.
TEST(SaveStateProcessor, PendingStringInstructionOpcodeIsChecked) {
    struct Case {
        uint8_t opcode;
        bool kept;
    } cases[] = {{0x6C, true},  {0x6F, true},  {0xA4, true},  {0xA7, true},  {0xAA, true},  {0xAF, true}, {0x00, false},
                 {0x6B, false}, {0x70, false}, {0xA8, false}, {0xA9, false}, {0xB0, false}, {0xFF, false}};
    auto core = PoweredCore(3);
    RunFrames(*core, 2);
    const Bytes clean = Save(*core);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        ASSERT_TRUE(core->LoadStateFromBuffer(clean.data(), clean.size()));
        CoreDevices(core).cpu->rep.pending = 1;
        CoreDevices(core).cpu->rep.opcode = c.opcode;
        CoreDevices(core).cpu->rep.rep = 3;
        CoreDevices(core).cpu->rep.operand_size = 4;
        CoreDevices(core).cpu->rep.address_size = 9;
        CoreDevices(core).cpu->rep.segment_override = 77;
        const Bytes b = Save(*core);
        CoreDevices(core).cpu->rep.pending = 0;
        ASSERT_TRUE(core->LoadStateFromBuffer(b.data(), b.size())) << core->error_text;
        EXPECT_EQ(CoreDevices(core).cpu->rep.pending, c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(CoreDevices(core).cpu->instr.opcode, c.opcode);
            EXPECT_EQ(CoreDevices(core).cpu->rep.address_size, 2);
            EXPECT_EQ(CoreDevices(core).cpu->rep.segment_override, 0xFF);
        }
    }
    ASSERT_TRUE(core->LoadStateFromBuffer(clean.data(), clean.size()));
    RunFrames(*core, 2);
}

TEST(SaveStateProcessor, CoreRepairsAfterProcessorAndX87Blocks) {
    auto core = PoweredCore(3);
    RunFrames(*core, 2);
    CoreDevices(core).fpu->control_word = 0xFFFF;
    CoreDevices(core).fpu->last_opcode = 0xFFFF;
    CoreDevices(core).host_input->frame_dx = 2000000000;
    CoreDevices(core).host_input->previous_dy = -2000000000;
    CoreDevices(core).host_input->frame_length = 0xFFFFFFFF;
    CoreDevices(core).host_input->mouse_buttons = 0xFF;
    CoreDevices(core).host_input->joystick_buttons[1] = 0xFF;
    const Bytes b = Save(*core);
    ASSERT_TRUE(core->LoadStateFromBuffer(b.data(), b.size())) << core->error_text;
    EXPECT_EQ(CoreDevices(core).fpu->control_word, 0x1F7F);
    EXPECT_EQ(CoreDevices(core).fpu->last_opcode, 0x7FF);
    EXPECT_EQ(CoreDevices(core).host_input->frame_dx, 1073741823);
    EXPECT_EQ(CoreDevices(core).host_input->previous_dy, -1073741823);
    EXPECT_EQ(CoreDevices(core).host_input->frame_length, HostInput::kMaxFrameLength);
    EXPECT_EQ(CoreDevices(core).host_input->mouse_buttons, 7);
    EXPECT_EQ(CoreDevices(core).host_input->joystick_buttons[1], 0x0F);
    EXPECT_EQ(CoreDevices(core).cpu->cr0 & CoreDevices(core).cpu->cr0_fixed, CoreDevices(core).cpu->cr0_fixed);
}

// A Pentium's jumps leave the target's component count as it was (its
// timing reads none), so the count a Pentium run left must not reach the
// fetch charge of a 486, which reads it: a state saved on the Pentium is
// refused by the 486, and a change of model clears the count.
TEST(SaveStateProcessor, APentiumsLeftJumpCountReachesNoOtherModel) {
    const int pentium = FindModelById("pentium_200"), i486 = FindModelById("486dx2_66");
    ASSERT_GE(pentium, 0);
    ASSERT_GE(i486, 0);
    auto core = PoweredCore(pentium);
    RunFrames(*core, 2);
    CoreDevices(core).cpu->timing_state.jump_target_components = 0x55;
    const Bytes b = Save(*core);

    auto other = PoweredCore(i486);
    RunFrames(*other, 2);
    CoreDevices(other).cpu->timing_state.jump_target_components = 0;
    EXPECT_FALSE(other->LoadStateFromBuffer(b.data(), b.size()));
    EXPECT_EQ(CoreDevices(other).cpu->timing_state.jump_target_components, 0u) << "after the refused load";

    core->machine_settings[kSetModel] = i486;
    core->CheckConfiguration();
    core->PowerOn();
    EXPECT_EQ(CoreDevices(core).cpu->pentium_timing, 0);
    EXPECT_EQ(CoreDevices(core).cpu->timing_state.jump_target_components, 0u) << "after the change of model";
}

TEST(SaveStateFiles, StateFileNames) {
    struct Case {
        const char* path;
        int slot;
        const char* media;
        const char* expected;
    } cases[] = {
        {"/tmp/x/chosen.bin", -1, "/games/game.img", "/tmp/x/chosen.bin"},
        {nullptr, -1, "/games/game.img", "/games/game.state"},
        {nullptr, 1, "/games/game.img", "/games/game.state1"},
        {"/saves", 2, "/games/game", "/saves/game2"},
        {"/saves/", 0, "/games/game.img", "/saves/game.state0"},
        {"/saves", 3, "/games.d/game", "/saves/game3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KorvaneCore::StateFilePathFor(c.path, c.slot, c.media), c.expected) << c.expected;

    // The machine names its states after the medium it has loaded.
    KorvaneCore core;
    core.CreateDevices();
    Media& media = *CoreDevices(&core).media;
    media.path = "/games/game.img";
    media.loaded = false;
    EXPECT_EQ(core.GetStateFilePath("/saves", 1), "/saves/1");
    media.loaded = true;
    EXPECT_EQ(core.GetStateFilePath(nullptr, 1), "/games/game.state1");
    EXPECT_EQ(core.GetStateFilePath("/saves", 0), "/saves/game.state0");
    media.loaded = false;
}

}  // namespace

namespace {

// Damaged fields of device blocks come back in range after a load, and the
// machine runs on with them.
TEST(SaveStateDevices, LoadersRepairOutOfRangeFields) {
    auto core = PoweredCore(2);
    RunFrames(*core, 3);
    CoreDevices(core).floppy->core.drive = 0xFE;  // indexes the per-drive seek and cylinder tables
    CoreDevices(core).floppy->core.head = 0x07;
    CoreDevices(core).rtc->seconds = 75;
    CoreDevices(core).rtc->month = 0;
    CoreDevices(core).keyboard->queue_head = 200;
    CoreDevices(core).keyboard->queue_count = 250;
    CoreDevices(core).dma->active_channel = 4;
    const Bytes b = Save(*core);
    ASSERT_TRUE(core->LoadStateFromBuffer(b.data(), b.size())) << core->error_text;
    EXPECT_EQ(CoreDevices(core).floppy->core.drive, 2);
    EXPECT_EQ(CoreDevices(core).floppy->core.head, 1);
    EXPECT_EQ(CoreDevices(core).rtc->seconds, 15);
    EXPECT_EQ(CoreDevices(core).rtc->month, 1);
    EXPECT_EQ(CoreDevices(core).keyboard->queue_head, 200 & 63);
    EXPECT_EQ(CoreDevices(core).keyboard->queue_count, 64);
    EXPECT_EQ(CoreDevices(core).dma->active_channel, -1);
    RunFrames(*core, 2);
}

}  // namespace

namespace {

std::unique_ptr<KorvaneCore> CoreWithDisk(int position, const std::string& image) {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetModel] = 2;
    core->CheckConfiguration();
    core->CreateDevices();
    EXPECT_TRUE(core->AttachHardDisk(position, image.c_str(), false, nullptr));
    core->PowerOn();
    core->powered = 1;
    return core;
}

// The disks are checked against the state before anything changes, and a
// disk whose journal can go back to the state's moment is put back there.
TEST(SaveStateDisks, DiskIdentityAndJournal) {
    const std::string image = TempPath("disk.img");
    std::remove(image.c_str());
    ASSERT_TRUE(HardDiskImage::Create(image.c_str(), 10 * 1024 * 1024, false));
    Bytes state;
    {
        auto core = CoreWithDisk(0, image);
        RunFrames(*core, 2);
        HardDiskImage* disk = core->GetIdeDrive(0);
        ASSERT_NE(disk, nullptr);
        uint8_t sector[512];
        std::memset(sector, 0x11, sizeof sector);
        ASSERT_TRUE(disk->WriteSector(7, sector));
        state = Save(*core);
        std::memset(sector, 0x22, sizeof sector);
        ASSERT_TRUE(disk->WriteSector(7, sector));
        ASSERT_TRUE(core->LoadStateFromBuffer(state.data(), state.size())) << core->error_text;
        EXPECT_EQ(core->disks_not_restored, 0u);
        ASSERT_TRUE(disk->ReadSector(7, sector));
        EXPECT_EQ(sector[0], 0x11);
        core->FlushHardDisks();
    }
    {
        auto core = CoreWithDisk(1, image);
        const Bytes before = Save(*core);
        EXPECT_FALSE(core->LoadStateFromBuffer(state.data(), state.size()));
        EXPECT_STREQ(core->error_text, "Save state is for another hard disk in slot 0");
        ExpectSameState(before, Save(*core), "after refused disk");
        core->FlushHardDisks();
    }
    std::remove(image.c_str());
}

}  // namespace

namespace {

TEST(SaveStateRefusals, MachineWithoutProcessorRefusesInsteadOfCrashing) {
    auto core = PoweredCore(2);
    const Bytes state = Save(*core);
    delete CoreDevices(core).cpu;
    CoreDevices(core).cpu = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(core->SaveStateToBuffer(nullptr, &size));
    EXPECT_FALSE(core->LoadStateFromBuffer(state.data(), state.size()));
    EXPECT_STREQ(core->error_text, "Machine is not powered on when trying to load state");
}

}  // namespace

namespace {

// The machine clock follows the configuration (45 bytes) and the media
// identity (99 bytes); `now` is its first field.
constexpr size_t kClockOffset = 45 + 99;

// Runs `body` in a child process; its exit code, or -1 when it did not end
// within `seconds` (a generous bound: the stalls this guards against last
// hours).
int RunInChild(int seconds, const std::function<int()>& body) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A damaged machine clock that disagrees with the devices' own times (the
// video card's frame start above all) is either refused or repaired: the
// frame after the load ends at once and counts at most a couple of video
// frames, instead of catching up through every frame between the two times.
TEST(SaveStateClock, ClockFarFromTheDevicesCostsNoCatchUp) {
    const int model = FindModelById("486dx2_66");
    ASSERT_GE(model, 0);
    auto core = PoweredCore(model);
    RunFrames(*core, 120);
    ASSERT_TRUE(CoreDevices(core).video->signal);
    const Bytes good = Save(*core);
    struct Case {
        const char* what;
        size_t byte;
        uint8_t flip;  // 0: the whole clock becomes 0
    } cases[] = {{"bit 41: 21 hours ahead", kClockOffset + 5, 0x02},
                 {"bit 31: 75 s ahead", kClockOffset + 3, 0x80},
                 {"bit 63: as far ahead as it goes", kClockOffset + 7, 0x80},
                 {"clock behind the frame start", kClockOffset, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        if (c.flip) {
            b[c.byte] ^= c.flip;
        } else {
            std::memset(&b[c.byte], 0, 8);
        }
        const int result = RunInChild(60, [&] {
            if (!core->LoadStateFromBuffer(b.data(), b.size())) return 10;  // refused: fine
            if (CoreDevices(core).video->frame_start > CoreDevices(core).scheduler->now) return 20;
            const uint32_t frames = CoreDevices(core).video->frame_count;
            const uint64_t start = CoreDevices(core).scheduler->now;
            RunFrames(*core, 2);
            if (CoreDevices(core).video->frame_count - frames > 3) return 21;
            if (CoreDevices(core).scheduler->now - start > 2 * 1909092ull) return 22;
            return 0;
        });
        EXPECT_TRUE(result == 0 || result == 10) << "child result " << result;
    }
}

// Events the devices have scheduled are checked against the loaded clock:
// one far out of reach is due at once, a near one is kept.
TEST(SaveStateClock, DeviceEventsOutOfReachOfTheClockAreDueNow) {
    auto core = PoweredCore(FindModelById("486dx2_66"));
    RunFrames(*core, 3);
    const uint64_t now = CoreDevices(core).scheduler->now;
    const uint64_t far = now + 1000 * MachineScheduler::kLoadedEventReach;
    struct Case {
        const char* what;
        uint64_t* field;
    } cases[] = {{"clock chip's next second", &CoreDevices(core).rtc->next_update},
                 {"keyboard command", &CoreDevices(core).keyboard->command_time},
                 {"floppy reset", &CoreDevices(core).floppy->core.reset_time}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint64_t value : {far, now + 1000}) {
            *c.field = value;
            const Bytes b = Save(*core);
            ASSERT_TRUE(core->LoadStateFromBuffer(b.data(), b.size())) << core->error_text;
            EXPECT_EQ(*c.field, value == far ? now : value);
        }
        *c.field = now;
    }
    RunFrames(*core, 2);
}

// The video card's catch-up, asked to cover far more than a frame, does the
// work of about one frame: the frames between were never shown.
TEST(SaveStateClock, VideoCatchUpSkipsUnseenFrames) {
    auto core = PoweredCore(FindModelById("486dx2_66"));
    RunFrames(*core, 120);
    ASSERT_TRUE(CoreDevices(core).video->signal);
    VideoCard& v = *CoreDevices(core).video;
    const uint64_t frame = v.FrameTicks();
    ASSERT_GT(frame, 0u);
    const uint32_t count = v.frame_count;
    const uint64_t target = v.frame_start + 1000000 * frame + frame / 2;
    const int result = RunInChild(60, [&] {
        v.CatchUp(target);
        if (v.frame_count - count < 999999 || v.frame_count - count > 1000001) return 1;
        if (v.frame_start > target || target - v.frame_start >= frame) return 2;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// The host's stop request (a signal in the headless runner) ends a frame at
// the next slice boundary; a frame is far longer than a slice.
TEST(SaveStateClock, HostStopEndsTheFrameBetweenSlices) {
    auto core = PoweredCore(FindModelById("486dx2_66"));
    RunFrames(*core, 5);
    std::atomic<bool> keep_running{false};
    core->keep_running = &keep_running;
    uint64_t start = CoreDevices(core).scheduler->now;
    RunFrames(*core, 1);
    EXPECT_LE(CoreDevices(core).scheduler->now - start, 2ull * CoreDevices(core).scheduler->max_slice);
    keep_running = true;
    start = CoreDevices(core).scheduler->now;
    RunFrames(*core, 1);
    EXPECT_GT(CoreDevices(core).scheduler->now - start, 100000u);
    core->keep_running = nullptr;
}

}  // namespace

// The decoded-instruction cache is invisible: for every model (and so every
// run loop and timing model), the firmware run with the cache and without it
// leaves byte-identical machines.
TEST(DecodeCacheMachine, EveryModelRunsAsWithoutTheCache) {
    for (int model = 0; model < kMachineModelCount; ++model) {
        SCOPED_TRACE(kMachineModels[model].name);
        auto cached = PoweredCore(model);
        auto plain = PoweredCore(model);
        // The same start, real-time clock included.
        const Bytes start = Save(*cached);
        ASSERT_TRUE(plain->LoadStateFromBuffer(start.data(), start.size())) << plain->error_text;
        CoreDevices(plain).cpu->decode_cache_off = 1;
        RunFrames(*cached, 40);
        RunFrames(*plain, 40);
        EXPECT_GT(CoreDevices(cached).cpu->decode_cache_hits, 0u);
        const Bytes x = Save(*cached), y = Save(*plain);
        ExpectSameState(x, y, "with and without the cache");
    }
}
