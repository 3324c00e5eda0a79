/* The shared runtime of our DOS commands: see dosrt.h. */
#include "dosrt.h"

extern const char usage[];
int main(int argc, char** argv);

/* ---- Interrupts and far memory ---- */
u16 rt_ds(void) {
    u16 v;
    __asm__ volatile("movw %%ds, %0" : "=r"(v));
    return v;
}

u8 rt_peekb(u16 seg, u16 off) {
    u8 v;
    __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"((u32)off) : "memory");
    return v;
}

u16 rt_peekw(u16 seg, u16 off) {
    u16 v;
    __asm__ volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"((u32)off) : "memory");
    return v;
}

void rt_pokeb(u16 seg, u16 off, u8 value) {
    __asm__ volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)" : : "r"(seg), "r"((u32)off), "q"(value) : "memory");
}

void rt_pokew(u16 seg, u16 off, u16 value) {
    __asm__ volatile("movw %w0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(seg), "r"((u32)off), "r"(value) : "memory");
}

/* Set by the critical-error gate: 1 when the user has answered Abort and
 * the program has not yet been told, 2 once it has. */
u8 rt_critical_aborted;
static void (*abort_hook)(void);
static u8 finishing;
static void abort_if_asked(void) {
    if (rt_critical_aborted != 1 || !abort_hook || finishing) return;
    rt_critical_aborted = 2;
    abort_hook();
}

static int dos21(struct rt_regs* r) {
    const int carry = rt_intr(0x21, r);
    abort_if_asked();
    return carry;
}

/* ---- Strings ---- */
unsigned rt_strlen(const char* s) {
    unsigned n = 0;
    while (s[n]) ++n;
    return n;
}

char* rt_strcpy(char* d, const char* s) {
    char* r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

char* rt_strcat(char* d, const char* s) {
    rt_strcpy(d + rt_strlen(d), s);
    return d;
}

int rt_strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return (u8)*a - (u8)*b;
}

int rt_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int rt_strnicmp(const char* a, const char* b, unsigned n) {
    for (; n; --n, ++a, ++b) {
        const int x = rt_toupper((u8)*a), y = rt_toupper((u8)*b);
        if (x != y || !x) return x - y;
    }
    return 0;
}

int rt_stricmp(const char* a, const char* b) { return rt_strnicmp(a, b, 0xFFFF); }

void* memcpy(void* d, const void* s, unsigned n) {
    u8* p = d;
    const u8* q = s;
    while (n--) *p++ = *q++;
    return d;
}

void* memmove(void* d, const void* s, unsigned n) {
    u8* p = d;
    const u8* q = s;
    if (p < q) return memcpy(d, s, n);
    while (n--) p[n] = q[n];
    return d;
}

void* memset(void* d, int c, unsigned n) {
    u8* p = d;
    while (n--) *p++ = (u8)c;
    return d;
}

int memcmp(const void* a, const void* b, unsigned n) {
    const u8 *p = a, *q = b;
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}

long rt_parse_u(const char** s) {
    const char* p = *s;
    long v = 0;
    if (*p < '0' || *p > '9') return -1;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        if (v > 0x7FFFFFF) return -1;
    }
    *s = p;
    return v;
}

/* ---- Output ---- */
static char out_buffer[512];
static unsigned out_used;

void out_flush(void) {
    const unsigned n = out_used;
    out_used = 0; /* first: a Ctrl+C hook in the write may print anew */
    if (n) dos_write(1, out_buffer, n);
}

void out_char(int c) {
    if (out_used == sizeof out_buffer) out_flush();
    out_buffer[out_used++] = (char)c;
}

void out_n(const char* s, unsigned n) {
    while (n--) out_char(*s++);
}

void out_str(const char* s) {
    while (*s) out_char(*s++);
}

void out_nl(void) { out_str("\r\n"); }

void out_num(u32 v, int width, int commas) {
    char digits[16];
    int n = 0, group = 0;
    do {
        if (commas && group == 3) {
            digits[n++] = ',';
            group = 0;
        }
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
        ++group;
    } while (v);
    while (width-- > n) out_char(' ');
    while (n) out_char(digits[--n]);
}

void out_u(u32 v) { out_num(v, 0, 0); }

void out_hex(u32 v, int digits) {
    while (digits--) out_char("0123456789ABCDEF"[(v >> (digits * 4)) & 15]);
}

