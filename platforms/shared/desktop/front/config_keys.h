/*
 * Keeps the settings as macro lists that name no type themselves: each list takes eight macros as
 * parameters and applies one of them to every key, so a single list can serve several purposes
 * depending on what is passed in. KORVANE_FIELDS passes the macros that declare struct members,
 * and config.h expands it inside its Config records. The lists are plain text until expanded, so
 * names such as config_default_debug_path, int32_t and std::string must be known where the
 * expansion stands, not here. The network and video lists come in two halves so that a member
 * handled apart can be declared between them.
 */
#pragma once
// The keys of config.ini, section by section, in the order they are visited
// (which is also their order in a freshly written file). Each list expands
// through the macros
//   B(key, default)                      bool
//   I(key, default)                      int without bounds
//   R(key, default, min, max)            int clamped to [min, max]
//   F(key, default)                      float without bounds
//   G(key, default, min, max)            float clamped to [min, max]
//   S(key, default, empty_allowed)       text (default is an expression)
//   L(key, count)                        recent list key0..key{count-1}
//   A(key, count, default)               int array key0..key{count-1}

// clang-format off
#define KORVANE_DEBUG_KEYS(B, I, R, F, G, S, L, A) \
    B(Debug, false) \
    B(Screen, true) \
    B(Memory, false) \
    B(Disassembler, true) \
    B(Processor, true) \
    B(ProcessorDetails, false) \
    B(FPU, false) \
    B(CallStack, false) \
    B(DescriptorTables, false) \
    B(Paging, false) \
    B(TraceLogger, false) \
    B(Profiler, false) \
    B(Breakpoints, false) \
    B(Symbols, false) \
    B(Rewind, false) \
    B(Interrupts, false) \
    B(Timers, false) \
    B(DMA, false) \
    B(SystemControl, false) \
    B(RTC, false) \
    B(BIOSLog, false) \
    B(Program, false) \
    B(E9Console, false) \
    B(MagicBreakpoint, false) \
    R(GDBPort, 1234, 1, 65535) \
    B(MouseJoystick, false) \
    B(SerialPorts, false) \
    B(ParallelPort, false) \
    B(NetworkCard, false) \
    B(Keyboard, false) \
    B(VGA, false) \
    B(CGA, false) \
    B(Cirrus, false) \
    B(CGARegisters, false) \
    B(CirrusRegisters, false) \
    B(VGARegisters, false) \
    B(Palettes, false) \
    B(VRAMViewer, false) \
    R(VRAMViewerTab, 0, 0, 7) \
    R(VRAMViewerZoom, 0, 0, 2) \
    B(VRAMViewerWindow, true) \
    R(VRAMViewerPitch, 0, 0, 512) \
    R(VRAMViewerLinearFormat, 0, 0, 4) \
    R(VRAMViewerLinearPitch, 0, 0, 8192) \
    R(VRAMViewerLinearStart, 0, 0, 2097151) \
    B(VRAMViewerLinearAutoStart, true) \
    B(Voodoo, false) \
    B(VoodooPipeline, false) \
    B(VoodooBuffers, false) \
    R(VoodooBuffer, 0, 0, 2) \
    R(VoodooZoom, 0, 0, 1) \
    B(OPL, false) \
    B(SoundBlaster, false) \
    B(UltraSound, false) \
    B(MIDI, false) \
    B(SoundControl, false) \
    B(CDROMTOC, false) \
    B(CDROMAudio, false) \
    B(CDROMDrive, false) \
    B(FloppyDrives, false) \
    B(IDE, false) \
    B(IDEDisks, false) \
    B(DiskViewer, false) \
    R(DiskViewerDrive, 0, 0, 1) \
    R(DiskViewerCylinder, 0, 0, 81) \
    R(DiskViewerHead, 0, 0, 1) \
    B(AutoDebugSettings, false) \
    B(TraceCounter, true) \
    B(TraceTime, false) \
    B(TraceKeepAcrossResets, true) \
    B(TraceCycles, false) \
    B(TraceLinear, false) \
    B(TraceRegisters, false) \
    B(TraceSegments, false) \
    B(TraceFlags, false) \
    B(TraceBytes, false) \
    B(TraceCpuEnabled, true) \
    B(TraceCpu, true) \
    B(TraceIo, false) \
    B(TracePic, false) \
    B(TraceTimer, false) \
    B(TraceDma, false) \
    B(TraceVideo, false) \
    B(TraceFm, false) \
    B(TracePcm, false) \
    B(TraceMixer, false) \
    B(TraceMidi, false) \
    B(TraceCdrom, false) \
    B(TraceFdc, false) \
    B(TraceIde, false) \
    B(TraceKeyboard, false) \
    B(TraceInput, false) \
    B(TraceSerial, false) \
    B(TraceParallel, false) \
    B(TraceSystem, false) \
    B(TraceGUS, false) \
    B(TraceVoodoo, false) \
    B(TraceNet, false) \
    R(TraceCpuInterruptEvents, 987, 0, 2047) \
    R(TraceIoEvents, 15, 0, 15) \
    R(TracePicEvents, 31, 0, 63) \
    R(TraceTimerEvents, 14, 0, 31) \
    R(TraceDmaEvents, 13, 0, 15) \
    R(TraceVideoEvents, 6619, 0, 32767) \
    R(TraceFmEvents, 123, 0, 127) \
    R(TracePcmEvents, 511, 0, 1023) \
    R(TraceMixerEvents, 3, 0, 7) \
    R(TraceMidiEvents, 42, 0, 63) \
    R(TraceCdromEvents, 12287, 0, 16383) \
    R(TraceFdcEvents, 959, 0, 1023) \
    R(TraceIdeEvents, 31, 0, 31) \
    R(TraceKeyboardEvents, 31, 0, 127) \
    R(TraceInputEvents, 19, 0, 31) \
    R(TraceSerialEvents, 62, 0, 127) \
    R(TraceParallelEvents, 7, 0, 7) \
    R(TraceSystemEvents, 891, 0, 1023) \
    R(TraceGUSEvents, 15, 0, 15) \
    R(TraceVoodooEvents, 15, 0, 15) \
    R(TraceNetEvents, 126, 0, 255) \
    I(TraceVBlankWatchAddress, 0) \
    R(TraceVBlankWatchOperation, 1, 0, 2) \
    R(TraceOutput, 0, 0, 1) \
    R(TraceCapacity, 0, 0, 4) \
    R(TraceDiskDirOption, 0, 0, 2) \
    R(TraceDiskSize, 2, 0, 6) \
    S(TraceDiskPath, std::string(config_default_debug_path), false) \
    S(TraceFilterCode, std::string(), true) \
    S(TraceFilterPorts, std::string(), true) \
    S(TraceFilterInterrupts, std::string(), true) \
    B(DisBytes, true) \
    B(DisSymbols, true) \
    B(DisSegment, true) \
    B(DisAutoSymbols, true) \
    B(DisDimAutoSymbols, false) \
    B(DisReplaceSymbols, true) \
    B(DisReplaceLabels, true) \
    R(DisLookAheadCount, 20, 0, 100) \
    B(StepSkipInterrupts, false) \
    R(FontType, 0, 0, 1) \
    R(FontSize, 0, 0, 3) \
    R(Scale, 1, 1, 10) \
    R(AspectRatio, 1, 0, 3) \
    B(MultiViewport, false) \
    B(SingleInstance, false)
