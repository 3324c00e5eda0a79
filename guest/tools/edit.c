/* output: EDIT.COM
 * EDIT [file]: a full-screen text editor. The text lives in a gap buffer in
 * far memory (up to 128 KB, lines of any length, shown from a column on);
 * the screen is written straight into the text page of the current mode
 * (its columns and 25, 43 or 50 rows, colour or monochrome). A menu bar
 * (Alt+letter or F10) opens File, Edit, Search, Options and Help; Shift with
 * the cursor keys selects text for Cut, Copy, Paste and Clear; F1 shows
 * EDIT.HLP from EDIT's own folder. A mouse that INT 33h reports moves the
 * cursor and opens the menus. A file is saved into a temporary file beside
 * it, which replaces it only once it is whole. */
#include "rt/disk.h"

const char usage[] =
    "Starts the editor, which creates and changes text files.\r\n\r\n"
    "EDIT [[drive:][path]filename]\r\n";

/* ---- The text: a gap buffer in far memory ---- */
static u16 text_seg;
/* Text offsets run from 0 to text_len() and pass over the gap: an offset below gap_start is the
   same byte in the buffer, and any other lies the gap's width further on. An empty text is the gap
   [0, cap). */
static u32 cap, gap_start, gap_end; /* the gap is [gap_start, gap_end) */
static u16 clip_seg;
static u16 clip_len;
/* clip_len is 16 bits wide and the clipboard is a single 64 KB block, so the limit lies just below
   65536 and the counter cannot wrap to 0. */
#define CLIP_MAX 0xFFF0u

static u32 text_len(void) { return cap - (gap_end - gap_start); }

/* Splitting the address into paragraph and remainder keeps the offset within 0 to 15, so the text
   may run past 64 KB: byte 0x12345 is read at text_seg + 0x1234, offset 5. */
static u8 far_get(u32 at) { return rt_peekb((u16)(text_seg + (u16)(at >> 4)), (u16)(at & 15)); }
static void far_put(u32 at, u8 v) { rt_pokeb((u16)(text_seg + (u16)(at >> 4)), (u16)(at & 15), v); }

/* `i` must be below text_len(). With the gap at [3, 10), ch(2) reads byte 2 and ch(3) reads byte
   10. */
static u8 ch(u32 i) { return far_get(i < gap_start ? i : i + (gap_end - gap_start)); }

/* Carries bytes across the gap one at a time until it starts at `to`, which must not exceed
   text_len(). The gap's width stays the same, and the cost grows with the distance, so edits in
   one place are cheap and a far jump pays once. */
static void move_gap(u32 to) {
    while (gap_start > to) far_put(--gap_end, far_get(--gap_start));
    while (gap_start < to) far_put(gap_start++, far_get(gap_end++));
}

/* Returns 0 with the text unchanged when the gap is used up; callers advance their own offset only
   on success. */
static int insert_at(u32 at, u8 c) {
    if (gap_start == gap_end) return 0;
    move_gap(at);
    far_put(gap_start++, c);
    return 1;
}

/* Nothing is erased: the gap widens over the `n` characters after `at`. The caller must see to it
   that at + n does not pass text_len(). */
static void delete_range(u32 at, u32 n) {
    move_gap(at);
    gap_end += n;
}

/* ---- The screen ---- */
static u16 video, cols, rows, top_row, text_rows;
static u8 colour_text = 0x17, colour_bar = 0x70, colour_hot = 0x74, colour_select = 0x71, colour_status = 0x30;
static int mono;

/* A cell is a word with the character low and the attribute high; row 2, column 5 of 80 columns is
   at byte (2 * 80 + 5) * 2 = 330. Cells off the screen are dropped, which the callers rely on for
   long lines, titles and boxes. */
static void put(u16 row, u16 col, u8 c, u8 attribute) {
    if (row < rows && col < cols) rt_pokew(video, (u16)((row * cols + col) * 2), (u16)(attribute << 8 | c));
}

static void put_text(u16 row, u16 col, const char* s, u8 attribute) {
    while (*s) put(row, col++, (u8)*s++, attribute);
}

static void fill(u16 row, u16 col, u16 n, u8 attribute) {
    while (n--) put(row, col++, ' ', attribute);
}

/* BH stays 0, so this is display page 0. Passing `rows` as the row puts the cursor below the last
   line, which hides it for menus and help. */
static void set_cursor(u16 row, u16 col) {
    struct rt_regs r = {0};
    r.ax = 0x0200;
    r.dx = (u16)(row << 8 | col);
    rt_intr(0x10, &r);
}

/* The digits come out lowest first and are then copied in reverse. The do loop runs once even for
   0, so that gives "0"; a u32 has at most ten digits, which fits d. */
static void number(char* out, u32 v) {
    char d[12];
    int n = 0;
    do d[n++] = (char)('0' + v % 10);
    while (v /= 10);
    while (n) *out++ = d[--n];
    *out = 0;
}

/* ---- The editor's state ---- */
static char file_name[80];
/* These are text offsets, so moving the gap does not disturb them, but an edit does. The anchor
   may lie on either side of the cursor. */
static u32 cursor, top, anchor; /* anchor: selection start, or NONE */
#define NONE 0xFFFFFFFFul
/* want_col is the column that Up, Down and the page keys aim for, kept apart from the real column
   so that passing a short line does not lose it. */
static u16 left_col, want_col;
static int modified, overwrite, mouse;
static char find_text[64], change_text[64];
static char message[80];