void out_line2(const char* text, const char* name) {
    out_str(text);
    out_str(name);
    out_nl();
}

/* ---- Command line ---- */
#define MAX_WORDS 48
static char tail[130];
static char words[260];
static char* argv_[MAX_WORDS + 1];

int rt_switch(const char* word, const char* name) { return word[0] == '/' && !rt_stricmp(word + 1, name); }

const char* rt_switch_value(const char* word, const char* name) {
    const unsigned n = rt_strlen(name);
    if (word[0] != '/' || rt_strnicmp(word + 1, name, n)) return 0;
    word += 1 + n;
    return *word == ':' ? word + 1 : word;
}

void rt_bad_switch(const char* word) {
    out_line2("Invalid switch - ", word);
    rt_exit(1);
}

char* rt_unquote(char* word) {
    unsigned n = rt_strlen(word);
    if (n && word[0] == '"') {
        memmove(word, word + 1, n);
        --n;
        if (n && word[n - 1] == '"') word[n - 1] = 0;
    }
    return word;
}

/* Run once by rt_exit before the program ends (one at most). */
static void (*exit_step)(void);

void rt_exit(int code) {
    if (exit_step) {
        void (*step)(void) = exit_step;
        exit_step = 0;
        step();
    }
    out_flush();
    struct rt_regs r = {0};
    r.ax = (u16)(0x4C00 | (code & 0xFF));
    dos21(&r);
    for (;;) {
    }
}

static int split(void) {
    const u8 length = rt_peekb(rt_ds(), 0x80);
    unsigned i, w = 0;
    int argc = 1;
    for (i = 0; i < length && i < 127; ++i) tail[i] = (char)rt_peekb(rt_ds(), (u16)(0x81 + i));
    tail[i] = 0;
    argv_[0] = "";
    const char* p = tail;
    while (*p && argc < MAX_WORDS) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p || *p == '\r') break;
        argv_[argc++] = &words[w];
        if (*p == '"') {
            words[w++] = *p++;
            while (*p && *p != '"' && *p != '\r') words[w++] = *p++;
            if (*p == '"') words[w++] = *p++;
        } else {
            do words[w++] = *p++;
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '/' && *p != '"');
        }
        words[w++] = 0;
    }
    argv_[argc] = 0;
    return argc;
}

__attribute__((noreturn)) void rt_start(void) {
    const int argc = split();
    for (int i = 1; i < argc; ++i)
        if (!rt_strcmp(argv_[i], "/?")) {
            out_str(usage);
            rt_exit(0);
        }
    rt_exit(main(argc, argv_));
}

/* ---- DOS ---- */
static int result(struct rt_regs* r, int carry) { return carry ? -(int)r->ax : (int)r->ax; }

static int name_call(u16 ax, const char* name, u16 cx) {
    struct rt_regs r = {0};
    r.ax = ax;
    r.cx = cx;
    r.dx = (u16)(unsigned)name;
    return result(&r, dos21(&r));
}

int dos_open(const char* name, int mode) { return name_call((u16)(0x3D00 | (mode & 0xFF)), name, 0); }
int dos_create(const char* name, u16 attributes) { return name_call(0x3C00, name, attributes); }
int dos_create_new(const char* name, u16 attributes) { return name_call(0x5B00, name, attributes); }
/* Calls whose AX means nothing on success answer 0. */
static int status_call(u16 ax, const char* name) {
    const int v = name_call(ax, name, 0);
    return v < 0 ? v : 0;
}
int dos_unlink(const char* name) { return status_call(0x4100, name); }
int dos_mkdir(const char* name) { return status_call(0x3900, name); }
int dos_rmdir(const char* name) { return status_call(0x3A00, name); }
int dos_chdir(const char* name) { return status_call(0x3B00, name); }
int dos_get_attributes(const char* name) {
    struct rt_regs r = {0};
    r.ax = 0x4300;
    r.dx = (u16)(unsigned)name;
    return dos21(&r) ? -(int)r.ax : r.cx;
}
int dos_set_attributes(const char* name, u16 attributes) {
    const int v = name_call(0x4301, name, attributes);
    return v < 0 ? v : 0;
}

int dos_rename(const char* from, const char* to) {
    struct rt_regs r = {0};
    r.ax = 0x5600;
    r.dx = (u16)(unsigned)from;
    r.di = (u16)(unsigned)to;
    r.es = rt_ds();
    const int v = result(&r, dos21(&r));
    return v < 0 ? v : 0;
}