// clang-format on

// clang-format off
#define KORVANE_EMULATOR_KEYS(B, I, R, F, G, S, L, A) \
    B(Maximized, false) \
    B(FullScreen, false) \
    I(FullScreenMode, 0) \
    B(AlwaysShowMenu, false) \
    R(Theme, 1, 0, 1) \
    /* The 4:3 picture of a 400-line screen at twice its height below the */ \
    /* menu bar: a 720-dot text screen is then drawn 1066 wide and keeps */ \
    /* every column of every glyph. */ \
    I(WindowWidth, 1066) \
    I(WindowHeight, 824) \
    B(ShowNotifications, true) \
    R(NotificationDuration, 4, 3, 10) \
    B(ShowDriveActivity, true) \
    B(ShowDriveActivityCDROM, true) \
    B(ShowDriveActivityHardDisk, false) \
    B(ShowDriveActivityFloppy, true) \
    B(AllowScreenSaver, false) \
    I(FFWD, 1) \
    R(RunAhead, 0, 0, 3) \
    R(SaveSlot, 0, 0, 4) \
    B(StartPaused, false) \
    B(PowerOnAtStartup, true) \
    B(PauseWhenInactive, true) \
    B(PreloadCDROM, false) \
    B(Dynarec, true) \
    B(BIOSBootMenu, false) \
    B(BIOSDebugConsole, true) \
    B(BIOSLog, false) \
    I(SaveStatesDirOption, 0) \
    S(SaveStatesPath, std::string(config_default_save_states_path), false) \
    I(SaveFilesDirOption, 0) \
    S(SaveFilesPath, std::string(config_default_save_files_path), false) \
    I(ScreenshotDirOption, 0) \
    S(ScreenshotPath, std::string(config_default_screenshots_path), false) \
    I(VideoRecordingDirOption, 0) \
    S(VideoRecordingPath, std::string(config_default_recordings_path), false) \
    L(RecentROM, 10)