/* A newline belongs to the line it ends: in "ab\ncd", offset 2 gives 0 and offset 3 gives 3. */
static u32 line_start(u32 at) {
    while (at && ch(at - 1) != '\n') --at;
    return at;
}

/* Gives the offset of the line's newline, or text_len() on the last line. So line_end(p) + 1 is
   the next line's start only when the result is below text_len(); callers have to check. */
static u32 line_end(u32 at) {
    const u32 n = text_len();
    while (at < n && ch(at) != '\n') ++at;
    return at;
}

/* Each character counts as one column, a tab read from a file included, which matches how draw()
   gives each one cell. */
static u16 column_of(u32 at) { return (u16)(at - line_start(at)); }

/* The place in the line starting at `start` nearest column `col`. */
static u32 at_column(u32 start, u16 col) {
    /* A line of three characters starting at 10 gives 13 for column 8: the place after its last
       character, never one in the next line. */
    const u32 end = line_end(start);
    return start + col > end ? end : start + col;
}

/* Counts newlines from the start of the text on each call, so a redraw takes longer the deeper the
   cursor is. */
static u32 line_number(u32 at) {
    u32 n = 1;
    for (u32 i = 0; i < at; ++i) n += ch(i) == '\n';
    return n;
}

/* The range excludes its upper end: anchor 5 and cursor 2 select the characters 2, 3 and 4. An
   anchor equal to the cursor selects none. */
static int selected(u32 i) {
    if (anchor == NONE) return 0;
    const u32 a = anchor < cursor ? anchor : cursor, b = anchor < cursor ? cursor : anchor;
    return i >= a && i < b;
}

static const char* const menus[] = {"File", "Edit", "Search", "Options", "Help"};
#define MENUS 5

/* `open` is the menu to highlight, -1 for none. A title takes its length plus 2 cells, so File
   starts at column 2, Edit at 8 and Search at 14. run_menu() and the mouse code in key() repeat
   this sum, and all three have to agree. */
static void draw_bar(int open) {
    fill(0, 0, cols, colour_bar);
    u16 x = 2;
    for (int i = 0; i < MENUS; ++i) {
        const u8 a = i == open ? 0x07 : colour_bar;
        put(0, x, ' ', a);
        put(0, (u16)(x + 1), (u8)menus[i][0], i == open ? 0x07 : colour_hot);
        put_text(0, (u16)(x + 2), menus[i] + 1, a);
        put(0, (u16)(x + 1 + rt_strlen(menus[i])), ' ', a);
        x = (u16)(x + rt_strlen(menus[i]) + 2);
    }
}

/* Besides painting, this scrolls: it changes top and left_col until the cursor is in view, so the
   code that moves the cursor need not care about the window. The cursor's row is found while the
   lines are painted. */
static void draw(void) {
    draw_bar(-1);
    /* The title line: the file's name in the middle. */
    fill(1, 0, cols, colour_text);
    const char* title = file_name[0] ? file_name : "Untitled";
    const u16 n = (u16)rt_strlen(title);
    /* The name has a blank on each side: 8 characters in 80 columns put the blanks at 35 and 44
       and the name from 36 to 43. A name too wide for that starts at column 1. */
    put_text(1, (u16)(cols > n + 2 ? (cols - n - 2) / 2 : 0), " ", 0x71);
    put_text(1, (u16)(cols > n + 2 ? (cols - n) / 2 : 1), title, 0x71);
    put(1, (u16)(cols > n + 2 ? (cols + n) / 2 : n + 1), ' ', 0x71);
    /* Keep the cursor on the screen. */
    const u32 cl = line_start(cursor);
    if (cursor < top) top = cl;
    /* Counts the lines from top to the cursor's line and drops one line from the top until fewer
       than text_rows remain. With 22 text rows, a cursor 22 lines down moves top by one and ends
       on the bottom row. */
    for (;;) {
        u32 p = top;
        u16 r = 0;
        while (p < cl && r < text_rows) {
            p = line_end(p) + 1;
            ++r;
        }
        if (r < text_rows) break;
        top = line_end(top) + 1;
    }
    const u16 col = column_of(cursor);
    if (col < left_col) left_col = col;
    /* Column 85 on an 80-column screen with left_col 0 gives left_col 6, which puts the cursor in
       the last cell, 79. */
    if (col >= left_col + cols) left_col = (u16)(col - cols + 1);
    const u32 total = text_len();
    u32 p = top;
    u16 cursor_row = top_row;
    for (u16 r = 0; r < text_rows; ++r) {
        const u16 row = (u16)(top_row + r);
        fill(row, 0, cols, colour_text);
        /* A text ending in a newline has one more, empty line starting at `total`; it is drawn,
           since the cursor can stand there. p = total + 1 marks that the last line is done, and
           the remaining rows stay blank. For "a\n" the rows start at 0, 2 and then 3, which is
           skipped. */
        if (p > total || (p == total && p != 0 && ch(p - 1) != '\n' && r)) continue;
        if (p == cl) cursor_row = row;
        u32 i = p;
        u16 c = 0;
        for (; i < total && ch(i) != '\n'; ++i, ++c)
            if (c >= left_col && c < left_col + cols)
                put(row, (u16)(c - left_col), ch(i), selected(i) ? colour_select : colour_text);
        p = i + 1;
        if (i >= total) p = total + 1;
    }
    /* The status line. */
    const u16 last = (u16)(rows - 1);
    fill(last, 0, cols, colour_status);
    /* A message takes the place of the key hints until key() clears it at the next input. */
    put_text(last, 1, message[0] ? message : "F1=Help  Alt=Menu  Shift+Arrows=Select", colour_status);
    char pos[32] = "Line:", digits[12];
    number(digits, line_number(cursor));
    rt_strcat(pos, digits);
    rt_strcat(pos, " Col:");
    number(digits, (u32)col + 1);
    rt_strcat(pos, digits);
    if (overwrite) rt_strcat(pos, " OVR");
    if (cols > 20) put_text(last, (u16)(cols - rt_strlen(pos) - 1), pos, colour_status);
    set_cursor(cursor_row, (u16)(col - left_col));
}