static int handle_call(u16 ax, int handle, const void* buffer, u16 count) {
    struct rt_regs r = {0};
    r.ax = ax;
    r.bx = (u16)handle;
    r.cx = count;
    r.dx = (u16)(unsigned)buffer;
    return result(&r, dos21(&r));
}

int dos_close(int handle) { return handle_call(0x3E00, handle, 0, 0) < 0 ? -6 : 0; }
int dos_read(int handle, void* buffer, u16 count) { return handle_call(0x3F00, handle, buffer, count); }
int dos_write(int handle, const void* buffer, u16 count) { return handle_call(0x4000, handle, buffer, count); }

int dos_get_time(int handle, u16* date, u16* time) {
    struct rt_regs r = {0};
    r.ax = 0x5700;
    r.bx = (u16)handle;
    if (dos21(&r)) return -(int)r.ax;
    *date = r.dx;
    *time = r.cx;
    return 0;
}

int dos_set_time(int handle, u16 date, u16 time) {
    struct rt_regs r = {0};
    r.ax = 0x5701;
    r.bx = (u16)handle;
    r.cx = time;
    r.dx = date;
    return dos21(&r) ? -(int)r.ax : 0;
}

int dos_is_device(int handle) {
    struct rt_regs r = {0};
    r.ax = 0x4400;
    r.bx = (u16)handle;
    return !dos21(&r) && (r.dx & 0x80);
}

int dos_truename(const char* path, char* out) {
    struct rt_regs r = {0};
    r.ax = 0x6000;
    r.si = (u16)(unsigned)path;
    r.di = (u16)(unsigned)out;
    r.es = rt_ds();
    return dos21(&r) ? -(int)r.ax : 0;
}

int dos_current_drive(void) {
    struct rt_regs r = {0};
    r.ax = 0x1900;
    dos21(&r);
    return r.ax & 0xFF;
}

int dos_disk_space(int drive, u32* free_bytes, u32* total_bytes) {
    struct rt_regs r = {0};
    r.ax = 0x3600;
    r.dx = (u16)drive;
    dos21(&r);
    if (r.ax == 0xFFFF) return -15;
    const u32 cluster = (u32)r.ax * r.cx;
    *free_bytes = cluster * r.bx;
    *total_bytes = cluster * r.dx;
    return 0;
}

/* The DTA is ours alone: it is set only when another find block is used. */
static void* current_dta;

static void set_dta(void* dta) {
    if (dta == current_dta) return;
    current_dta = dta;
    struct rt_regs r = {0};
    r.ax = 0x1A00;
    r.dx = (u16)(unsigned)dta;
    dos21(&r);
}

int dos_find_first(const char* pattern, u16 attributes, struct dos_find* f) {
    set_dta(f);
    const int v = name_call(0x4E00, pattern, attributes);
    return v < 0 ? v : 0;
}

int dos_find_next(struct dos_find* f) {
    set_dta(f);
    struct rt_regs r = {0};
    r.ax = 0x4F00;
    return dos21(&r) ? -(int)r.ax : 0;
}

/* Each code's byte, then its words; a zero byte ends the list. A table
 * this small costs less than the jump table a switch becomes. */
static const char error_texts[] = "\x02" "File not found\0"
                                  "\x03" "Path not found\0"
                                  "\x04" "Too many open files\0"
                                  "\x05" "Access denied\0"
                                  "\x0F" "Invalid drive specification\0"
                                  "\x10" "Attempt to remove current directory\0"
                                  "\x12" "No more files\0"
                                  "\x13" "Write protect error\0"
                                  "\x15" "Drive not ready\0"
                                  "\x1D" "Write fault\0"
                                  "\x20" "Sharing violation\0"
                                  "\x50" "File exists\0"
                                  "\x52" "Cannot make directory entry\0"
                                  "\x70" "Insufficient disk space\0";

const char* dos_error_text(int code) {
    if (code < 0) code = -code;
    for (const char* p = error_texts; *p; p += rt_strlen(p) + 1)
        if ((u8)*p == code) return p + 1;
    return "General failure";
}

/* ---- Paths ---- */
int rt_has_wild(const char* s) {
    for (; *s; ++s)
        if (*s == '*' || *s == '?') return 1;
    return 0;
}

