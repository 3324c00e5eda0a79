// Floppy Drives and Disk Viewer windows.
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "debug/debug_floppy.h"
#include "debug/debug_storage.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_storage.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "trace/storage_names.h"

namespace {

// Columns fit their contents and the table takes no more width than they need, instead of filling
// the window.
constexpr int kFixedTable = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;

// Null while no machine exists, so the result has to be tested before use.
const FloppyController* Controller() { return emu_core ? emu_core->FloppyView() : nullptr; }

bool DrivePresent(int drive) {
    // The order of the tests matters, as the configuration is read through emu_core. With one
    // drive configured, drive 0 is present and drive 1 is not.
    return emu_core != nullptr && Controller() != nullptr && drive < int(emu_core->running_config.floppy_drives);
}

// Draws one cell of the drives table. `row` follows the order of kRows in
// gui_debug_window_floppy_drives, so a row added or moved there needs the same change here. A case
// that has something to show draws it and returns; one that breaks out ends at the shared "--".
void DriveCell(int drive, int row) {
    ImGui::TableNextColumn();
    if (!DrivePresent(drive)) {
        if (row == 0)
            gui_debug_text(kDebugGrey, "NOT PRESENT");
        else
            gui_debug_text(kDebugGrey, "--");
        return;
    }
    // DrivePresent has already ruled out a null controller.
    const FloppyController& fdc = *Controller();
    const FloppyDisk& disk = fdc.disks[drive];
    const bool inserted = disk.present != 0;
    switch (row) {
        case 0: {
            FloppyDriveInfo info;
            // `info` is read only after the call has succeeded, and an empty path counts as no
            // image.
            if (inserted && emu_floppy_get_drive_info(drive, info) && info.image_path[0] != '\0') {
                // The name is cut to 20 characters to keep the column narrow; the tooltip gives
                // the full path.
                gui_debug_text(kDebugWhite, "%.20s", debug_file_name_of_path(info.image_path));
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", info.image_path);
                return;
            }
            break;
        }
        case 1: {
            char name[18];
            debug_floppy_disk_name(disk, name);
            if (name[0] != '\0') {
                gui_debug_text(kDebugWhite, "%s", name);
                return;
            }
            break;
        }
        case 2:
            if (inserted) {
                gui_debug_text(kDebugBlue, "%s", debug_floppy_media_name(disk.density));
                return;
            }
            break;
        case 3: {
            DebugFloppyGeometry g;
            // The geometry is filled in only on success. A disk of 80 cylinders, 2 heads and 18
            // sectors of 512 bytes has 1474560 bytes and reads "80x2x18 1440K".
            if (inserted && debug_floppy_geometry(disk, &g)) {
                gui_debug_text(g.mixed ? kDebugYellow : kDebugWhite, "%dx%dx%d %uK", g.cylinders, g.heads, g.sectors,
                               g.total_bytes / 1024);
                if (g.mixed && ImGui::IsItemHovered())
                    ImGui::SetTooltip(
                        "Tracks use different layouts\nSectors per track are track 0's, the size counts every track");
                return;
            }
            break;
        }
        case 4:
            if (inserted) {
                gui_debug_text(kDebugWhite, "%u", unsigned(disk.rpm));
                return;
            }
            break;
        // Both rows are a yes or no about the inserted disk and share their drawing; `row` picks
        // the flag.
        case 5:
        case 6:
            if (inserted) {
                const bool yes = row == 5 ? disk.write_protected != 0 : disk.dirty != 0;
                gui_debug_text(yes ? kDebugYellow : kDebugGrey, "%s", yes ? "YES" : "NO");
                return;
            }
            break;
        // The head position and the drive type belong to the drive, so these two rows are shown
        // without a disk as well.
        case 7: gui_debug_text(kDebugWhite, "CYLINDER %d", int(fdc.head_cylinder[drive])); return;
        case 8: gui_debug_text(kDebugBrown, "%s", debug_floppy_drive_type_name(fdc.drive_type[drive])); return;
        // Row 9, the change line. It does not ask for an inserted disk, so the flag also shows on
        // an empty drive.
        default:
            if (fdc.disk_changed[drive]) {
                gui_debug_text(kDebugYellow, "CHANGED");
                return;
            }
            break;
    }
    gui_debug_text(kDebugGrey, "--");
}

// Fills a label column and moves on to the value column, where the caller draws. Two pairs make up
// one row of the four-column table, so TableNextRow is due after every second call.
void ControllerPair(const char* label) {
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", label);
    ImGui::TableNextColumn();
}

void ControllerSection(const FloppyController& fdc) {
    const FloppyControllerCore& c = fdc.core;
    gui_debug_section_header("82077 (03F0-03F7)");
    // EndTable may only be called when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("##fdc_controller", 4, kFixedTable)) return;
    static const int kWidths[4] = {11, 20, 9, 10};
    for (int i = 0; i < 4; ++i) gui_debug_storage_column(nullptr, kWidths[i]);
    // Rounded up to a whole pixel, so that texts joined by this gap start on the pixel grid.
    const float space = std::ceil(ImGui::CalcTextSize(" ").x);
    ImGui::TableNextRow();
    ControllerPair("COMMAND");
    gui_debug_text(kDebugWhite, "%s", debug_fdc_command_name(c.command));
    ControllerPair("PHASE");
    gui_debug_text(kDebugWhite, "%s", debug_fdc_phase_name(c.phase));
    ImGui::TableNextRow();
    ControllerPair("DOR");
    gui_debug_text(kDebugWhite, "$%02X", c.dor);
    ControllerPair("MSR");
    // The main status is computed by the controller on request, unlike the neighbouring values,
    // which are read straight from its core state.
    gui_debug_text(kDebugWhite, "$%02X", fdc.MainStatus());
    ImGui::TableNextRow();
    ControllerPair("RATE");
    gui_debug_text(kDebugWhite, "%s", debug_fdc_rate_name(c.rate));
    ControllerPair("MODE");
    gui_debug_text(c.non_dma ? kDebugYellow : kDebugGrey, "%s", c.non_dma ? "NON-DMA" : "DMA");
    ImGui::TableNextRow();
    ControllerPair("SRT/HUT/HLT");
    gui_debug_text(kDebugWhite, "$%X $%X $%02X", c.srt, c.hut, c.hlt);
    ControllerPair("SENSE");
    gui_debug_text(kDebugWhite, "%d", int(c.sense_count));
    ImGui::TableNextRow();
    ControllerPair("FIFO");
    gui_debug_text(kDebugWhite, "%d", int(c.fifo_count));
    ImGui::SameLine(0, space);
    gui_debug_text(c.fifo_disabled ? kDebugGrey : kDebugGreen, "%s", c.fifo_disabled ? "OFF" : "ON");
    ControllerPair("THRESHOLD");
    // The low four bits hold the threshold less one, so 0 reads as 1 and 15 as 16.
    gui_debug_text(kDebugWhite, "%d", (c.fifo_threshold & 0x0F) + 1);
    ImGui::TableNextRow();
    ControllerPair("ST0/ST1/ST2");
    gui_debug_text(kDebugWhite, "$%02X $%02X $%02X", c.st0, c.st1, c.st2);
    ControllerPair("LINES");
    // Both line names stay on screen, and only their colour tells whether the line is raised.
    gui_debug_text(debug_fdc_interrupt_line(c) ? kDebugYellow : kDebugGrey, "INT");
    ImGui::SameLine(0, space);
    gui_debug_text(debug_fdc_dma_line(c) ? kDebugYellow : kDebugGrey, "DRQ");
    ImGui::TableNextRow();
    ControllerPair("PCN");
    gui_debug_text(kDebugWhite, "%d %d %d %d", c.pcn[0], c.pcn[1], c.pcn[2], c.pcn[3]);
    ImGui::EndTable();
}

}  // namespace