/* ---- Keys and the mouse ---- */
static u8 shift_state(void) { return rt_peekb(0x40, 0x17); }

/* The mouse driver counts hides against shows, so each hide needs its own show before the pointer
   comes back. */
static void mouse_show(int on) {
    if (!mouse) return;
    struct rt_regs r = {0};
    r.ax = on ? 1 : 2;
    rt_intr(0x33, &r);
}

/* A key (ASCII low, scan high), or a mouse click as 0xFFFF with the place
 * in *mrow, *mcol. */
static u16 mrow, mcol;
/* Remembers the button between calls, so holding it down gives one click; it has to be seen
   released before the next counts. */
static int was_down;
static u16 get_input(void) {
    for (;;) {
        if (rt_key_ready()) return rt_getkey();
        if (mouse) {
            struct rt_regs r = {0};
            r.ax = 3;
            rt_intr(0x33, &r);
            const int down = r.bx & 1;
            if (down && !was_down) {
                was_down = 1;
                /* The driver reports positions in units of 8 to a text cell, so x = 320 is column
                   40. In 40-column modes a cell is 16 units wide, hence the other divisor below. */
                mrow = (u16)(r.dx / 8);
                mcol = (u16)(r.cx / 8);
                if (cols == 40) mcol = (u16)(r.cx / 16);
                return 0xFFFF;
            }
            was_down = down;
        }
        struct rt_regs idle = {0};
        idle.ax = 0x1680; /* give the time slice away while nothing happens */
        rt_intr(0x2F, &idle);
    }
}

/* ---- Boxes ---- */
static void box(u16 row, u16 col, u16 h, u16 w) {
    /* What lies under the box is not saved; a later draw() paints the text back over it. */
    const u8 a = 0x70;
    for (u16 r = 0; r < h; ++r) {
        fill((u16)(row + r), col, w, a);
        put((u16)(row + r), col, r == 0 ? 0xDA : r == h - 1 ? 0xC0 : 0xB3, a);
        put((u16)(row + r), (u16)(col + w - 1), r == 0 ? 0xBF : r == h - 1 ? 0xD9 : 0xB3, a);
        if (r == 0 || r == h - 1)
            for (u16 c = 1; c + 1 < w; ++c) put((u16)(row + r), (u16)(col + c), 0xC4, a);
    }
}

/* A one-line question with a field; 1 on Enter, 0 on Esc. */
static int ask_text(const char* title, const char* prompt, char* value, unsigned size) {
    /* 80 columns give a box 60 wide at column 10, and 40 columns one 36 wide at column 2. `value`
       is edited in place, so what was typed stays in it even after Esc; save() passes a copy for
       that reason. */
    const u16 w = cols > 64 ? 60 : (u16)(cols - 4), col = (u16)((cols - w) / 2), row = (u16)(rows / 2 - 3);
    unsigned n = rt_strlen(value);
    for (;;) {
        box(row, col, 5, w);
        put_text(row, (u16)(col + 2), title, 0x70);
        put_text((u16)(row + 1), (u16)(col + 2), prompt, 0x70);
        fill((u16)(row + 2), (u16)(col + 2), (u16)(w - 4), 0x07);
        /* Shows the tail of a long value and keeps one cell free for the cursor. With w = 60 the
           field shows 55 characters, so a value of 58 starts at its character 3. */
        const unsigned shown = n > (unsigned)(w - 5) ? n - (w - 5) : 0;
        for (unsigned i = shown; i < n; ++i) put((u16)(row + 2), (u16)(col + 2 + i - shown), (u8)value[i], 0x07);
        put_text((u16)(row + 3), (u16)(col + 2), "Enter=OK  Esc=Cancel", 0x70);
        set_cursor((u16)(row + 2), (u16)(col + 2 + n - shown));
        const u16 k = get_input();
        const u8 a = (u8)k;
        /* Must come before the tests on `a`: the low byte of a click is 0xFF and would be typed
           into the field as a character. */
        if (k == 0xFFFF) continue;
        if (a == 13) return 1;
        if (a == 27) return 0;
        if (a == 8) {
            if (n) value[--n] = 0;
        } else if (a >= ' ' && n + 1 < size) {
            value[n++] = (char)a;
            value[n] = 0;
        }
    }
}

/* A message with answers ("YNC"); the index of the key, or -1 for Esc. */
static int ask_keys(const char* text, const char* keys) {
    /* `keys` must be in upper case, since only the key pressed is converted. With an empty string
       Esc is the only way out. */
    const u16 w = (u16)(rt_strlen(text) + 6 > cols ? cols : rt_strlen(text) + 6), col = (u16)((cols - w) / 2),
              row = (u16)(rows / 2 - 2);
    for (;;) {
        box(row, col, 3, w);
        put_text((u16)(row + 1), (u16)(col + 3), text, 0x70);
        set_cursor((u16)(row + 1), (u16)(col + 3 + rt_strlen(text)));
        const u16 k = get_input();
        if (k == 0xFFFF) continue;
        if ((u8)k == 27) return -1;
        for (int i = 0; keys[i]; ++i)
            if (rt_toupper((u8)k) == keys[i]) return i;
    }
}