char* rt_leaf(char* path) {
    char* leaf = path;
    for (char* p = path; *p; ++p)
        if (*p == '\\' || *p == ':') leaf = p + 1;
    return leaf;
}

int rt_join(char* out, unsigned size, const char* dir, const char* name) {
    const unsigned d = rt_strlen(dir), n = rt_strlen(name);
    const int slash = d && dir[d - 1] != '\\' && dir[d - 1] != ':';
    if (d + slash + n + 1 > size) return 0;
    memmove(out, dir, d);
    if (slash) out[d] = '\\';
    memcpy(out + d + slash, name, n + 1);
    return 1;
}

/* ---- Keyboard and time ---- */
u16 rt_getkey(void) {
    struct rt_regs r = {0};
    r.ax = 0x0000;
    rt_intr(0x16, &r);
    return r.ax;
}

int rt_key_ready(void) {
    struct rt_regs r = {0};
    r.ax = 0x0100;
    rt_intr(0x16, &r);
    return !(r.flags & 0x40);
}

u32 rt_ticks(void) { return rt_peekw(0x40, 0x6C) | ((u32)rt_peekw(0x40, 0x6E) << 16); }

const char* rt_tail(void) { return tail; }

/* The copy's buffer: up to 60 KB of the memory the program gave back, in a
 * window that crosses no 64 KB boundary (DOS would split such a transfer
 * through its own sector buffer); 16 KB of our own segment when DOS has
 * none to give. */
static char near_buffer[16384];
static u16 buffer_segment, buffer_bytes;

static void pick_copy_buffer(void) {
    struct rt_regs r = {0};
    r.ax = 0x4800;
    r.bx = 0x1F00; /* 124 KB: a whole 60 KB window lies in it */
    if (rt_intr(0x21, &r)) {
        r.ax = 0x4800; /* bx: the largest block there is */
        if (rt_intr(0x21, &r)) r.bx = 0;
    }
    const u16 got = r.bx, start = r.ax;
    u16 seg = start, paragraphs = 0;
    if (got >= 0x100) {
        const u16 next = (u16)((start + 0xFFF) & 0xF000);
        if (next != start && (u32)next + 0xF00 <= (u32)start + got) {
            seg = next;
            paragraphs = 0xF00;
        } else {
            paragraphs = got;
            if (next != start && next - start < paragraphs) paragraphs = (u16)(next - start);
            if (paragraphs > 0xF00) paragraphs = 0xF00;
        }
        paragraphs &= ~0x1F; /* whole sectors */
    }
    if (paragraphs * 16u > sizeof near_buffer) {
        buffer_segment = seg;
        buffer_bytes = (u16)(paragraphs * 16u);
    } else {
        buffer_segment = rt_ds();
        buffer_bytes = sizeof near_buffer;
    }
}

/* A read or write of the copy's buffer. */
static int copy_call(u16 ax, int handle, u16 count) {
    struct rt_regs r = {0};
    r.ax = ax;
    r.bx = (u16)handle;
    r.cx = count;
    r.dx = buffer_segment == rt_ds() ? (u16)(unsigned)near_buffer : 0;
    r.ds = buffer_segment;
    return result(&r, dos21(&r));
}

/* ---- Ctrl+C ---- */
extern void rt_break_gate(void);
static void (*break_hook)(void);
static u8 break_seen;

void rt_on_break(void (*hook)(void)) {
    break_hook = hook;
    struct rt_regs r = {0};
    r.ax = 0x2523; /* DOS puts the old vector back when the program ends */
    r.dx = (u16)(unsigned)rt_break_gate;
    dos21(&r);
}

/* ---- Critical errors ---- */
extern void rt_critical_gate(void);
u32 rt_critical_old; /* the handler before ours, which asks the user */

void rt_on_abort(void (*hook)(void)) {
    abort_hook = hook;
    struct rt_regs r = {0};
    r.ax = 0x3524;
    dos21(&r);
    rt_critical_old = (u32)r.es << 16 | r.bx;
    r.ax = 0x2524; /* DOS puts the old vector back when the program ends */
    r.dx = (u16)(unsigned)rt_critical_gate;
    dos21(&r);
}

/* From the gate: the program's hook, unless the copies are being put in
 * place, which the break then waits for. */
__attribute__((used)) void rt_break(void) {
    if (finishing) break_seen = 1;
    else break_hook();
}

