// The Network menu: hosting, joining and leaving the multiplayer session,
// its settings, the machines in it, this computer's own addresses and one
// coloured status line; and the "Network Card" dialog that offers the NE2000
// to a machine that could not take part in the session without one.
#include <ifaddrs.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/config.h"
#include "devices/ne2000.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/emu_network.h"
#include "gui/gui.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "net/net_menu.h"
#include "net/net_session.h"
#include "net/net_socket.h"

namespace {

// The field buffers: the truth for the fields once loaded; the settings
// follow them on every edit and at every start.
char join_address[256];
char host_address[64];
char machine_name[64];
char password[64];
// Set by the first load. From then on an unforced load returns at once, so what has been typed
// since is not overwritten with older settings.
bool buffers_loaded = false;
// The start that waits on the card dialog: 0 for none, 1 to host, 2 to join. It outlives the frame
// in which the menu item was clicked.
int pending_action = 0;
// A one-shot request from gui_network_start to gui_network_add_card_popup. Dear ImGui ties a popup
// to the ID stack where it is opened, so OpenPopup has to run beside BeginPopupModal and not
// inside the menu.
bool card_popup_requested = false;

// Cuts text that does not fit and still ends it with a zero byte: a 70-character name leaves its
// first 63 characters in a 64-byte buffer.
void Fill(char* buffer, size_t size, const std::string& text) { std::snprintf(buffer, size, "%s", text.c_str()); }

// Copies the four text buffers back, including any cut made by Fill. The port and the machine
// limit have no buffer here; their widgets write config_network directly.
void Store() {
    config_network.Address = join_address;
    config_network.HostAddress = host_address;
    config_network.Name = machine_name;
    config_network.Password = password;
}

float TextWidth(const char* sample) { return std::ceil(ImGui::CalcTextSize(sample).x); }

// Refers to the item submitted last, so call it straight after the widget it explains. The flag
// keeps the tip working on fields greyed out during a session.
void Tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

}  // namespace

// Pass force when the settings have changed by another route and the fields must show them; it
// discards whatever the buffers held.
void gui_network_load_buffers(bool force) {
    if (buffers_loaded && !force) return;
    Fill(join_address, sizeof join_address, config_network.Address);
    Fill(host_address, sizeof host_address, config_network.HostAddress);
    Fill(machine_name, sizeof machine_name, config_network.Name);
    Fill(password, sizeof password, config_network.Password);
    buffers_loaded = true;
}

const char* gui_network_join_address_text() { return join_address; }

int gui_network_pending_action() { return pending_action; }

// Picks a row by meaning and a column by theme: any nonzero Theme takes the first column, zero the
// second. The index is clamped, so 7 gives the plain text row and -1 the violet one.
ImVec4 gui_network_color(int which) {
    static const float kColors[4][2][4] = {
        {{0.678f, 0.51f, 1.0f, 1}, {0.439f, 0.278f, 0.761f, 1}},    // violet
        {{0.98f, 0.149f, 0.451f, 1}, {0.78f, 0.145f, 0.306f, 1}},   // red
        {{0.388f, 0.58f, 0.929f, 1}, {0.239f, 0.404f, 0.714f, 1}},  // blue
        {{1, 1, 1, 1}, {0.129f, 0.125f, 0.11f, 1}},                 // plain text
    };
    const float* c = kColors[std::clamp(which, 0, 3)][config_emulator.Theme != 0 ? 0 : 1];
    return ImVec4(c[0], c[1], c[2], c[3]);
}

// A serial link counts as well as a fitted card, so a machine using either one passes. Without a
// core the answer is false.
bool gui_network_machine_has_card() {
    if (!emu_core) return false;
    const Ne2000* card = emu_core->Ne2000View();
    return (card && card->present) || emu_core->SerialLinked();
}

// Only gathers the inputs; NetOfferNetworkCard decides. With no core the answer is false, and
// gui_network_start then goes on without the dialog.
bool gui_network_needs_card() {
    if (!emu_core) return false;
    const Ne2000* card = emu_core->Ne2000View();
    return NetOfferNetworkCard(emu_media_loading != 0, emu_core->powered, card && card->present,
                               emu_core->SerialLinked());
}

