/*
 * Keeps the notices in a small fixed array, packed from index 0 with the oldest first. gui_notify
 * logs a notice, drops it if the settings hide it, then either refreshes a matching toast or
 * appends a new one, pushing out the oldest when the array is full. Removal shifts the later
 * entries down, so an index or reference taken before it may then mean another toast. Times are
 * milliseconds of gui_ticks.
 */
#include "front/notify.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "front/config.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

// Without SDL this clock stands still at 0, so toasts do not age unless gui_ticks is replaced.
uint64_t DefaultTicks() {
#ifdef KORVANE_HAVE_SDL3
    return SDL_GetTicks();
#else
    return 0;
#endif
}

GuiNotification toasts[kGuiMaxNotifications];
int toast_count = 0;

const char* const kDefaultIcons[4] = {"\xee\xa2\x8e", "\xee\xa1\xac", "\xee\x80\x82", "\xee\x80\x80"};

// Copies at most `limit` bytes, cutting before a character that would be
// split; TAB, CR (and LF unless `keep_lf`) become spaces.
void CopyText(char* dst, size_t limit, const char* src, bool keep_lf) {
    size_t n = std::strlen(src);
    if (n > limit) {
        // `dst` needs limit + 1 bytes for the end mark. With limit 255 and a two-byte character at
        // bytes 254 and 255, n steps back to 254 and neither byte is copied.
        n = limit;
        while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80) --n;
        // `n` is now the start of the split character: it goes whole.
    }
    for (size_t i = 0; i < n; ++i) {
        char c = src[i];
        if (c == '\t' || c == '\r' || (c == '\n' && !keep_lf)) c = ' ';
        dst[i] = c;
    }
    dst[n] = 0;
}

// A setting of 5 shows an Info for 5000 ms and a Warning for 7000 ms; a setting of 9 gives both
// 9000 ms. Short and brief ignore the setting.
uint64_t ShowTime(int kind, int expiry) {
    uint64_t setting = (uint64_t)std::clamp(config_emulator.NotificationDuration, 3, 10) * 1000;
    switch (expiry) {
        case kExpiryLong: return std::max<uint64_t>(setting, 7000);
        case kExpiryShort: return 2000;
        case kExpiryBrief: return 500;
        default: return kind >= kNotifyWarning ? std::max<uint64_t>(setting, 7000) : setting;
    }
}

}  // namespace

uint64_t (*gui_ticks)() = DefaultTicks;

int gui_notification_count() { return toast_count; }
const GuiNotification& gui_notification(int index) { return toasts[index]; }

void gui_notification_remove(int index) {
    if (index < 0 || index >= toast_count) return;
    for (int i = index; i + 1 < toast_count; ++i) toasts[i] = toasts[i + 1];
    --toast_count;
}

void gui_notifications_clear() { toast_count = 0; }

void gui_expire_notifications(uint64_t now) {
    // Runs from the end, because a removal moves the later toasts down and a forward loop would
    // skip one.
    for (int i = toast_count - 1; i >= 0; --i)
        if (toasts[i].expires + 150 <= now) gui_notification_remove(i);
}

void gui_notify(int kind, const char* icon, const char* title, const char* message, const char* key, int expiry) {
    if (!title) return;
    if (kind < 0 || kind > 3) kind = kNotifyInfo;
    // Headless runs and logs see every notice, shown or not.
    static const char* const kKinds[] = {"Info", "Success", "Warning", "Error"};
    if (message && message[0])
        Log::Print("%s: %s - %s", kKinds[kind], title, message);
    else
        Log::Print("%s: %s", kKinds[kind], title);
    // Only Info and Success can be switched off; warnings and errors are still shown.
    if (!config_emulator.ShowNotifications && kind <= kNotifySuccess) return;
    uint64_t now = gui_ticks();
    if (!message) message = "";
    // Compared as they will be stored.
    char title_cut[256], message_cut[4096], key_cut[32];
    CopyText(title_cut, 255, title, false);
    CopyText(message_cut, 4095, message, true);
    CopyText(key_cut, 31, key ? key : "", false);
    int found = -1;
    for (int i = 0; i < toast_count && found < 0; ++i) {
        const GuiNotification& t = toasts[i];
        // A keyed notice matches by key alone, whatever its text; one without a key matches only
        // toasts that have none either.
        if (key_cut[0]
                ? std::strcmp(t.key, key_cut) == 0
                : (!t.key[0] && std::strcmp(t.title, title_cut) == 0 && std::strcmp(t.message, message_cut) == 0))
            found = i;
    }
    // A toast past its time but not yet removed is not revived: the notice becomes a new toast
    // with a fresh creation time.
    if (found >= 0 && now >= toasts[found].expires) {
        gui_notification_remove(found);
        found = -1;
    }
    if (found < 0) {
        if (toast_count == kGuiMaxNotifications) gui_notification_remove(0);
        found = toast_count++;
        toasts[found].created = now;
    }
    // A refreshed toast keeps its place and its `created` time; the rest is overwritten.
    GuiNotification& t = toasts[found];
    t.kind = kind;
    t.expires = now + ShowTime(kind, expiry);
    CopyText(t.icon, 7, icon ? icon : kDefaultIcons[kind], false);
    std::memcpy(t.title, title_cut, sizeof title_cut);
    std::memcpy(t.message, message_cut, sizeof message_cut);
    std::memcpy(t.key, key_cut, sizeof key_cut);
}