/* ---- Files ---- */
static char io[4096];

static int load(const char* name) {
    const int h = dos_open(name, 0);
    if (h < 0) return h;
    /* From here the old text is given up; a failed open has returned before this point and leaves
       it as it was. A later error ends with an empty text. */
    gap_start = 0;
    gap_end = cap;
    int error = 0;
    for (;;) {
        const int n = dos_read(h, io, sizeof io);
        if (n <= 0) {
            if (n < 0) error = n;
            break;
        }
        /* Line ends lose their CR here; the rest goes over in one copy. */
        u16 k = 0;
        /* Packs the block in place, which works because k never passes i. Carriage returns and
           0x1A, the old DOS end-of-file mark, are dropped wherever they stand: "a\r\nb" becomes
           three characters. */
        for (int i = 0; i < n; ++i)
            if (io[i] != '\r' && io[i] != 0x1A) io[k++] = io[i];
        /* Tested before the copy, so a file that is too large never writes past the buffer;
           do_command() and main() know this case by the value -8. */
        if (gap_end - gap_start < k) {
            error = -8;
            break;
        }
        /* The text is only appended here, so gap_end stays at cap and the free space is one run.
           The offset is at most 15, so a block of 4096 bytes cannot wrap within its segment. */
        far_copy((u16)(text_seg + (u16)(gap_start >> 4)), (u16)(gap_start & 15), rt_ds(), (u16)(unsigned)io, k);
        gap_start += k;
        if (error) break;
    }
    dos_close(h);
    if (error) {
        gap_start = 0;
        gap_end = cap;
    }
    cursor = top = 0;
    anchor = NONE;
    modified = 0;
    return error;
}

/* Writes the text with CR LF line ends to `name`: into a temporary file
 * beside it first (a device such as PRN directly), which replaces the old
 * file only once every byte is written. */
static int save_as(const char* name) {
    char temp[96];
    rt_strcpy(temp, name);
    *rt_leaf(temp) = 0;
    if (!rt_join(temp, sizeof temp, temp, "EDIT$$$.TMP")) return -3;
    /* Opening the name for writing finds out whether it is a device. A name that cannot be opened,
       such as that of a new file, counts as a file and goes through the temporary one. */
    int h = dos_open(name, 1);
    int device = 0;
    if (h >= 0) {
        device = dos_is_device(h);
        dos_close(h);
    }
    const char* target = device ? name : temp;
    h = dos_create(target, 0);
    if (h < 0) return h;
    int error = 0;
    unsigned n = 0;
    const u32 total = text_len();
    /* The loop runs one step past the last character, to i == total, so that the final partial
       block is written. An empty text writes nothing and leaves an empty file. */
    for (u32 i = 0; i <= total && !error; ++i) {
        if (i < total) {
            const u8 c = ch(i);
            if (c == '\n') io[n++] = '\r';
            io[n++] = (char)c;
        }
        /* One character can add two bytes. Writing out at 4094 means a step starts with at most
           4093 bytes in io, so it ends with 4095 at most and fits. */
        if (n >= sizeof io - 2 || (i == total && n)) {
            const int w = dos_write(h, io, (u16)n);
            /* DOS reports a full disk as a short count without an error, so any count other than n
               has to be turned into a failure. */
            if (w != (int)n) error = w < 0 ? w : -112;
            n = 0;
        }
    }
    /* A failure at close counts too, but an earlier error is kept, as it is nearer the cause. */
    if (dos_close(h) < 0 && !error) error = -29;
    if (device) return error;
    if (!error) {
        /* A name that does not exist yet gives a negative value and passes over both the attribute
           test and the deletion. */
        const int old = dos_get_attributes(name);
        if (old >= 0 && (old & 0x19)) error = -5; /* read-only, a label or a folder */
        if (old >= 0 && !error) error = dos_unlink(name);
        if (!error) error = dos_rename(temp, name);
    }
    if (error) dos_unlink(temp);
    return error;
}

static void show_error(const char* what, int e) {
    rt_strcpy(message, what);
    rt_strcat(message, dos_error_text(e));
}

/* Returns 1 only when the text was written. The name is asked for in a copy, so a cancelled
   question or a failed save leaves file_name alone. */
static int save(int ask_name) {
    char name[80];
    rt_strcpy(name, file_name);
    if ((ask_name || !name[0]) && !ask_text(" Save As ", "File Name:", name, sizeof name)) return 0;
    if (!name[0]) return 0;
    const int e = save_as(name);
    if (e < 0) {
        show_error("Cannot save the file: ", e);
        return 0;
    }
    rt_strcpy(file_name, name);
    modified = 0;
    rt_strcpy(message, "Saved");
    return 1;
}

/* Asks to save changes; 0 when the user cancels what would lose them. */
static int keep_changes(void) {
    if (!modified) return 1;
    const int a = ask_keys("Loaded file is not saved. Save it now? (Y/N)", "YN");
    if (a < 0) return 0;
    /* N (index 1) goes on without saving. Y goes on only if the save worked, so a disk error or
       Esc at the file name also stops the command that would have replaced the text. */
    return a == 1 || save(0);
}