std::string gui_network_status(const NetSession& s, bool has_card, int* color) {
    // Red stands unless NetStatusLine sets another colour; the mapping below likewise sends
    // everything but violet and blue to red.
    NetStatusColour colour = NetStatusColour::Red;
    std::string text = NetStatusLine(s, has_card, &colour);
    *color = colour == NetStatusColour::Violet ? kGuiNetworkViolet
             : colour == NetStatusColour::Blue ? kGuiNetworkBlue
                                               : kGuiNetworkRed;
    return text;
}

std::vector<GuiNetworkMachineRow> gui_network_machine_rows(const NetSession& s) {
    std::vector<GuiNetworkMachineRow> rows;
    // Machine numbers run from 1 to 8 and are used directly as indexes, so slot 0 is not read.
    // Absent machines leave no gap in the rows, but the others keep their own numbers.
    for (int n = 1; n <= 8; ++n) {
        const SessionMachine& m = s.machines[n];
        if (!m.present) continue;
        GuiNetworkMachineRow row;
        row.number = n;
        row.self = n == s.own_number;
        // This machine's row prefers the name in the settings and falls back on the session's copy
        // when that is empty.
        row.name = row.self && !config_network.Name.empty() ? config_network.Name : std::string(m.name);
        // A negative round-trip time shows as a dash, while 0 is a real reading: -1 gives "-", 0
        // gives "0 ms" and 23 gives "23 ms".
        if (row.self)
            row.ping = "This machine";
        else if (m.rtt_ms < 0)
            row.ping = "-";
        else
            row.ping = std::to_string(m.rtt_ms) + " ms";
        rows.push_back(row);
    }
    return rows;
}

// Works on a list handed in by the caller and does not free it, so the filtering and the port
// suffix do not depend on a live interface query.
std::vector<std::string> gui_network_address_texts(const ifaddrs* list, int port) {
    std::vector<std::string> out = NetUsableAddresses(NetInterfaceAddresses(list));
    for (std::string& text : out) text += ":" + std::to_string(port);
    return out;
}

std::vector<std::string> gui_network_own_address_texts() {
    ifaddrs* list = nullptr;
    // A failed query gives an empty result, which the Addresses menu shows as "No network". There
    // is no list to free on this path.
    if (getifaddrs(&list) != 0) return {};
    std::vector<std::string> out = gui_network_address_texts(list, config_network.Port);
    // The texts are strings of their own by now, so the list can go before they are returned.
    freeifaddrs(list);
    return out;
}

void gui_network_pick_recent(const std::string& entry) {
    // The current port goes in as the starting value, so it is kept if the split does not write
    // another one.
    uint16_t port = uint16_t(config_network.Port);
    const std::string host = SplitHostPort(entry, &port);
    config_network.Port = port;
    // The host goes through the buffer and then back into the settings, so both hold the same text
    // even when it was cut to 255 characters. Nothing is started here.
    Fill(join_address, sizeof join_address, host);
    config_network.Address = join_address;
}

bool gui_network_start(int action) {
    // Must come before Store: if no menu has loaded the buffers yet, they are still empty and
    // Store would wipe the saved address, name and password.
    gui_network_load_buffers(false);
    Store();
    // The start is put off until the dialog is answered. The false returned here means "not
    // started yet", so a caller cannot read it as a failed start.
    if (gui_network_needs_card()) {
        pending_action = action;
        card_popup_requested = true;
        return false;
    }
    return action == 1 ? emu_network_start_host(0) : emu_network_start_join("");
}

bool gui_network_add_card_and_start() {
    // Taken before the reset to 0, since the start further down still needs to know whether to
    // host or join.
    const int action = pending_action;
    pending_action = 0;
    card_popup_requested = false;
    gui_module().capture_popup_open = false;
    // The card goes into whichever settings are in force, the game's or the general machine's.
    // This has to precede emu_apply_machine_config, which would otherwise run with the card still
    // off.
    if (emu_game_settings_active)
        emu_game_machine_settings.NetworkCard = 1;
    else
        config_machine.NetworkCard = 1;
    emu_apply_machine_config();
    // A game's own change is stored with its settings, which also puts its
    // machine in force.
    if (emu_game_settings_active) gui_game_save_settings();
    // With action 0 neither start is called and the result is false, so no reset follows either.
    const bool started = action == 1 ? emu_network_start_host(0) : action == 2 && emu_network_start_join("");
    // The card is fitted at power-on: the reset brings it in.
    if (started) gui_action_reset();
    return started;
}

