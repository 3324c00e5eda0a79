// CD-ROM TOC and CD-ROM Drive windows.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/cd_audio_player.h"
#include "bus/machine_scheduler.h"
#include "cdrom/cdrom_image.h"
#include "cdrom/cdrom_media.h"
#include "debug/debug_storage.h"
#include "devices/atapi_cdrom.h"
#include "devices/ide_controller.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_storage.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "trace/storage_names.h"

// Draws two debugger windows, one listing the tracks of the loaded disc and one showing the state
// of the CD-ROM drive. Both fetch the machine's state through emu_core on each draw and only read
// it. The drive window works out the drive, the disc image and readiness once, then hands them to
// one helper for each section, and those helpers draw into the window in call order. Sections
// stand side by side by saving and restoring the cursor, so their order matters. Column widths are
// counted in characters of the current font, so the debugger font has to be pushed before a table
// is set up.
float gui_debug_storage_chars(int count) { return std::ceil(ImGui::CalcTextSize("0").x) * float(count); }

// The width is fixed at count characters of the font in use at the call. Tables that draw no
// header row pass a null name.
void gui_debug_storage_column(const char* name, int count) {
    ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthFixed, gui_debug_storage_chars(count));
}

// Moves to the next cell itself, so a caller must not call TableNextColumn first or it would leave
// an empty cell.
void gui_debug_storage_dash_cell() {
    ImGui::TableNextColumn();
    gui_debug_text(kDebugGrey, "--");
}

namespace {

// An ATAPI drive the viewers may look at: the machine's, present or not; null
// without an IDE controller.
const AtapiCdRom* DriveOfMachine() {
    // The drive is a member of the controller, so the pointer is good only as long as the
    // controller is. The drive window therefore asks for it again on each draw instead of keeping
    // it.
    const IdeController* ide = emu_core ? emu_core->IdeView() : nullptr;
    return ide != nullptr ? &ide->cdrom : nullptr;
}

// Takes an absolute frame number, not an LBA: the caller adds the 150 frames (two seconds at 75
// frames a second) that lie before LBA 0.
void Msf(int color, uint32_t x) {
    char text[16];
    debug_cdrom_msf_text(x, text);
    gui_debug_text(color, "%s", text);
}

}  // namespace