void gui_debug_window_floppy_drives() {
    // Stays in force for the table and the controller section and is undone by the PopFont at the
    // end, so no return may be added in between.
    gui_debug_push_font(gui_module().debugger_font);
    if (ImGui::BeginTable("##floppy_drives", 3, kFixedTable | ImGuiTableFlags_BordersInnerV)) {
        gui_debug_storage_column("", 11);
        gui_debug_storage_column("DRIVE 0", 20);
        gui_debug_storage_column("DRIVE 1", 20);
        ImGui::TableHeadersRow();
        static const char* const kRows[10] = {"IMAGE",   "DISK NAME", "MEDIA", "GEOMETRY", "RPM",
                                              "PROTECT", "MODIFIED",  "HEAD",  "DRIVE",    "CHANGE LINE"};
        for (int row = 0; row < 10; ++row) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(kDebugViolet, "%s", kRows[row]);
            // Both drives get a cell in each row even if they are not present; DriveCell draws the
            // placeholder.
            for (int drive = 0; drive < 2; ++drive) DriveCell(drive, row);
        }
        ImGui::EndTable();
    }
    // Without a machine only the table is drawn, with both drives as not present.
    if (const FloppyController* fdc = Controller()) ControllerSection(*fdc);
    ImGui::PopFont();
}

