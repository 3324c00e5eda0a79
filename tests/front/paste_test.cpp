// Pasting text into the PC: what goes into the typing queue and what the
// notice says about it.
#include "front/emu.h"
#include "front_fixture.h"
#include "gui/gui.h"
#include "front/typing_queue.h"

namespace {

class PasteTest : public EmuTest {};

TEST_F(PasteTest, NoticesSayWhatIsTyped) {
    struct Case {
        std::string text;
        bool queued;
        int kind;
        const char* title;
        const char* message;
    } cases[] = {
        {"", false, kNotifyWarning, "The clipboard has no text", ""},
        {std::string(4097, 'a'), false, kNotifyError, "Clipboard text too long to paste",
         "4097 characters, the limit is 4096"},
        {"\xE2\x82\xAC\x01", false, kNotifyWarning, "Nothing to paste",
         "The PC keyboard can't type the clipboard text"},
        {"Hi!", true, kNotifyInfo, "Pasting 3 characters", ""},
        // Four bytes of UTF-8 are one character, skipped.
        {"dir\xF0\x9F\x98\x80", true, kNotifyWarning, "Pasting 3 characters, 1 skipped",
         "The PC keyboard can't type the skipped ones"},
        {std::string(4096, 'x'), true, kNotifyInfo, "Pasting 4096 characters", ""},
    };
    for (const Case& c : cases) {
        gui_notifications_clear();
        typing_queue_cancel();
        EXPECT_EQ(gui_action_paste_text(c.text.c_str()), c.queued) << c.title;
        ASSERT_EQ(gui_notification_count(), 1) << c.title;
        const GuiNotification& n = gui_notification(0);
        EXPECT_EQ(n.kind, c.kind) << c.title;
        EXPECT_STREQ(n.title, c.title);
        EXPECT_STREQ(n.message, c.message) << c.title;
        EXPECT_EQ(typing_queue_module().queue.owner, c.queued ? 1 : 0) << c.title;
    }
    // "Hi!" is Shift+H, I, Shift+1: press, wait, release for each.
    typing_queue_cancel();
    ASSERT_TRUE(gui_action_paste_text("Hi!"));
    std::vector<int> presses;
    for (const TypingEvent& e : typing_queue_module().queue.events)
        if (e.kind == 0) presses.push_back(e.code);
    EXPECT_EQ(presses, (std::vector<int>{42, 35, 23, 42, 2}));
    typing_queue_cancel();
}

}  // namespace