void gui_debug_window_cdrom_toc() {
    gui_debug_push_font(gui_module().debugger_font);
    const CdRomImage* image = debug_cdrom_ready_image(emu_core ? emu_core->CdRomMediaView() : nullptr);
    // With no ready image the window keeps its layout, greyed out, with zero counts and an empty
    // table. The matching EndDisabled comes after the table.
    ImGui::BeginDisabled(image == nullptr);
    gui_debug_text(kDebugViolet, "MEDIA   ");
    ImGui::SameLine(0, 0);
    if (image != nullptr)
        gui_debug_text(kDebugWhite, "%s", image->file_name);
    else
        gui_debug_text(kDebugGrey, "NO DISC");

    int audio = 0;
    const int tracks = image != nullptr ? int(image->tracks.size()) : 0;
    for (int i = 0; i < tracks; ++i) audio += image->tracks[size_t(i)].type == CD_TRACK_AUDIO ? 1 : 0;
    gui_debug_text(kDebugViolet, "TRACKS  ");
    ImGui::SameLine(0, 0);
    gui_debug_text(kDebugWhite, "%d", tracks);
    ImGui::SameLine(0, 0);
    gui_debug_text(kDebugGreen, " (AUDIO %d)", audio);
    ImGui::SameLine(0, 0);
    // Data is what remains after the audio count, so each type other than CD_TRACK_AUDIO counts as
    // data. Three tracks with two of audio give AUDIO 2 and DATA 1.
    gui_debug_text(kDebugYellow, " (DATA %d)", tracks - audio);

    gui_debug_text(kDebugViolet, "LENGTH  ");
    ImGui::SameLine(0, 0);
    // Minute, second and frame of the lead-out, which is also the length shown. A null pointer
    // here makes all three print as 00.
    const uint8_t* lead_out = image != nullptr ? image->lead_out_msf : nullptr;
    gui_debug_text(kDebugWhite, "%02u:%02u:%02u", lead_out ? lead_out[0] : 0u, lead_out ? lead_out[1] : 0u,
                   lead_out ? lead_out[2] : 0u);
    ImGui::SameLine(0, 0);
    gui_debug_text(kDebugViolet, "  SECTORS");
    ImGui::SameLine();
    gui_debug_text(kDebugWhite, "%u", image != nullptr ? image->sector_count : 0u);
    ImGui::Separator();

    // Stays -1 without an image, which matches no row. In that case tracks is 0 as well, so the
    // row loop never touches the null image.
    const int current = image != nullptr ? image->FindTrackIndex(debug_cdrom_position(), true) : -1;
    constexpr int kFlags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY;
    if (ImGui::BeginTable("##cdrom_toc", 9, kFlags)) {
        // Keeps the one header row in sight while the tracks scroll beneath it.
        ImGui::TableSetupScrollFreeze(0, 1);
        static const char* const kNames[9] = {"#",         "TYPE",    "START MSF", "END MSF", "LENGTH",
                                              "START LBA", "END LBA", "SECTORS",   "PREGAP"};
        static const int kWidths[9] = {2, 10, 9, 8, 8, 9, 7, 7, 6};
        // Both arrays, this loop and the BeginTable call share the count 9. A new column needs all
        // of them changed, and a cell at the same place in the row loop.
        for (int c = 0; c < 9; ++c) gui_debug_storage_column(kNames[c], kWidths[c]);
        ImGui::TableHeadersRow();
        const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
        for (int i = 0; i < tracks; ++i) {
            const CdRomTrack& t = image->tracks[size_t(i)];
            ImGui::TableNextRow();
            // RowBg1 is painted over the alternating stripes that the RowBg flag puts in RowBg0,
            // so the current track stands out on odd and even rows alike.
            if (i == current) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, gui_debug_color(kDebugRowHighlight));
            ImGui::TableNextColumn();
            // Track numbers are the index plus one, so index 0 is shown as 01.
            gui_debug_text(i == current ? kDebugOrange : kDebugWhite, "%02d", i + 1);
            ImGui::TableNextColumn();
            gui_debug_text(t.type == CD_TRACK_AUDIO ? kDebugGreen : kDebugYellow, "%s", CdTrackTypeName(t.type));
            char msf[16];
            // The first two are positions and take the 150-frame offset, while the third is a
            // length and must not. A track at LBA 0 with 4500 sectors starts at 00:02:00 and has
            // the length 01:00:00.
            const uint32_t cells[3] = {t.start_lba + 150, t.end_lba + 150, t.sector_count};
            for (uint32_t x : cells) {
                ImGui::TableNextColumn();
                debug_cdrom_msf_text(x, msf);
                ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(text), "%s", msf);
            }
            ImGui::TableNextColumn();
            ImGui::Text("%u", t.start_lba);
            ImGui::TableNextColumn();
            ImGui::Text("%u", t.end_lba);
            ImGui::TableNextColumn();
            ImGui::Text("%u", t.sector_count);
            ImGui::TableNextColumn();
            // The pregap is shown as a length in sectors: a start of 10000 with a pregap start of
            // 9850 gives 150. The flag is tested first because pregap_start_lba is only used for
            // tracks that have one.
            if (t.has_pregap)
                ImGui::Text("%u", t.start_lba - t.pregap_start_lba);
            else
                gui_debug_text(kDebugGrey, "--");
        }
        ImGui::EndTable();
    }
    ImGui::EndDisabled();
    ImGui::PopFont();
}