// clang-format on

// clang-format off
#define KORVANE_EMULATOR_MCP_KEYS(B, I, R, F, G, S, L, A) \
    I(MCPTCPPort, 7777) \
    S(MCPHTTPAddress, std::string("127.0.0.1"), false)
// clang-format on

// clang-format off
#define KORVANE_FLOPPY_KEYS(B, I, R, F, G, S, L, A) \
    R(RememberChanges, 2, 0, 2) \
    B(Drive1WriteProtected, false) \
    B(Drive2WriteProtected, false) \
    L(Recent, 10)
// clang-format on

// clang-format off
#define KORVANE_HARDDISK_KEYS(B, I, R, F, G, S, L, A) \
    A(WriteProtected, 4, 0) \
    L(Recent, 10) \
    R(Default, 0, 0, 3) \
    S(DefaultPath, std::string(), true)
// clang-format on

// clang-format off
#define KORVANE_GAME_KEYS(B, I, R, F, G, S, L, A) \
    R(WriteBack, 0, 0, 1) \
    B(CloseOnPowerOff, false) \
    B(Database, true) \
    L(Recent, 15)
// clang-format on

// Password is handled apart (it lives outside the file).
// clang-format off
#define KORVANE_NETWORK_KEYS_A(B, I, R, F, G, S, L, A) \
    S(Address, std::string(), true) \
    S(HostAddress, std::string("127.0.0.1"), false) \
    R(Port, 28183, 1, 65535) \
    S(Name, std::string(), true)
// clang-format on
#define KORVANE_NETWORK_KEYS_B(B, I, R, F, G, S, L, A) R(Machines, 8, 2, 8) L(Recent, 10)

// clang-format off
#define KORVANE_FILE_DIALOG_KEYS(B, I, R, F, G, S, L, A) \
    S(ROM, std::string(), true) \
    S(States, std::string(), true) \
    S(Floppies, std::string(), true) \
    S(HardDisks, std::string(), true) \
    S(Screenshots, std::string(), true) \
    S(Recordings, std::string(), true) \
    S(Debug, std::string(), true)
// clang-format on

// Model, CPUSpeed, RAM and FPU come first and are encoded apart.
// clang-format off
#define KORVANE_MACHINE_KEYS(B, I, R, F, G, S, L, A) \
    R(FloppyTypeA, 0, 0, 5) \
    R(FloppyTypeB, 0, 0, 5) \
    R(SoundCard, 6, 0, 6) \
    R(SoundIRQ, 5, 5, 7) \
    R(SoundDMA, 1, 1, 3) \
    R(MPU401, 1, 0, 2) \
    B(GUS, false) \
    B(Voodoo, false) \
    B(VoodooThread, true) \
    R(Video, -1, -1, 5) \
    R(Mouse, 1, 0, 2) \
    R(CDROMDrive, 3, 0, 4) \
    B(Turbo, true) \
    R(CDROMSpeed, 2, 0, 3) \
    R(NetworkCard, 0, 0, 1) \
    R(NetworkPort, 768, 768, 864) \
    R(NetworkIRQ, 10, 3, 15) \
    R(COM1Link, 0, 0, 2) \
    R(COM2Link, 0, 0, 2) \
    R(DriveTiming, -1, -1, 1)