// Forgets the waiting start. The field values that gui_network_start stored before asking remain
// in the settings.
void gui_network_cancel_card() {
    pending_action = 0;
    card_popup_requested = false;
    gui_module().capture_popup_open = false;
}

namespace {

void PortField() {
    ImGui::TextUnformatted("Port:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(TextWidth("000000") + 2 * ImGui::GetStyle().FramePadding.x);
    int port = config_network.Port;
    // The typed number passes through gui_port_field_value before it is stored. The two zero steps
    // remove the plus and minus buttons, which the narrow width leaves no room for.
    if (ImGui::InputInt("##network_port", &port, 0, 0)) config_network.Port = gui_port_field_value(port);
    Tooltip("TCP and UDP, the same on the host and the joining machines.");
}

// The Host and Join menus both draw this field over the same buffer, so a password typed in one
// appears in the other.
void PasswordField() {
    ImGui::TextUnformatted("Password:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(TextWidth("WWWWWWWWWWWW"));
    if (ImGui::InputTextWithHint("##network_password", "None", password, sizeof password,
                                 ImGuiInputTextFlags_Password | ImGuiInputTextFlags_AutoSelectAll))
        config_network.Password = password;
    Tooltip("The host's password; joining machines need the same.");
}

void MachinesLimit() {
    if (!ImGui::BeginMenu("Max Machines")) return;
    static const char* const kCounts[] = {"2", "3", "4", "5", "6", "7", "8"};
    ImGui::SetNextItemWidth(TextWidth("8") + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight());
    // The list index is the count less 2: a setting of 5 selects index 3, and picking index 6
    // stores 8. A setting outside 2 to 8 is only shown clamped; it changes when the user picks an
    // entry.
    int index = std::clamp(config_network.Machines, 2, 8) - 2;
    if (ImGui::Combo("##network_machines_limit", &index, kCounts, 7)) config_network.Machines = index + 2;
    // Held back while the drop-down is open, where the tip would cover the choices.
    if (!ImGui::IsPopupOpen("##network_machines_limit", ImGuiPopupFlags_AnyPopupId) && ImGui::IsItemHovered())
        ImGui::SetTooltip("The most machines the session lets in, this one included.");
    ImGui::EndMenu();
}

void OwnAddresses() {
    if (!ImGui::BeginMenu("Addresses")) return;
    // Queried again on each frame the submenu is open, so an interface that comes or goes shows up
    // without reopening it.
    const std::vector<std::string> texts = gui_network_own_address_texts();
    for (const std::string& text : texts) {
        if (ImGui::MenuItem(text.c_str())) {
            ImGui::SetClipboardText(text.c_str());
            gui_notify(kNotifyInfo, "\xee\x85\x8d", "Copied", text.c_str(), "network", kExpiryShort);
        }
        Tooltip(
            "Copies this address for the joining machines.\nOver the internet, they need the router's public "
            "address.");
    }
    if (texts.empty()) ImGui::TextColored(gui_network_color(kGuiNetworkRed), "No network");
    ImGui::EndMenu();
}

void MachinesTable(const NetSession& s) {
    if (!ImGui::BeginTable("##network_machines", 3, ImGuiTableFlags_SizingFixedFit)) return;
    for (const GuiNetworkMachineRow& row : gui_network_machine_rows(s)) {
        const ImVec4 color = gui_network_color(row.self ? kGuiNetworkBlue : kGuiNetworkPlain);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(color, "%d", row.number);
        ImGui::TableNextColumn();
        ImGui::TextColored(color, "%s", row.name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextColored(gui_network_color(kGuiNetworkPlain), "%s", row.ping.c_str());
    }
    ImGui::EndTable();
}

}  // namespace

void gui_menu_network() {
    if (!ImGui::BeginMenu("Network")) return;
    // Repeated on each frame in which the menu is open; the early return above skips it when the
    // menu is closed.
    gui_owns_input = true;
    gui_network_load_buffers(false);
    NetSession& s = emu_network_session();
    // True from the moment a role is taken, which may be before the session is established. The
    // Machines submenu waits for the stricter InSession state.
    const bool in_session = s.role != SessionRole::None;

    // The result is ignored because false may just mean that the card dialog is about to open.
    if (ImGui::MenuItem("Host Session", nullptr, false, !in_session)) gui_network_start(1);
    Tooltip(
        "Other machines join this one on the host port.\nOver the internet, forward that port (TCP and UDP)\nin "
        "the router to this computer.");
    if (ImGui::MenuItem("Join Session", nullptr, false, !in_session)) gui_network_start(2);
    Tooltip("Joins the machine hosting at the join address and port.");
    if (ImGui::MenuItem("Leave Session", nullptr, false, in_session)) emu_network_leave();
    ImGui::Separator();
    if (ImGui::BeginMenu("Machines", s.state == SessionState::InSession)) {
        MachinesTable(s);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Host")) {
        // Locks the fields while this machine has a role. The Addresses submenu comes after
        // EndDisabled, so a host can still copy an address for others during the session.
        ImGui::BeginDisabled(in_session);
        ImGui::TextUnformatted("Address:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(TextWidth("255.255.255.255") + 2 * ImGui::GetStyle().FramePadding.x);
        if (ImGui::InputTextWithHint("##network_host_address", "0.0.0.0", host_address, sizeof host_address,
                                     ImGuiInputTextFlags_AutoSelectAll))
            config_network.HostAddress = host_address;
        Tooltip("The address this machine listens on; 0.0.0.0 listens on all of them.");
        PortField();
        PasswordField();
        MachinesLimit();
        ImGui::EndDisabled();
        ImGui::Separator();
        OwnAddresses();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Join")) {
        ImGui::BeginDisabled(in_session);
        ImGui::TextUnformatted("Address:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(std::ceil(1.6f * TextWidth("255.255.255.255")));
        if (ImGui::InputTextWithHint("##network_address", "127.0.0.1", join_address, sizeof join_address,
                                     ImGuiInputTextFlags_AutoSelectAll))
            config_network.Address = join_address;
        Tooltip("The host's address, or its name.");
        PortField();
        PasswordField();
        ImGui::Separator();
        const std::string* recent = config_network.Recent;
        if (ImGui::BeginMenu("Recent Hosts", !recent[0].empty())) {
            // Stops at the first empty entry, so the list must be filled from the front without
            // gaps; one after a gap would not be shown.
            for (int i = 0; i < 10 && !recent[i].empty(); ++i) {
                ImGui::PushID(i);
                if (ImGui::MenuItem(recent[i].c_str())) gui_network_pick_recent(recent[i]);
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::EndDisabled();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Name")) {
        ImGui::BeginDisabled(in_session);
        ImGui::SetNextItemWidth(TextWidth("WWWWWWWWWWWWWWWW"));
        if (ImGui::InputTextWithHint("##network_name", "Korvane", machine_name, sizeof machine_name,
                                     ImGuiInputTextFlags_AutoSelectAll))
            config_network.Name = machine_name;
        Tooltip("How the other machines list this one.");
        ImGui::EndDisabled();
        ImGui::EndMenu();
    }
    ImGui::Separator();
    int color = kGuiNetworkRed;
    const std::string status = gui_network_status(s, gui_network_machine_has_card(), &color);
    ImGui::TextColored(gui_network_color(color), "%s", status.c_str());
    ImGui::EndMenu();
}

void gui_network_add_card_popup() {
    // The request is cleared before opening, so the popup is opened once per request. This
    // function must run on every frame, as it also draws the dialog.
    if (card_popup_requested) {
        card_popup_requested = false;
        gui_module().capture_popup_open = true;
        ImGui::OpenPopup("Network Card");
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Network Card", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The question names the game when its own settings are in force, matching where
    // gui_network_add_card_and_start will put the card.
    const GameSession* game = emu_game_settings_active ? emu_game_session() : nullptr;
    ImGui::TextUnformatted("This machine has no network card.");
    ImGui::Text("Add the NE2000 to %s and reset?", game ? game->merged.fields.name.c_str() : "this machine");
    ImGui::TextUnformatted("");
    ImGui::Separator();
    if (ImGui::Button("Add and Reset", ImVec2(140, 0))) {
        ImGui::CloseCurrentPopup();
        gui_network_add_card_and_start();
    }
    ImGui::SameLine();
    // The click is kept and handled below because SetItemDefaultFocus applies to the last item: it
    // has to follow the button directly to make Cancel the default choice.
    const bool cancel = ImGui::Button("Cancel", ImVec2(140, 0));
    ImGui::SetItemDefaultFocus();
    if (cancel) {
        ImGui::CloseCurrentPopup();
        gui_network_cancel_card();
    }
    ImGui::EndPopup();
}