/* ---- Editing ---- */
static void clear_selection(void) {
    if (anchor == NONE) return;
    const u32 a = anchor < cursor ? anchor : cursor, b = anchor < cursor ? cursor : anchor;
    delete_range(a, b - a);
    /* The cursor has to move to the lower end and the anchor has to go, since both may point past
       the characters just removed. */
    cursor = a;
    anchor = NONE;
    modified = 1;
}

static void copy_selection(void) {
    if (anchor == NONE) return;
    const u32 a = anchor < cursor ? anchor : cursor, b = anchor < cursor ? cursor : anchor;
    /* Reached only with a selection, so copying without one keeps the previous contents of the
       clipboard. */
    clip_len = 0;
    for (u32 i = a; i < b && clip_len < CLIP_MAX; ++i) rt_pokeb(clip_seg, clip_len++, ch(i));
}

static void paste(void) {
    clear_selection();
    /* Only the first insertion has to move the gap; each later one lands where the gap already
       starts. */
    for (u16 i = 0; i < clip_len; ++i)
        if (insert_at(cursor, rt_peekb(clip_seg, i))) ++cursor;
    modified = 1;
}

static void type_char(u8 c) {
    clear_selection();
    /* A newline is not overwritten, so typing at the end of a line lengthens it instead of joining
       it to the next. Deleting first also frees the byte that the new character needs when the
       buffer is full. */
    if (overwrite && cursor < text_len() && ch(cursor) != '\n') delete_range(cursor, 1);
    if (!insert_at(cursor, c)) {
        rt_strcpy(message, "Out of memory: the text is full");
        return;
    }
    ++cursor;
    modified = 1;
}

/* Finds `what` (letter case ignored) after `from`, wrapping round; NONE
 * when it is nowhere. */
static u32 find(const char* what, u32 from) {
    const unsigned n = rt_strlen(what);
    const u32 total = text_len();
    if (!n || n > total) return NONE;
    for (u32 k = 0; k <= total; ++k) {
        /* Counts the end of the text as a position too, so a cursor there is a valid start. With
           10 characters and from = 8, the places tried are 8, 9, 10, 0, 1 and so on. */
        const u32 i = (from + k) % (total + 1);
        if (i + n > total) continue;
        unsigned j = 0;
        while (j < n && rt_toupper(ch(i + j)) == rt_toupper((u8)what[j])) ++j;
        if (j == n) return i;
    }
    return NONE;
}

static void find_next(int first) {
    if (!find_text[0]) return;
    /* A new search may match at the cursor itself; a repeat starts one character on, or it would
       stay on the match it has just found. */
    const u32 at = find(find_text, first ? cursor : cursor + 1);
    if (at == NONE) {
        rt_strcpy(message, "Match not found");
        return;
    }
    cursor = at;
    anchor = NONE;
}

static void change_all(void) {
    if (!ask_text(" Change ", "Find What:", find_text, sizeof find_text) || !find_text[0]) return;
    if (!ask_text(" Change ", "Change To:", change_text, sizeof change_text)) return;
    const unsigned n = rt_strlen(find_text), m = rt_strlen(change_text);
    u32 count = 0, at = 0;
    for (;;) {
        const u32 i = find(find_text, at);
        /* find() wraps round, so a match before `at` means that the end was passed and all is
           done. Continuing after the inserted text keeps it from being searched again: changing
           "a" to "aa" in "aba" gives "aabaa" after two changes, then finds offset 0 below 5 and
           stops. */
        if (i == NONE || i < at) break;
        /* Checked before the deletion, so that the insertions below cannot run out of room and
           leave a half-made change. */
        if (text_len() - n + m > cap) break;
        delete_range(i, n);
        for (unsigned k = 0; k < m; ++k) insert_at(i + k, (u8)change_text[k]);
        at = i + m;
        ++count;
        cursor = at;
    }
    anchor = NONE;
    if (count) modified = 1;
    char digits[12];
    number(digits, count);
    rt_strcpy(message, "Changes made: ");
    rt_strcat(message, digits);
}

/* ---- Help ---- */
static char help_path[128];

static void help(void) {
    const int h = dos_open(help_path, 0);
    if (h < 0) {
        rt_strcpy(message, "EDIT.HLP was not found beside EDIT");
        return;
    }
    /* The help text replaces the screen; it is read a page at a time from
     * the line the reader is at. */
    u32 first = 0;
    for (;;) {
        struct rt_regs r = {0};
        /* Goes back to the start of the file (CX:DX is 0). No table of line offsets is kept: each
           key reads the file again from the top and skips the lines before `first`. */
        r.ax = 0x4200;
        r.bx = (u16)h;
        rt_intr(0x21, &r);
        u32 line = 0;
        u16 row = 1, col = 0;
        for (u16 y = 0; y < rows; ++y) fill(y, 0, cols, colour_text);
        fill(0, 0, cols, colour_bar);
        put_text(0, 1, "Help: EDIT.HLP   Up/Down/PgUp/PgDn scroll, Esc returns", colour_bar);
        int more = 1;
        while (more && row < rows) {
            const int n = dos_read(h, io, sizeof io);
            if (n <= 0) break;
            for (int i = 0; i < n && row < rows; ++i) {
                const char c = io[i];
                if (c == '\r') continue;
                if (c == '\n') {
                    /* `line` counts all lines, but the row advances only from `first` on, so
                       skipped lines take no space on the screen. */
                    if (line >= first) ++row;
                    ++line;
                    col = 0;
                    continue;
                }
                if (line >= first) put(row, col++, (u8)c, colour_text);
            }
        }
        set_cursor(rows, 0);
        const u16 k = get_input();
        const u8 scan = (u8)(k >> 8);
        if ((u8)k == 27 || k == 0xFFFF) break;
        if (scan == 0x48 && first) --first;
        if (scan == 0x50) ++first;
        /* A page is rows - 2 lines, 23 on a 25-row screen, one fewer than the 24 shown, so one
           line carries over. The test keeps the unsigned value from going below 0: 30 gives 7 and
           10 gives 0. */
        if (scan == 0x49) first = first > (u32)(rows - 2) ? first - (rows - 2) : 0;
        if (scan == 0x51) first += rows - 2;
    }
    dos_close(h);
}

