#pragma once
// The notices the front end gives the user: any module queues one here; the
// GUI draws the queue as toasts over the screen, and headless runs see them in
// the log.
#include <cstdint>

// Toasts. kind: 0 Info, 1 Success, 2 Warning, 3 Error; expiry: 0 Default,
// 1 Long, 2 Short, 3 Brief. A toast with the same key (or, without a key,
// the same title and message) is replaced in place.
enum NotificationKind { kNotifyInfo = 0, kNotifySuccess = 1, kNotifyWarning = 2, kNotifyError = 3 };
enum NotifyExpiry { kExpiryDefault = 0, kExpiryLong = 1, kExpiryShort = 2, kExpiryBrief = 3 };
void gui_notify(int kind, const char* icon, const char* title, const char* message, const char* key, int expiry);
struct GuiNotification {
    int32_t kind;
    char icon[8];
    char title[256];
    char message[4096];
    char key[32];
    uint64_t created;
    uint64_t expires;
};
constexpr int kGuiMaxNotifications = 4;
int gui_notification_count();
const GuiNotification& gui_notification(int index);
void gui_notification_remove(int index);
void gui_notifications_clear();
// Removes every toast whose time ran out 150 ms ago.
void gui_expire_notifications(uint64_t now);
// The clock of the toasts (SDL_GetTicks; tests put their own).
extern uint64_t (*gui_ticks)();