namespace {

// Fills two cells, label and value, so three calls fill one row of the six-column drive table. The
// format must take exactly one string.
void Pair(const char* label, int color, const char* format, const char* value) {
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", label);
    ImGui::TableNextColumn();
    gui_debug_text(color, format, value);
}

void DriveState(const AtapiCdRom& d, bool shown, bool ready) {
    gui_debug_text(kDebugCyan, "%s", d.present ? "DRIVE" : "NO CD-ROM DRIVE");
    ImGui::Separator();
    if (!ImGui::BeginTable("##cdrom_drive", 6, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) return;
    static const int kWidths[6] = {9, 16, 5, 6, 7, 11};
    for (int c = 0; c < 6; ++c) gui_debug_storage_column(nullptr, kWidths[c]);
    const IdeController* ide = emu_core ? emu_core->IdeView() : nullptr;
    // A position of -1 stands for no controller or no drive, and the name lookup is called with it
    // all the same.
    const int position = ide != nullptr && d.present ? int(ide->cdrom_position) : -1;
    char speed[16], attention[24];
    std::snprintf(speed, sizeof speed, "%dx", int(d.speed));
    // Built on every draw but shown only when unit_attention is not zero. The byte goes in the
    // middle, between sense key 06 and a fixed 00, so $28 reads PENDING 06/28/00.
    std::snprintf(attention, sizeof attention, "PENDING 06/%02X/00", d.unit_attention);

    ImGui::TableNextRow();
    Pair("POSITION", kDebugOrange, "%s", debug_cdrom_position_name(position));
    Pair("SPEED", kDebugWhite, "%s", speed);
    // An open tray or a missing disc is tested first. What is left when ready is false can then
    // only be a disc whose ready time has not come, hence SPINNING UP.
    if (d.tray_open || !shown)
        Pair("STATE", kDebugGrey, "%s", "NOT READY");
    else
        Pair("STATE", ready ? kDebugGreen : kDebugYellow, "%s", ready ? "READY" : "SPINNING UP");
    ImGui::TableNextRow();
    Pair("ATTENTION", d.unit_attention ? kDebugYellow : kDebugGrey, "%s", d.unit_attention ? attention : "NONE");
    Pair("TRAY", d.tray_open ? kDebugOrange : kDebugGrey, "%s", d.tray_open ? "OPEN" : "CLOSED");
    Pair("DISC", shown ? kDebugGreen : kDebugGrey, "%s", shown ? "PRESENT" : "NONE");
    ImGui::TableNextRow();
    // State 0 means idle, so the phase name is looked up only for other values.
    Pair("BUSY", d.state ? kDebugBlue : kDebugGrey, "%s", d.state ? debug_atapi_phase_name(d.state) : "IDLE");
    Pair("MOTOR", d.motor_on ? kDebugGreen : kDebugGrey, "%s", d.motor_on ? "ON" : "OFF");
    Pair("PREVENT", d.prevent_removal ? kDebugOrange : kDebugGrey, "%s", d.prevent_removal ? "LOCKED" : "ALLOWED");
    ImGui::EndTable();
}

// The column is measured from the window's left edge. It has to be the same value the drive window
// later gives to SetCursorPos, or the right heading would not stand above its block.
void Headings(const char* left, const char* right, float column) {
    ImGui::NewLine();
    gui_debug_text(kDebugCyan, "%s", left);
    ImGui::SameLine(column);
    gui_debug_text(kDebugCyan, "%s", right);
    ImGui::Separator();
}

void Head(const AtapiCdRom& d, const CdRomImage* image) {
    const bool shown = image != nullptr;
    if (!ImGui::BeginTable("##cdrom_head", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) return;
    gui_debug_storage_column("", 10);
    gui_debug_storage_column("LBA", 8);
    gui_debug_storage_column("MSF", 8);
    ImGui::TableHeadersRow();
    // The read-ahead range runs from stream_lba up to readahead_end and is empty once the two
    // meet. With an end of 1016, a stream at 1000 makes both AHEAD rows valid and a stream at 1016
    // makes neither valid.
    const bool ahead = shown && d.stream_lba < d.readahead_end;
    const struct {
        const char* label;
        uint32_t lba;
        bool valid;
    } rows[3] = {
        {"HEAD", d.head_lba, shown}, {"AHEAD FROM", d.stream_lba, ahead}, {"AHEAD TO", d.readahead_end, ahead}};
    for (const auto& row : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "%s", row.label);
        // Here the raw LBA and the 150 offset go in separately, because the same number feeds the
        // LBA column and the MSF column.
        gui_debug_msf_cells(row.lba, 150, row.valid);
    }
    gui_debug_label_row("TRACK");
    // A negative index, from having no disc or no matching track, is shown as dashes.
    const int track = shown ? image->FindTrackIndex(d.head_lba, true) : -1;
    if (track >= 0)
        gui_debug_text(kDebugOrange, "%02d", track + 1);
    else
        gui_debug_text(kDebugGrey, "--");
    ImGui::EndTable();
}

void AudioPage(const AtapiCdRom& d) {
    if (!ImGui::BeginTable("##cdrom_page", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) return;
    gui_debug_storage_column("", 7);
    gui_debug_storage_column("CHANNEL", 7);
    gui_debug_storage_column("VOLUME", 7);
    ImGui::TableHeadersRow();
    // The label helper leaves the cursor in the second cell, so the value follows without
    // TableNextColumn. Only the third cell of the port rows needs that call.
    gui_debug_label_row("SOTC");
    gui_debug_text(d.sotc ? kDebugOrange : kDebugGrey, "%s", d.sotc ? "ON" : "OFF");
    const uint8_t select[2] = {d.port0_select, d.port1_select};
    const uint8_t volume[2] = {d.port0_volume, d.port1_volume};
    for (int p = 0; p < 2; ++p) {
        char label[8];
        std::snprintf(label, sizeof label, "PORT %d", p);
        gui_debug_label_row(label);
        gui_debug_text(kDebugWhite, "$%02X", select[p]);
        ImGui::TableNextColumn();
        gui_debug_text(kDebugWhite, "$%02X", volume[p]);
    }
    ImGui::EndTable();
}

void LastPacket(const AtapiCdRom& d) {
    ImGui::BeginGroup();
    gui_debug_text(kDebugWhite, "$%02X %s", d.packet[0], debug_atapi_command_name(d.packet[0]));
    char bytes[40];
    int n = 0;
    // Each pass appends at bytes + n. The first byte takes two characters and the other eleven
    // take three, 35 in all, so with the terminator the text fits the 40-byte buffer.
    for (int i = 0; i < 12; ++i)
        n += std::snprintf(bytes + n, sizeof bytes - size_t(n), i ? " %02X" : "%02X", d.packet[i]);
    gui_debug_text(kDebugGrey, "%s", bytes);
    ImGui::EndGroup();
}

void Sense(const AtapiCdRom& d) {
    if (!ImGui::BeginTable("##cdrom_sense", 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) return;
    gui_debug_storage_column(nullptr, 8);
    gui_debug_storage_column(nullptr, 18);
    gui_debug_label_row("KEY");
    gui_debug_text(d.sense_key ? kDebugOrange : kDebugGrey, "$%X %s", d.sense_key, debug_sense_key_name(d.sense_key));
    gui_debug_label_row("ASC/ASCQ");
    // The colour follows asc alone, so a zero asc is grey whatever ascq holds.
    gui_debug_text(d.asc ? kDebugWhite : kDebugGrey, "$%02X/$%02X", d.asc, d.ascq);
    ImGui::EndTable();
}

void Audio(const AtapiCdRom& d) {
    gui_debug_section_header("AUDIO");
    if (!ImGui::BeginTable("##cdrom_audio", 4, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX)) return;
    static const int kWidths[4] = {8, 16, 8, 16};
    for (int c = 0; c < 4; ++c) gui_debug_storage_column(nullptr, kWidths[c]);
    const CdAudioPlayer* player = emu_core ? emu_core->CdAudioView() : nullptr;
    // A missing player counts as state 0. That makes playing imply a non-null player, which the
    // RANGE and POSITION cells rely on when they read it.
    const int state = player != nullptr ? int(player->state) : 0;
    const bool playing = state != 0;
    // The status code comes from the drive, while PLAY, RANGE and POSITION come from the player,
    // so the row shows both sides.
    const uint8_t status = d.GetAudioStatus();
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "STATUS");
    ImGui::TableNextColumn();
    gui_debug_text(kDebugWhite, "$%02X %s", status, debug_cdrom_audio_status_name(status));
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "PLAY");
    ImGui::TableNextColumn();
    gui_debug_text(playing ? kDebugBlue : kDebugGrey, "%s", debug_cdrom_player_state_name(state));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "RANGE");
    ImGui::TableNextColumn();
    if (playing)
        gui_debug_text(kDebugWhite, "%u - %u", player->start_lba, player->end_lba);
    else
        gui_debug_text(kDebugGrey, "--");
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "POSITION");
    ImGui::TableNextColumn();
    if (playing) {
        gui_debug_text(kDebugWhite, "%u ", player->current_lba);
        ImGui::SameLine(0, 0);
        Msf(kDebugOrange, player->current_lba + 150);
    } else {
        gui_debug_text(kDebugGrey, "--");
    }
    ImGui::EndTable();
}

}  // namespace