// clang-format on

// ShaderPresetFile is written as its file name only and is handled apart.
// clang-format off
#define KORVANE_VIDEO_KEYS_A(B, I, R, F, G, S, L, A) \
    I(Scale, 0) \
    R(ScaleManual, 1, 1, 20) \
    R(AspectRatio, 1, 0, 3) \
    B(NativeResolution, true) \
    R(CGAOutput, 0, 0, 2) \
    B(FPS, false) \
    R(ShaderMode, 0, 0, 1)
// clang-format on
// clang-format off
#define KORVANE_VIDEO_KEYS_B(B, I, R, F, G, S, L, A) \
    R(MonitorBrightness, 0, -100, 100) \
    R(MonitorContrast, 100, 50, 200) \
    R(MonitorSaturation, 100, 0, 200) \
    R(MonitorHue, 0, -60, 60) \
    R(MonitorTemperature, 6500, 4000, 12000) \
    R(MonitorGamma, 100, 50, 200) \
    R(SyncMode, 1, 0, 2) \
    R(RecordingScale, 2, 1, 20) \
    R(RecordingAspectRatio, 0, 0, 4) \
    R(RecordingQuality, 2, 0, 4) \
    F(BackgroundColorR, 0.1f) \
    F(BackgroundColorG, 0.1f) \
    F(BackgroundColorB, 0.1f) \
    F(BackgroundColorDebuggerR, 0.2f) \
    F(BackgroundColorDebuggerG, 0.2f) \
    F(BackgroundColorDebuggerB, 0.2f) \
    F(BackgroundColorLightR, 128.0f / 255.0f) \
    F(BackgroundColorLightG, 128.0f / 255.0f) \
    F(BackgroundColorLightB, 128.0f / 255.0f) \
    F(BackgroundColorDebuggerLightR, 233.0f / 255.0f) \
    F(BackgroundColorDebuggerLightG, 232.0f / 255.0f) \
    F(BackgroundColorDebuggerLightB, 230.0f / 255.0f)
// clang-format on

// clang-format off
#define KORVANE_AUDIO_KEYS(B, I, R, F, G, S, L, A) \
    B(Enable, true) \
    B(Sync, true) \
    G(MasterVolume, 1.0f, 0.0f, 2.0f) \
    G(FMVolume, 1.0f, 0.0f, 2.0f) \
    G(PCMVolume, 1.0f, 0.0f, 2.0f) \
    G(CDDAVolume, 1.0f, 0.0f, 2.0f) \
    G(BuzzerVolume, 1.0f, 0.0f, 2.0f) \
    G(GUSVolume, 1.0f, 0.0f, 2.0f) \
    G(MT32Volume, 1.0f, 0.0f, 2.0f) \
    G(GMVolume, 1.0f, 0.0f, 2.0f) \
    B(FMMute, false) \
    B(PCMMute, false) \
    B(CDDAMute, false) \
    B(BuzzerMute, false) \
    B(GUSMute, false) \
    B(MT32Mute, false) \
    B(GMMute, false) \
    I(BufferCount, 3) \
    R(MIDIGMOut, 0, 0, 2) \
    S(MIDIGMPort, std::string(), true) \
    R(MIDIMT32Out, 0, 0, 2) \
    S(MIDIMT32Port, std::string(), true) \
    R(MIDIDefault, 0, 0, 2) \
    R(MT32ROMDirOption, 0, 0, 1) \
    S(MT32ROMPath, std::string(), true) \
    R(MT32Model, 0, 0, 3) \
    R(SoundFontOption, 0, 0, 1) \
    S(SoundFont, std::string(), true)
// clang-format on

// clang-format off
#define KORVANE_REWIND_KEYS(B, I, R, F, G, S, L, A) \
    B(Enabled, false) \
    R(FramesPerSnapshot, 4, 1, 60) \
    R(Memory, 256, 128, 2048) \
    G(Speed, 2.0f, 1.0f, 8.0f)