/* The copies begun and not yet finished. Their temporary files are all
 * made before any is filled and stay open until all are: DOS writes its
 * FAT when a file is made or closed, so a batch costs it one FAT write
 * and each file its directory entry's. */
struct copy_slot {
    int out, old;
    u16 date, time, attributes;
    u8 filled;
    u8 direct; /* made under the target's own name: temp is to */
    char to[128];
    char temp[128];
};
static struct copy_slot slots[COPY_SLOTS];
static unsigned slots_used;

/* The batches' temporary files are made in a folder of their own in the
 * root of the target's drive, "X:\KRVCOPY.$$$", and the rename that puts
 * each in place moves it into its target's folder: DOS looks through the
 * whole folder a file is made in, so a temporary file beside its target
 * costs a pass over the target's folder (a long one when many files go
 * into it) that one in a nearly empty folder does not. The folder is
 * made once a run and removed when the program ends; where it cannot be
 * had (a full root folder, a file of that name, a target that is no
 * drive's path) the temporary files are made beside their targets. */
static char temp_folder[16]; /* "X:\KRVCOPY.$$$"; empty while there is none */
static char temp_refused;    /* the drive whose root refused the folder */

static void remove_temp_folder(void) {
    if (temp_folder[0]) dos_rmdir(temp_folder); /* refused while it holds a file */
    temp_folder[0] = 0;
}

/* The folder for a target on drive `drive`: 1 when it is there to use. */
static int have_temp_folder(char drive) {
    if (temp_folder[0] == drive) return 1;
    /* One drive's folder at a time, and none while another's is in use. */
    if (drive == temp_refused || slots_used) return 0;
    remove_temp_folder();
    char folder[16] = "?:\\KRVCOPY.$$$";
    folder[0] = drive;
    const int a = dos_get_attributes(folder);
    if (a < 0 ? dos_mkdir(folder) < 0 : !(a & 0x10)) {
        temp_refused = drive;
        return 0;
    }
    /* A folder left by a run that could not end keeps its files. */
    rt_strcpy(temp_folder, folder);
    exit_step = remove_temp_folder;
    return 1;
}

/* "KRVCOPY.$$$" for the first slot, "KRVCOPY.$01" on: in the drive's
 * folder when `in_folder` and it is there, else beside `to`. */
static int temp_name(char* temp, const char* to, unsigned slot, int in_folder) {
    char name[12] = "KRVCOPY.$$$";
    if (slot) {
        name[9] = (char)('0' + slot / 10);
        name[10] = (char)('0' + slot % 10);
    }
    const char drive = (char)rt_toupper((u8)to[0]);
    if (in_folder && drive >= 'A' && drive <= 'Z' && to[1] == ':' && to[2] == '\\' && have_temp_folder(drive))
        return rt_join(temp, 128, temp_folder, name);
    rt_strcpy(temp, to);
    *rt_leaf(temp) = 0;
    return rt_join(temp, 128, temp, name);
}

static int open_slot(const char* to, int old, u16 attributes, int in_folder) {
    char temp[128];
    if (old >= 0 && (old & 0x10)) return -5;
    if (slots_used == COPY_SLOTS || rt_strlen(to) >= sizeof slots[0].to) return -3;
    /* Made without read-only, which would refuse the calls that finish
     * the copy. */
    const u16 made = (u16)(attributes & 0x26);
    int out;
    if (old < 0) {
        /* No file to keep: the copy is made under its own name, by a call
         * that fails when the name is taken (one look through the folder
         * both checks and makes it), and deleted if it is not finished. */
        rt_strcpy(temp, to);
        out = dos_create_new(temp, made);
    } else {
        if (!temp_name(temp, to, slots_used, in_folder)) return -3;
        /* A read-only leftover of an earlier failure is cleared first. */
        out = dos_create(temp, made);
        if (out == -5 && dos_set_attributes(temp, 0) == 0) out = dos_create(temp, made);
    }
    if (out < 0) return out;
    struct copy_slot* c = &slots[slots_used];
    c->out = out;
    c->old = old;
    c->attributes = attributes;
    c->filled = 0;
    c->direct = old < 0;
    rt_strcpy(c->to, to);
    rt_strcpy(c->temp, temp);
    return (int)slots_used++;
}

int copy_open(const char* to, int old, u16 attributes) { return open_slot(to, old, attributes, 1); }