void gui_debug_window_cdrom_drive() {
    const AtapiCdRom* drive = DriveOfMachine();
    // Leaves before the font and the disabled state are pushed, so there is nothing to pop on this
    // path. Past this point emu_core is not null, since the drive was reached through it.
    if (drive == nullptr) return;
    const AtapiCdRom& d = *drive;
    gui_debug_push_font(gui_module().debugger_font);
    ImGui::BeginDisabled(!d.present);
    const CdRomImage* image = d.present ? debug_cdrom_ready_image(d.media) : nullptr;
    // Without a scheduler the time counts as 0, so a drive that is becoming ready at a later time
    // stays not ready.
    const uint64_t now = emu_core->SchedulerView() != nullptr ? emu_core->SchedulerView()->now : 0;
    const bool shown = image != nullptr;
    // A disc that is becoming ready counts as ready from ready_time on: with 5000, a time of 4999
    // is too early and 5000 is ready.
    const bool ready = shown && !d.tray_open && !(d.becoming_ready && now < d.ready_time);
    // The longest left-hand line is the packet's twelve hex bytes, 12 * 2 digits and 11 spaces,
    // which makes 35 characters. The 24 pixels are the gap to the right-hand block.
    const float column = gui_debug_storage_chars(35) + 24.0f;

    DriveState(d, shown, ready);
    Headings("HEAD", "AUDIO PAGE 0Eh", column);
    // The left block is drawn from here and its bottom noted. The cursor then jumps back up to
    // this height for the right block.
    const float top = ImGui::GetCursorPosY();
    Head(d, image);
    const float below_head = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(column, top));
    AudioPage(d);
    // Continues below the taller of the two blocks. Without this the next heading could be drawn
    // over the left one.
    ImGui::SetCursorPosY(std::max(below_head, ImGui::GetCursorPosY()));

    Headings("LAST PACKET", "SENSE", column);
    const float packet_top = ImGui::GetCursorPosY();
    LastPacket(d);
    const float below_packet = ImGui::GetCursorPosY();
    ImGui::SetCursorPos(ImVec2(column, packet_top));
    Sense(d);
    ImGui::SetCursorPosY(std::max(below_packet, ImGui::GetCursorPosY()));

    Audio(d);
    ImGui::EndDisabled();
    ImGui::PopFont();
}