// clang-format on

// clang-format off
#define KORVANE_INPUT_KEYS(B, I, R, F, G, S, L, A) \
    R(Joystick, 2, 0, 3) \
    R(MouseSensitivity, 7, 1, 15) \
    S(KeyboardLayout, std::string("us"), true)
// clang-format on

// clang-format off
#define KORVANE_GAMEPAD_KEYS(B, I, R, F, G, S, L, A) \
    B(GamepadInvertX, false) \
    B(GamepadInvertY, false) \
    R(GamepadDeadZone, 10, 0, 50) \
    I(GamepadXAxis, 0) \
    I(GamepadYAxis, 1) \
    I(GamepadThrottleAxis, 3) \
    I(GamepadButton1, 0) \
    I(GamepadButton2, 1) \
    I(GamepadButton3, 2) \
    I(GamepadButton4, 3)
// clang-format on

// Field declarations.
#define KORVANE_FIELD_B(k, d) bool k = d;
#define KORVANE_FIELD_I(k, d) int32_t k = d;
// The bounds are accepted only because each R entry has four arguments, and they leave no trace in
// the member: R(GDBPort, 1234, 1, 65535) gives "int32_t GDBPort = 1234;". Code that assigns to the
// field directly is therefore not held to the range and has to keep to it on its own. The default
// isn't compared with the bounds here either, so a new entry must pick one inside them, as Video
// does with -1 in the range -1 to 5.
#define KORVANE_FIELD_R(k, d, lo, hi) int32_t k = d;
// The default is pasted as written after the equals sign, so an expression works as well as a
// literal: 128.0f / 255.0f starts BackgroundColorLightR at about 0.502. F takes the same two
// arguments as B and I, so if these macros changed places in KORVANE_FIELDS the code could still
// compile, and the members would silently get the wrong type. A float declared as int32_t would
// turn 0.1f into 0. Keep the order of the list parameters and of KORVANE_FIELDS the same.
#define KORVANE_FIELD_F(k, d) float k = d;
// Works like the R form but for floats, with the bounds dropped in the same way: G(Speed, 2.0f,
// 1.0f, 8.0f) becomes "float Speed = 2.0f;". The range exists only for expansions that make use of
// lo and hi, so a direct write of 9.0f to the member would stay 9.0f. R and G both take four
// arguments, which means a key listed under the wrong one still compiles and merely changes its
// type.
#define KORVANE_FIELD_G(k, d, lo, hi) float k = d;
// Unlike the numeric forms, this one drops the default, so the string starts out empty even where
// the list says that empty text isn't allowed: KeyboardLayout is "" in a new record, not "us". The
// list's default takes effect only through an expansion that uses d. Several defaults copy a path
// buffer such as config_default_save_files_path, and an initializer here would capture whatever
// that buffer held when the record was constructed.
#define KORVANE_FIELD_S(k, d, e) std::string k;
// One entry makes one array, so L(RecentROM, 10) declares a single member with indexes 0 to 9,
// each an empty string at first. The length is part of the list and differs by section: the game
// list has 15 entries and the others 10, so a loop should take its bound from the array it walks.
// Several sections use the name Recent without a clash because each expands into its own struct,
// but two lists expanded into the same struct must not share a key.
#define KORVANE_FIELD_L(k, n) std::string k[n];
// The elements start at zero whatever d says, because an array can't be initialized from a single
// plain value, and putting d in the braces would set only the first element. A(WriteProtected, 4,
// 0) gives four zeros, which agrees with its default of 0. An entry with a default of 1 would
// still read 0 in a new record until some other expansion applied the default. The elements are
// int32_t even when they are used as flags.
#define KORVANE_FIELD_A(k, n, d) int32_t k[n] = {};
// clang-format off
#define KORVANE_FIELDS(list) \
    list(KORVANE_FIELD_B, KORVANE_FIELD_I, KORVANE_FIELD_R, KORVANE_FIELD_F, KORVANE_FIELD_G, KORVANE_FIELD_S, KORVANE_FIELD_L, KORVANE_FIELD_A)
// clang-format on