/* ---- Menus ---- */
/* Each item's letter follows its '&'. */
static const char* const items[MENUS][7] = {
    {"&New", "&Open...", "&Save", "Save &As...", "&Print...", "E&xit", 0},
    {"Cu&t       Shift+Del", "&Copy       Ctrl+Ins", "&Paste     Shift+Ins", "Cl&ear           Del", 0},
    {"&Find...", "&Repeat Last Find  F3", "&Change...", 0},
    {"&Display Colors", 0},
    {"&Getting Started  F1", "&About...", 0},
};

static char hot_letter(const char* item) {
    while (*item && *item != '&') ++item;
    /* Each item must contain an '&', because the letter is taken from the character after the
       place where the loop stops. */
    return (char)rt_toupper((u8)item[1]);
}

/* Runs a menu; the item chosen (menu * 10 + item), or -1. */
static int run_menu(int m) {
    /* Left and Right change `m` itself, so the result belongs to the menu that is open at the end:
       Paste, item 2 of menu 1, gives 12. do_command() uses the same numbers. */
    int sel = 0;
    for (;;) {
        draw();
        draw_bar(m);
        int count = 0, width = 0;
        while (items[m][count]) {
            /* The '&' is not shown, so it does not count towards the width. */
            const int l = (int)rt_strlen(items[m][count]) - 1;
            if (l > width) width = l;
            ++count;
        }
        u16 x = 2;
        for (int i = 0; i < m; ++i) x = (u16)(x + rt_strlen(menus[i]) + 2);
        /* Two more rows for the frame, and four more columns for the frame and a blank on each
           side. */
        box(1, x, (u16)(count + 2), (u16)(width + 4));
        for (int i = 0; i < count; ++i) {
            const u8 a = i == sel ? 0x07 : 0x70;
            fill((u16)(2 + i), (u16)(x + 1), (u16)(width + 2), a);
            u16 c = (u16)(x + 2);
            for (const char* t = items[m][i]; *t; ++t) {
                if (*t == '&') {
                    ++t;
                    put((u16)(2 + i), c++, (u8)*t, i == sel ? 0x07 : colour_hot);
                } else {
                    put((u16)(2 + i), c++, (u8)*t, a);
                }
            }
        }
        set_cursor(rows, 0);
        const u16 k = get_input();
        if (k == 0xFFFF) {
            /* The bar is row 0 and the box's upper edge row 1, so the first item is on row 2. A
               click anywhere else closes the menu. */
            if (mrow >= 2 && mrow < 2 + count && mcol > x && mcol < x + width + 3) return m * 10 + (mrow - 2);
            return -1;
        }
        const u8 a = (u8)k, scan = (u8)(k >> 8);
        if (a == 27) return -1;
        if (a == 13) return m * 10 + sel;
        if (scan == 0x48) sel = sel ? sel - 1 : count - 1;
        if (scan == 0x50) sel = (sel + 1) % count;
        /* Adding MENUS - 1 instead of subtracting 1 keeps the remainder from going negative: from
           File, Left goes to menu 4, Help. The selection restarts at 0 because the menus differ in
           length. */
        if (scan == 0x4B) m = (m + MENUS - 1) % MENUS, sel = 0;
        if (scan == 0x4D) m = (m + 1) % MENUS, sel = 0;
        for (int i = 0; a > ' ' && i < count; ++i)
            if (rt_toupper(a) == hot_letter(items[m][i])) return m * 10 + i;
    }
}

/* Alt+letter: the menu of that letter, or -1. */
static int menu_of_scan(u8 scan) {
    /* The order must follow menus[], as the index found here is used as the menu's number. */
    static const u8 scans[MENUS] = {0x21, 0x12, 0x1F, 0x18, 0x23}; /* F E S O H */
    for (int i = 0; i < MENUS; ++i)
        if (scan == scans[i]) return i;
    return -1;
}

/* Returns 1 only when Exit may go ahead. The -1 of a menu closed without a choice matches no case
   and does nothing. */