// ---- Disk Viewer -----------------------------------------------------------

int& gui_debug_disk_viewer_selected() {
    // Index into the sector list of the track on view, or -1 for none. It means nothing on another
    // track, so whatever changes the drive, cylinder or head sets it back to -1.
    static int selected = -1;
    return selected;
}

namespace {

// TrackMap's legend repeats these pairs of state and colour, so the two have to change together.
int TrackColor(DebugTrackState state) {
    switch (state) {
        case kDebugTrackErrors: return kDebugRed;
        case kDebugTrackDeleted: return kDebugYellow;
        case kDebugTrackNormal: return kDebugGreen;
        default: return kDebugGrey;
    }
}

// Changes the three values through the pointers; the caller keeps them in the configuration.
void ControlRow(int* drive, int* cylinder, int* head) {
    int& selected = gui_debug_disk_viewer_selected();
    static const char* const kDigits[2] = {"0", "1"};
    const float digit = ImGui::CalcTextSize("0").x;
    const float arrow = ImGui::GetFrameHeight();
    const float pad = ImGui::GetStyle().FramePadding.x * 2;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Drive");
    ImGui::SameLine();
    // Room for one digit, the padding on both sides and the arrow button, so the width follows the
    // font size.
    ImGui::SetNextItemWidth(digit + pad + arrow);
    if (ImGui::Combo("##disk_drive", drive, kDigits, 2)) selected = -1;
    ImGui::SameLine(0, 16);
    ImGui::TextUnformatted("Cylinder");
    ImGui::SameLine();
    // Two digits plus the step buttons, each as wide as a frame is high and set off by the inner
    // spacing.
    ImGui::SetNextItemWidth(digit * 2 + pad + 2 * (arrow + ImGui::GetStyle().ItemInnerSpacing.x));
    if (ImGui::InputInt("##disk_cylinder", cylinder, 1, 10)) selected = -1;
    ImGui::SameLine(0, 16);
    ImGui::TextUnformatted("Head");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(digit + pad + arrow);
    if (ImGui::Combo("##disk_head", head, kDigits, 2)) selected = -1;
    // The cylinder can be typed freely, and the stored values come in unchecked. The clamp runs on
    // every frame, before the three are used to look up a disk, a track or a head position.
    debug_disk_viewer_clamp(drive, cylinder, head);
}

// Draws one small box per track, cylinders across and heads down. A click on a box selects its
// track through the pointers.
void TrackMap(const FloppyDisk* disk, int drive, int* cylinder, int* head) {
    gui_debug_section_header("TRACK MAP");
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Refilled for each track. Only the sector counts outlive the loop, for the tooltip.
    FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
    int counts[FLOPPY_TRACKS];
    for (int t = 0; t < FLOPPY_TRACKS; ++t) {
        const int n = disk != nullptr ? disk->GetTrackSectors(t, sectors) : 0;
        counts[t] = n;
        // Tracks are numbered cylinder * 2 + head, with 6 pixels per cylinder and 8 per head.
        // Track 37 is cylinder 18, head 1, and lands 108 pixels across and 8 down.
        const ImVec2 a(origin.x + 6.0f * float(t / 2), origin.y + 8.0f * float(t % 2));
        draw->AddRectFilled(a, ImVec2(a.x + 5, a.y + 6),
                            gui_debug_color(TrackColor(debug_disk_track_state(sectors, n))));
        if (t == *cylinder * 2 + *head)
            draw->AddRect(ImVec2(a.x - 1, a.y - 1), ImVec2(a.x + 6, a.y + 7), gui_debug_color(kDebugWhite));
    }
    const FloppyController* fdc = Controller();
    // Frames both heads of the cylinder where the drive's head stands now, which need not be the
    // selected one. It is drawn after the boxes so that they do not cover it.
    if (fdc != nullptr) {
        const float c = 6.0f * float(fdc->head_cylinder[drive]);
        draw->AddRect(ImVec2(origin.x + c - 1, origin.y - 3), ImVec2(origin.x + c + 6, origin.y + 16),
                      gui_debug_color(kDebugOrange));
    }
    // Draw list shapes take up no room and receive no mouse input. This button reserves the area
    // and catches the clicks: 82 cylinders of 6 pixels make 492, and a step of 8 plus a box of 6
    // make 14.
    ImGui::InvisibleButton("##track_map", ImVec2(492, 14));
    if (ImGui::IsItemHovered()) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // The inverse of the placement above, with the gaps counted to the box before them: 110
        // pixels across gives cylinder 18.
        int c = int((mouse.x - origin.x) / 6.0f);
        int h = int((mouse.y - origin.y) / 8.0f);
        // Held to 0-81, and the head to 0-1, before the two are combined into an index for
        // `counts`.
        c = c < 0 ? 0 : c > 81 ? 81 : c;
        h = h < 0 ? 0 : h > 1 ? 1 : h;
        ImGui::SetTooltip("CYLINDER %d HEAD %d\n%d SECTORS", c, h, counts[c * 2 + h]);
        // The white frame is already drawn for this frame and follows on the next one, while the
        // sector list below uses the new track at once.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            *cylinder = c;
            *head = h;
            gui_debug_disk_viewer_selected() = -1;
        }
    }
    const float s = std::ceil(ImGui::CalcTextSize(" ").x);
    static const struct {
        const char* text;
        int color;
    } kLegend[5] = {{"NORMAL", kDebugGreen},
                    {"DELETED", kDebugYellow},
                    {"ERRORS", kDebugRed},
                    {"UNFORMATTED", kDebugGrey},
                    {"HEAD", kDebugOrange}};
    for (int i = 0; i < 5; ++i) {
        if (i) ImGui::SameLine(0, 2 * s);
        gui_debug_text(kLegend[i].color, "%s", kLegend[i].text);
    }
}

