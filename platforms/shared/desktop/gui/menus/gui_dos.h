#pragma once
// The DOS menu and the import submenus of MS-DOS, the UltraSound software
// and the 3dfx Voodoo driver.

#include <string>

enum class GuiDialogKind : int;

// Imports and their toasts (the import dialogs' results).
void gui_import_msdos(const std::string& path);
void gui_import_dialog_result(GuiDialogKind kind, const std::string& path);
// Removals and their toasts.
void gui_remove_msdos();
void gui_remove_ultrasound();
void gui_remove_voodoo_driver();

// The keyboard layout of games: its place in the list (0 United States when
// the setting names none), its label, and a pick.
int gui_keyboard_layout_index();
const char* gui_keyboard_layout_label(int index);
void gui_keyboard_layout_pick(int index);
// The DOS menu's "Game" submenu: its tooltip and whether it can be opened.
const char* gui_dos_system_tooltip();
bool gui_dos_system_enabled(bool busy);

void gui_menu_dos();
void gui_menu_dos_system(bool busy);
void gui_menu_keyboard_layout();
void gui_menu_msdos(bool busy);
void gui_menu_ultrasound();
void gui_menu_voodoo_driver();