static int do_command(int c) {
    char name[80];
    draw(); /* the menu goes before a box opens */
    switch (c) {
    case 0: /* New */
        if (keep_changes()) {
            gap_start = 0;
            gap_end = cap;
            cursor = top = 0;
            anchor = NONE;
            file_name[0] = 0;
            modified = 0;
        }
        break;
    case 1: /* Open */
        if (!keep_changes()) break;
        name[0] = 0;
        if (ask_text(" Open ", "File Name:", name, sizeof name) && name[0]) {
            const int e = load(name);
            if (e == -8)
                rt_strcpy(message, "The file is too large for EDIT");
            else if (e < 0)
                show_error("Cannot open the file: ", e);
            else
                rt_strcpy(file_name, name);
        }
        break;
    case 2: save(0); break;
    case 3: save(1); break;
    case 4: /* Print: to a device or a file */
        /* Printing is save_as() under another name, so a device gets the text directly. file_name
           and `modified` stay as they are, since the document itself was not saved. */
        rt_strcpy(name, "PRN");
        if (ask_text(" Print ", "Print to (device or file):", name, sizeof name) && name[0]) {
            const int e = save_as(name);
            if (e < 0) show_error("Cannot print: ", e);
        }
        break;
    case 5: return keep_changes();
    case 10:
        /* The copy must come first: clearing removes the characters and the anchor that mark what
           to copy. */
        copy_selection();
        clear_selection();
        break;
    case 11: copy_selection(); break;
    case 12: paste(); break;
    case 13: clear_selection(); break;
    case 20:
        if (ask_text(" Find ", "Find What:", find_text, sizeof find_text)) find_next(1);
        break;
    case 21: find_next(0); break;
    case 22: change_all(); break;
    case 30:
        if (!mono) {
            colour_text = colour_text == 0x17 ? 0x07 : 0x17;
        }
        break;
    case 40: help(); break;
    /* With no answer keys given, the box stays until Esc. */
    case 41: ask_keys("EDIT, the Korvane text editor. Press Esc", ""); break;
    }
    return 0;
}

/* One key in the text; 1 when EDIT is to end. */
static int key(u16 k) {
    const u8 a = (u8)k, scan = (u8)(k >> 8);
    /* In the BIOS keyboard flags, bits 0 and 1 are the two Shift keys and bit 2 is Ctrl. */
    const int shift = shift_state() & 3, ctrl = shift_state() & 4;
    const u32 total = text_len();
    message[0] = 0;
    if (k == 0xFFFF) {
        if (mrow == 0) {
            u16 x = 2;
            for (int i = 0; i < MENUS; ++i) {
                const u16 w = (u16)(rt_strlen(menus[i]) + 2);
                if (mcol >= x && mcol < x + w) return do_command(run_menu(i));
                x = (u16)(x + w);
            }
        } else if (mrow >= top_row && mrow < top_row + text_rows) {
            u32 p = top;
            /* Walks down from the top line to the row clicked. A click below the text goes to its
               end: for "abc" the next line would start at 4, which is cut back to 3. */
            for (u16 r = top_row; r < mrow && p < total; ++r) p = line_end(p) + 1;
            if (p > total) p = total;
            cursor = at_column(p, (u16)(mcol + left_col));
            anchor = NONE;
        }
        return 0;
    }
    /* Menus: Alt+letter and F10. */
    if (a == 0 && menu_of_scan(scan) >= 0) return do_command(run_menu(menu_of_scan(scan)));
    if (scan == 0x44) return do_command(run_menu(0));
    if (scan == 0x3B) {
        help();
        return 0;
    }
    if (scan == 0x3D) {
        find_next(0);
        return 0;
    }
    /* Clipboard keys. */
    if (scan == 0x53 && shift) return do_command(10);
    if ((scan == 0x92 || scan == 0x52) && ctrl) return do_command(11);
    if (scan == 0x52 && shift) return do_command(12);
    /* Keys without a character give 0 in the low byte, or 0xE0 for the separate cursor keys of an
       enhanced keyboard. */
    const int moving = a == 0 || a == 0xE0;
    if (moving) {
        const u32 before = cursor;
        const u32 start = line_start(cursor);
        switch (scan) {
        case 0x4B: if (cursor) --cursor; break;                  /* Left */
        case 0x4D: if (cursor < total) ++cursor; break;          /* Right */
        case 0x47: cursor = start; break;                        /* Home */
        case 0x4F: cursor = line_end(cursor); break;             /* End */
        case 0x77: cursor = 0; break;                            /* Ctrl+Home */
        case 0x75: cursor = total; break;                        /* Ctrl+End */
        case 0x48:                                               /* Up */
            /* start - 1 is the newline that ends the line above. In "ab\ncd" with the cursor at 4
               and want_col 1, the line above starts at 0 and the cursor goes to 1. On the first
               line start is 0 and nothing moves. */
            if (start) cursor = at_column(line_start(start - 1), want_col);
            break;
        case 0x50: {                                             /* Down */
            const u32 end = line_end(cursor);
            /* An end below `total` is a newline, so a line follows it, even if that line is empty. */
            if (end < total) cursor = at_column(end + 1, want_col);
            break;
        }
        case 0x49: case 0x51: {                                  /* PgUp, PgDn */
            u32 p = start;
            /* Moves by one line fewer than the window holds, 21 of 22, and stays on the first or
               last line once it gets there. */
            for (u16 i = 0; i < text_rows - 1; ++i) {
                if (scan == 0x49 && p) p = line_start(p - 1);
                if (scan == 0x51 && line_end(p) < total) p = line_end(p) + 1;
            }
            cursor = at_column(p, want_col);
            break;
        }
        case 0x52: overwrite = !overwrite; return 0;             /* Ins */
        case 0x53:                                               /* Del */
            if (anchor != NONE) {
                clear_selection();
            } else if (cursor < total) {
                delete_range(cursor, 1);
                modified = 1;
            }
            return 0;
        default: return 0;
        }
        /* The first move with Shift starts the selection where the cursor was, hence the saved
           `before`; later ones keep that anchor. From 5, Shift+Left sets the anchor to 5 and the
           cursor to 4, selecting character 4. */
        if (shift && anchor == NONE) anchor = before;
        if (!shift) anchor = NONE;
        /* Vertical moves leave want_col alone: going down from column 20 over a line of 5
           characters returns to column 20 on the next long line. */
        if (scan != 0x48 && scan != 0x50 && scan != 0x49 && scan != 0x51) want_col = column_of(cursor);
        return 0;
    }
    if (a == 8) {
        if (anchor != NONE) {
            clear_selection();
        } else if (cursor) {
            delete_range(--cursor, 1);
            modified = 1;
        }
    } else if (a == 13) {
        type_char('\n');
    } else if (a == 9) {
        do type_char(' ');
        while (column_of(cursor) % 8);
    } else if (a >= ' ' || a >= 0x80) {
        type_char(a);
    } else if (a == 27) {
        anchor = NONE;
    }
    want_col = column_of(cursor);
    return 0;
}

