/* The shared runtime of our DOS commands.
 *
 * The commands are C compiled by gcc -m16 (32-bit code with operand-size
 * prefixes, so they need a 386, which every model has) into flat .COM
 * images: code, data and stack share one 64 KB segment, so every pointer
 * is a near DS offset that DOS calls take as it is. Nothing here comes from
 * a C library: the start-up code, the interrupt gate and these helpers are
 * all there is, and each program links only what it calls.
 *
 * A program defines
 *     const char usage[];               printed for /? (exit code 0)
 *     int main(int argc, char** argv);  its exit code
 * and gets the command tail split into words: blanks separate words, a
 * '/' starts a new word (so "/S/E" is two switches and "A.TXT/S" a name and
 * a switch), and "quoted text" is one word with its quotes (rt_unquote);
 * ',', ';' and '=' stay inside words ("/T:N,5", "COM1:9600,N,8,1").
 * rt_tail() is the command tail as typed, for programs that read it whole.
 */
#ifndef DOSRT_H
#define DOSRT_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned long u32;

/* ---- Interrupts and far memory ---- */
struct rt_regs {
    u16 ax, bx, cx, dx, si, di, ds, es, flags;
};
/* Calls INT `number` with the registers (DS and ES as given: 0 means ours)
 * and stores what the handler returned; the result is the carry flag. The
 * commands are built with -mregparm=3; this one, in assembly, takes its
 * arguments on the stack. */
__attribute__((regparm(0))) int rt_intr(int number, struct rt_regs* r);
u16 rt_ds(void);
u8 rt_peekb(u16 seg, u16 off);
u16 rt_peekw(u16 seg, u16 off);
void rt_pokeb(u16 seg, u16 off, u8 value);
void rt_pokew(u16 seg, u16 off, u16 value);

/* ---- Strings ---- */
unsigned rt_strlen(const char* s);
char* rt_strcpy(char* d, const char* s);
char* rt_strcat(char* d, const char* s);
int rt_strcmp(const char* a, const char* b);
int rt_stricmp(const char* a, const char* b);
int rt_strnicmp(const char* a, const char* b, unsigned n);
int rt_toupper(int c);
void* memcpy(void* d, const void* s, unsigned n);
void* memmove(void* d, const void* s, unsigned n);
void* memset(void* d, int c, unsigned n);
int memcmp(const void* a, const void* b, unsigned n);
/* Decimal digits at *s (advanced past them); -1 when there are none. */
long rt_parse_u(const char** s);

/* ---- Output: buffered standard output (handle 1), flushed at exit ---- */
void out_char(int c);
void out_str(const char* s);
void out_n(const char* s, unsigned n);
void out_nl(void);
void out_u(u32 v);
/* v right-aligned in `width` columns; with `commas` grouped by thousands. */
void out_num(u32 v, int width, int commas);
void out_hex(u32 v, int digits);
void out_flush(void);
/* Text, a quoted name and a line end: "File not found - X". */
void out_line2(const char* text, const char* name);

/* ---- Command line ---- */
/* Is `word` the switch `name` (letter case ignored)? */
int rt_switch(const char* word, const char* name);
/* For "/C:YN" and "/CYN" with name "C": the text after the name and its
 * optional ':'; 0 when the word is another switch. */
const char* rt_switch_value(const char* word, const char* name);
/* "Invalid switch - /X" and exit code 1. */
void rt_bad_switch(const char* word);
/* Drops the quotes of a quoted word in place; returns it. */
char* rt_unquote(char* word);
__attribute__((noreturn)) void rt_exit(int code);
const char* rt_tail(void);

/* ---- DOS ---- */
/* Each returns 0 or more on success and minus DOS's error code. */
int dos_open(const char* name, int mode);
int dos_create(const char* name, u16 attributes);
int dos_create_new(const char* name, u16 attributes);
int dos_close(int handle);
int dos_read(int handle, void* buffer, u16 count);
int dos_write(int handle, const void* buffer, u16 count);
int dos_unlink(const char* name);
int dos_rename(const char* from, const char* to);
int dos_mkdir(const char* name);
int dos_rmdir(const char* name);
int dos_chdir(const char* name);
int dos_get_attributes(const char* name);
int dos_set_attributes(const char* name, u16 attributes);
int dos_get_time(int handle, u16* date, u16* time);
int dos_set_time(int handle, u16 date, u16 time);
int dos_is_device(int handle);
/* The full form of a path (INT 21h AH=60h) into out (128 bytes). */
int dos_truename(const char* path, char* out);
int dos_current_drive(void); /* 0 = A: */
/* The disk's free and total bytes (INT 21h AH=36h); drive 0 = current. */
int dos_disk_space(int drive, u32* free_bytes, u32* total_bytes);