void SectorTable(const FloppySectorEntry* sectors, int count) {
    int& selected = gui_debug_disk_viewer_selected();
    gui_debug_section_header("SECTORS");
    const ImGuiStyle& style = ImGui::GetStyle();
    // Room for about 17 lines of text. Longer lists scroll inside the table, so the sector data
    // below keeps its place.
    const float height = 17 * ImGui::GetFontSize() + 2 * style.CellPadding.y + 4;
    constexpr int kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("##disk_sectors", 10, kFlags, ImVec2(0, height))) return;
    // Keeps the header row in view while the sectors scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    static const char* const kNames[10] = {"#", "C", "H", "R", "N", "SIZE", "DENSITY", "DELETED", "STATUS", "OFFSET"};
    for (const char* name : kNames) ImGui::TableSetupColumn(name);
    ImGui::TableHeadersRow();
    for (int j = 0; j < count; ++j) {
        const FloppySectorEntry& e = sectors[j];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        char id[40];
        // The visible number starts at 1, and the part after "##" makes the id unique without
        // being shown: the first sector is "01##sector0".
        std::snprintf(id, sizeof id, "%02d##sector%d", j + 1, j);
        // Spanning all columns lets a click anywhere in the row select the sector. `selected` is a
        // reference to the shared index, so SectorData shows the choice within the same frame.
        if (ImGui::Selectable(id, j == selected, ImGuiSelectableFlags_SpanAllColumns)) selected = j;
        const uint8_t chrn[4] = {e.c, e.h, e.r, e.n};
        for (int k = 0; k < 4; ++k) {
            ImGui::TableNextColumn();
            gui_debug_text(k == 2 ? kDebugOrange : kDebugWhite, "%02X", chrn[k]);
        }
        ImGui::TableNextColumn();
        gui_debug_text(kDebugWhite, "%d", int(e.size));
        ImGui::TableNextColumn();
        gui_debug_text(kDebugBlue, "%s", e.fm ? "FM" : "MFM");
        ImGui::TableNextColumn();
        gui_debug_text(e.deleted ? kDebugYellow : kDebugGrey, "%s", e.deleted ? "YES" : "NO");
        ImGui::TableNextColumn();
        const char* status = debug_floppy_sector_status_name(e.status);
        // Only the first two letters are compared, so any name that begins with "OK" is green.
        gui_debug_text(status[0] == 'O' && status[1] == 'K' ? kDebugGreen : kDebugRed, "%s", status);
        ImGui::TableNextColumn();
        // The same sum that SectorData reads from and links to, so an entry offset of 0x200 shows
        // as $000210 in both places. Change them together.
        gui_debug_text(kDebugWhite, "$%06X", e.offset + 16);
    }
    ImGui::EndTable();
}