const char* copy_target(unsigned slot) { return slots[slot].to; }
unsigned copy_pending(void) { return slots_used; }

/* Gives up slot `i`: its temporary file closed and deleted. */
static void drop_slot(unsigned i) {
    dos_close(slots[i].out);
    dos_unlink(slots[i].temp);
    slots[i].out = -1;
}

int copy_fill(unsigned slot, const char* from, u32 stamp) {
    struct copy_slot* c = &slots[slot];
    if (!buffer_bytes) pick_copy_buffer();
    const int in = dos_open(from, 0);
    int error = in < 0 ? in : 0;
    if (!error) {
        c->date = (u16)(stamp >> 16);
        c->time = (u16)stamp;
        if (!stamp) dos_get_time(in, &c->date, &c->time);
        for (;;) {
            const int n = copy_call(0x3F00, in, buffer_bytes);
            if (n < 0) error = n;
            if (n <= 0) break;
            const int w = copy_call(0x4000, c->out, (u16)n);
            if (w != n) {
                error = w < 0 ? w : -112; /* a short write: the disk is full */
                break;
            }
            if (n < buffer_bytes) break; /* a short read is the file's end */
        }
        dos_close(in);
    }
    if (error) drop_slot(slot);
    else c->filled = 1;
    return error;
}

/* Closes slot `i`'s filled temporary file and puts it in its target's
 * place. */
static int finish_slot(unsigned i) {
    const struct copy_slot* c = &slots[i];
    const char* temp = c->temp;
    dos_set_time(c->out, c->date, c->time);
    int error = dos_close(c->out) < 0 ? -29 : 0;
    if (!error && !c->direct) {
        if (c->old & 0x07) dos_set_attributes(c->to, 0);
        error = dos_unlink(c->to);
        if (!error) error = dos_rename(temp, c->to);
    }
    if (error) {
        dos_unlink(temp);
        return error;
    }
    if (c->attributes != (c->attributes & 0x26)) dos_set_attributes(c->to, c->attributes);
    return 0;
}

unsigned copy_finish(void (*failed)(const char* to, int error)) {
    unsigned good = 0;
    finishing = 1;
    /* Every file is closed before the first rename: the directory sector
     * is then written for each entry in a row. */
    for (unsigned i = 0; i < slots_used; ++i) {
        if (slots[i].out < 0) continue;
        if (!slots[i].filled) {
            drop_slot(i);
            continue;
        }
        const int e = finish_slot(i);
        if (!e) ++good;
        else if (failed) failed(slots[i].to, e);
    }
    slots_used = 0;
    finishing = 0;
    abort_if_asked();
    if (break_seen) {
        break_seen = 0;
        if (break_hook) break_hook();
    }
    return good;
}

int dos_copy_file(const char* from, const char* to, int old, u16 attributes) {
    if (slots_used) return -3;
    int e = open_slot(to, old, attributes, 0);
    if (e >= 0) e = copy_fill(0, from, 0);
    if (e >= 0) {
        finishing = 1;
        e = finish_slot(0);
        finishing = 0;
    }
    slots_used = 0;
    abort_if_asked();
    return e;
}

int rt_read_line(char* out, unsigned size) {
    unsigned n = 0;
    for (;;) {
        char c;
        if (dos_read(0, &c, 1) != 1) {
            out[n] = 0;
            return n ? (int)n : -1;
        }
        if (c == '\n') break;
        if (c != '\r' && n + 1 < size) out[n++] = c;
    }
    out[n] = 0;
    return (int)n;
}

int rt_ask(const char* question, const char* keys) {
    const int console = dos_is_device(0);
    int asked = 0;
    for (;;) {
        if (!asked) out_str(question);
        asked = 1;
        out_flush();
        int c;
        if (console) {
            struct rt_regs r = {0};
            r.ax = 0x0800;
            dos21(&r);
            c = r.ax & 0xFF;
        } else {
            char k;
            if (dos_read(0, &k, 1) != 1) {
                out_nl();
                return -1;
            }
            c = (u8)k;
        }
        c = rt_toupper(c);
        for (int i = 0; keys[i]; ++i)
            if (c == keys[i]) {
                out_char(c);
                out_nl();
                return i;
            }
        if (!console && (c == '\r' || c == '\n' || c == ' ')) continue;
        out_nl();
        asked = 0;
    }
}