int main(int argc, char** argv) {
    const char* name = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/') rt_bad_switch(argv[i]);
        if (name) {
            out_str("EDIT: Too many parameters\r\n");
            return 1;
        }
        name = rt_unquote(argv[i]);
    }
    /* file_name and the name buffers in save() and do_command() hold 80 bytes with the final zero,
       so the length is checked before any copy. */
    if (name && rt_strlen(name) >= sizeof file_name) {
        out_line2("EDIT: The path is too long - ", name);
        return 1;
    }
    /* EDIT.HLP beside EDIT: the program's path follows its environment. */
    {
        /* The word at 0x2C of the program's prefix is the environment's segment; a COM program's
           data segment is that prefix. */
        const u16 env = rt_peekw(rt_ds(), 0x2C);
        u16 at = 0;
        while (env && at < 0x7FFF && (rt_peekb(env, at) || rt_peekb(env, (u16)(at + 1)))) ++at;
        /* Skips the two zeros that end the environment and the count word after them, which leads
           to the program's own path. */
        at = (u16)(at + 4);
        unsigned n = 0;
        while (env && n + 1 < sizeof help_path && rt_peekb(env, at)) help_path[n++] = (char)rt_peekb(env, at++);
        help_path[n] = 0;
        *rt_leaf(help_path) = 0;
        rt_strcat(help_path, "EDIT.HLP");
    }
    /* The text: 128 KB, or what DOS has, and 64 KB for the clipboard. */
    struct rt_regs r = {0};
    /* No block of 0xFFFF paragraphs exists, so this request fails on purpose and DOS returns the
       size of the largest free one in BX. */
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    rt_intr(0x21, &r);
    u16 paragraphs = r.bx > 0x3000 ? (u16)(r.bx - 0x1000) : 0;
    /* 0x2000 paragraphs are 131072 bytes. With 0x5000 paragraphs free, 0x1000 are set aside for
       the clipboard and the remaining 0x4000 are cut to this limit. */
    if (paragraphs > 0x2000) paragraphs = 0x2000;
    r.ax = 0x4800;
    r.bx = paragraphs;
    if (!paragraphs || rt_intr(0x21, &r)) {
        out_str("EDIT: Insufficient memory\r\n");
        return 1;
    }
    text_seg = r.ax;
    cap = (u32)paragraphs * 16;
    r.ax = 0x4800;
    r.bx = 0x1000;
    if (rt_intr(0x21, &r)) {
        out_str("EDIT: Insufficient memory\r\n");
        return 1;
    }
    clip_seg = r.ax;
    gap_start = 0;
    gap_end = cap;
    anchor = NONE;
    /* The file is loaded before the screen is touched, so that an error can still be printed as
       ordinary output. */
    if (name) {
        rt_strcpy(file_name, name);
        const int e = load(name);
        if (e == -8) {
            out_line2("EDIT: The file is too large - ", name);
            return 1;
        }
        /* DOS error 2, file not found, is no failure here: EDIT starts with an empty text under
           that name, and saving creates the file. */
        if (e < 0 && e != -2) {
            out_line2("EDIT: Cannot open the file - ", dos_error_text(e));
            return 1;
        }
    }
    /* The screen of the current text mode. */
    const u8 mode = rt_peekb(0x40, 0x49);
    /* Modes 0 to 3 and 7 are text modes. Any other is changed to mode 3, and the mode is read
       again below because of that. */
    if (mode > 3 && mode != 7) {
        r.ax = 0x0003;
        rt_intr(0x10, &r);
    }
    mono = rt_peekb(0x40, 0x49) == 7;
    video = mono ? 0xB000 : 0xB800;
    if (mono) {
        colour_text = 0x07;
        colour_bar = colour_status = 0x70;
        colour_hot = 0x70;
        colour_select = 0x70;
    }
    cols = rt_peekw(0x40, 0x4A);
    /* The BIOS keeps the number of rows less one. A machine that does not fill this byte in gives
       a value out of range, which is taken as 25. */
    rows = (u16)(rt_peekb(0x40, 0x84) + 1);
    if (rows < 25 || rows > 60) rows = 25;
    top_row = 2;
    /* The menu bar, the title and the status line take three rows, which leaves 22 of 25 for text. */
    text_rows = (u16)(rows - 3);
    r.ax = 0;
    rt_intr(0x33, &r);
    mouse = r.ax == 0xFFFF;
    mouse_show(1);
    for (;;) {
        /* The driver puts back the cell it saved from under the pointer, so the pointer is hidden
           while the screen memory is rewritten; otherwise an old character would reappear. */
        mouse_show(0);
        draw();
        mouse_show(1);
        if (key(get_input())) break;
    }
    mouse_show(0);
    /* Back to an empty screen for the shell. */
    for (u16 y = 0; y < rows; ++y) fill(y, 0, cols, 0x07);
    set_cursor(0, 0);
    return 0;
}