// `sector` is null when nothing is selected. The headings and the frame are still drawn, with
// dashes for the values and no data rows, so the layout stays put.
void SectorData(const FloppyDisk* disk, int drive, const FloppySectorEntry* sector) {
    gui_debug_section_header("SECTOR DATA");
    const float s = std::ceil(ImGui::CalcTextSize(" ").x);
    const uint8_t chrn[4] = {sector ? sector->c : uint8_t(0), sector ? sector->h : uint8_t(0),
                             sector ? sector->r : uint8_t(0), sector ? sector->n : uint8_t(0)};
    static const char* const kLabels[4] = {"C", "H", "R", "N"};
    for (int k = 0; k < 4; ++k) {
        if (k) ImGui::SameLine(0, 2 * s);
        gui_debug_text(kDebugViolet, "%s", kLabels[k]);
        ImGui::SameLine(0, s);
        if (sector != nullptr)
            gui_debug_text(k == 2 ? kDebugOrange : kDebugWhite, "%02X", chrn[k]);
        else
            gui_debug_text(kDebugGrey, "--");
    }
    ImGui::SameLine(0, 2 * s);
    gui_debug_text(kDebugViolet, "OFFSET");
    ImGui::SameLine(0, s);
    const uint32_t data = sector != nullptr ? sector->offset + 16 : 0;
    if (sector != nullptr) {
        char link[24];
        // Everything from "##" on is hidden by ImGui and serves only as part of the link's id.
        std::snprintf(link, sizeof link, "$%06X##sector_offset", data);
        if (gui_debug_link(kDebugCyan, link)) debug_disk_viewer_open_in_memory(drive, data);
        if (ImGui::IsItemHovered() && ImGui::BeginTooltip()) {
            // The tooltip would otherwise inherit the debugger font. The inner PopFont brings that
            // one back for the rest of the window.
            gui_debug_push_font(gui_module().ui_font);
            ImGui::TextUnformatted("Open in Memory Workspace");
            ImGui::PopFont();
            ImGui::EndTooltip();
        }
    } else {
        gui_debug_text(kDebugGrey, "--");
    }
    // Zero if the sector or the disk is missing. No row is drawn then, which is what keeps the
    // loop below from reading through a null disk.
    const uint32_t length = sector != nullptr && disk != nullptr ? debug_disk_sector_length(*disk, *sector) : 0;
    // A larger debugger font scrolls the rows sideways rather than cutting
    // off their characters.
    if (!ImGui::BeginChild("##sector_data", ImVec2(0, 0), ImGuiChildFlags_Borders,
                           ImGuiWindowFlags_HorizontalScrollbar)) {
        // BeginChild needs its EndChild even when it returns false, unlike BeginTable above.
        ImGui::EndChild();
        return;
    }
    // Only the rows scrolled into view are read and formatted, so the cost does not grow with the
    // sector's length.
    ImGuiListClipper clipper;
    // Rounded up so that a partial last row is included: 512 bytes give 32 rows, 520 give 33 and 0
    // gives none.
    clipper.Begin(int((length + 15) / 16));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const uint32_t base = uint32_t(row) * 16;
            // Counts from the start of the sector, while the OFFSET link above gives the place in
            // the disk's data.
            gui_debug_text(kDebugCyan, "%04X", base);
            char ascii[17];
            for (int i = 0; i < 16; ++i) {
                ImGui::SameLine(0, i == 0 ? 2 * s : s);
                // Past the end of a short last row, blanks as wide as a byte keep the text column
                // aligned.
                if (base + uint32_t(i) < length) {
                    const uint8_t b = disk->ReadByte(data + base + uint32_t(i));
                    gui_debug_text(b == 0 ? kDebugGrey : kDebugWhite, "%02X", b);
                    // Printable ASCII is shown as it is, all other bytes as a dot, so control
                    // codes cannot upset the line.
                    ascii[i] = b >= 0x20 && b <= 0x7E ? char(b) : '.';
                } else {
                    gui_debug_text(kDebugGrey, "  ");
                    ascii[i] = ' ';
                }
            }
            ascii[16] = '\0';
            ImGui::SameLine(0, 2 * s);
            gui_debug_text(kDebugGrey, "%s", ascii);
        }
    }
    ImGui::EndChild();
}

}  // namespace