struct dos_find {
    u8 reserved[21];
    u8 attributes;
    u16 time, date;
    u32 size;
    char name[13];
} __attribute__((packed));
/* First and next match; the find block is its own DTA, so walks nest. */
int dos_find_first(const char* pattern, u16 attributes, struct dos_find* f);
int dos_find_next(struct dos_find* f);
/* Copies a file's data, date and time to `to`. Where `to` is there, the
 * copy goes to a temporary file beside it ("KRVCOPY.$$$"), which replaces
 * it only once the data is whole; where it is not, the copy is made under
 * its own name with DOS's create-new call (-80 when the name is taken
 * after all). On any failure what was made is deleted and `to` is as it
 * was. `old` is `to`'s attributes as the caller found them (-1: there is
 * none), `attributes` the copy's. */
int dos_copy_file(const char* from, const char* to, int old, u16 attributes);
/* The same in steps, for many files at once: copy_open makes the copy
 * under its own name as above when `old` is -1, else a temporary file of
 * its own ("KRVCOPY.$01" on) in the folder KRVCOPY.$$$ at the root of
 * `to`'s drive, which it makes once a run and rt_exit removes (beside
 * `to` where that folder cannot be had), and answers its slot (at
 * most COPY_SLOTS at a time; -3 when they are taken); copy_fill writes a
 * source's data into it (on a failure the slot is given up, its temporary
 * file deleted), the copy to carry the date and time `stamp` gives (the
 * DOS date in its high word, the time in its low; with 0 the source's own,
 * read from its handle, which is 0 too where the search found 0);
 * copy_finish puts every filled copy in its target's place, deletes the
 * temporary files of those not filled, calls `failed` (when given) for
 * each copy it could not place and answers how many it placed.
 * A target may be opened once between two finishes. */
#define COPY_SLOTS 12
int copy_open(const char* to, int old, u16 attributes);
int copy_fill(unsigned slot, const char* from, u32 stamp);
const char* copy_target(unsigned slot);
unsigned copy_pending(void);
unsigned copy_finish(void (*failed)(const char* to, int error));
/* An answer from standard input (a key at the console, the next character
 * of a redirected file): one of `keys` ("YN", "YNA", "FD"), letter case
 * ignored, echoed with a line end. Returns its index in keys; -1 at the
 * end of redirected input. Another key asks again. */
int rt_ask(const char* question, const char* keys);
/* A line from standard input (the console's line, or a redirected file's
 * up to its LF) without its line end, cut to `size` - 1 characters; its
 * length, or -1 at the end of the input. */
int rt_read_line(char* out, unsigned size);
/* DOS's words for its error codes ("File not found", "Access denied"). */
const char* dos_error_text(int code);

/* ---- Paths ---- */
/* Does the name hold '*' or '?'? */
int rt_has_wild(const char* s);
/* The part after the last '\' or ':'. */
char* rt_leaf(char* path);
/* dir + '\' + name into out (at most `size` bytes with the zero); 0 when
 * it would not fit. */
int rt_join(char* out, unsigned size, const char* dir, const char* name);

/* ---- Ctrl+C ---- */
/* Ctrl+C and Ctrl+Break call `hook` instead of ending the program at once
 * (DOS notices them at console reads and writes); the hook ends it itself,
 * or returns and the program goes on. One that comes while copy_finish
 * puts copies in place waits until it is done. */
void rt_on_break(void (*hook)(void));

/* ---- Critical errors ---- */
/* A disk error the user answers Abort (at DOS's Abort, Retry, Ignore,
 * Fail question, asked as ever) does not end the program where it stands:
 * the call fails, and `hook` is called once that call is back (after
 * copy_finish when it comes while copies are put in place), so that the
 * program deletes what it has half made and ends itself. */
void rt_on_abort(void (*hook)(void));

/* ---- Keyboard and time ---- */
/* A key from the BIOS: ASCII in the low byte, scan code in the high. */
u16 rt_getkey(void);
int rt_key_ready(void);
/* The BIOS tick count (18.2 a second). */
u32 rt_ticks(void);

#endif