void gui_debug_window_disk_viewer() {
    int drive = config_debug.DiskViewerDrive;
    int cylinder = config_debug.DiskViewerCylinder;
    int head = config_debug.DiskViewerHead;
    // Runs first because it clamps the values that the disk lookup and the track map rely on. It
    // is also drawn before the font changes, so the controls keep the surrounding font.
    ControlRow(&drive, &cylinder, &head);
    gui_debug_push_font(gui_module().debugger_font);
    const FloppyDisk* disk = emu_core ? emu_core->FloppyDiskView(drive) : nullptr;
    TrackMap(disk, drive, &cylinder, &head);
    // Stored only now, since both the controls and a click on the map may have changed the track.
    config_debug.DiskViewerDrive = drive;
    config_debug.DiskViewerCylinder = cylinder;
    config_debug.DiskViewerHead = head;

    FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
    // Read after the map, so a click there shows its sectors in the same frame. A missing disk
    // gives an empty list.
    const int count = disk != nullptr ? disk->GetTrackSectors(cylinder * 2 + head, sectors) : 0;
    int& selected = gui_debug_disk_viewer_selected();
    // The list can shrink without a click, for example when the disk is replaced, and a stale
    // index would then reach past its end.
    if (selected >= count) selected = -1;
    SectorTable(sectors, count);
    // `selected` is read again here, after SectorTable may have changed it. The pointer refers to
    // the local array and is valid only during this call.
    SectorData(disk, drive, selected >= 0 ? &sectors[selected] : nullptr);
    ImGui::PopFont();
}
