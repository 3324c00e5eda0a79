/* output: XCOPY.COM
 * XCOPY source [destination] [switches]: copies files and folder trees.
 * Each file is written to a temporary name beside its target and renamed
 * to it only once the data is whole (the runtime's copy_open, copy_fill and
 * copy_finish), so a full disk or a failed read never leaves a
 * half-written target. The files go in batches of up to COPY_SLOTS: the
 * temporary files made, then filled, then closed and renamed, which
 * spares DOS most of its FAT and directory writes. Exit codes as
 * MS-DOS's: 0 copied, 1 no file found, 2 stopped by the user (a question
 * left unanswered, or Ctrl+C, which puts the whole copies in place and
 * drops the rest), 4 a bad command line, path or cyclic copy, 5 a disk
 * error. */
#include "rt/dosrt.h"

const char usage[] =
    "Copies files (except hidden and system files) and directory trees.\r\n\r\n"
    "XCOPY source [destination] [/A | /M] [/D[:date]] [/P] [/S [/E]] [/T] [/V] [/W]\r\n"
    "                           [/C] [/I] [/Q] [/F] [/H] [/R] [/U] [/K] [/Y | /-Y]\r\n\r\n"
    "  source       Specifies the file(s) to copy.\r\n"
    "  destination  Specifies the location and/or name of new files.\r\n"
    "  /A           Copies files with the archive attribute set, doesn't change it.\r\n"
    "  /M           Copies files with the archive attribute set, turns it off.\r\n"
    "  /D:date      Copies files changed on or after the date (m-d-y); /D alone\r\n"
    "               copies files newer than the destination's.\r\n"
    "  /P           Prompts you before creating each destination file.\r\n"
    "  /S           Copies directories and subdirectories except empty ones.\r\n"
    "  /E           Copies any subdirectories, even if empty (with /S).\r\n"
    "  /T           Creates the directory structure but copies no files.\r\n"
    "  /V           Verifies each new file.\r\n"
    "  /W           Prompts you to press a key before copying.\r\n"
    "  /C           Continues copying even if errors occur.\r\n"
    "  /I           A destination that does not exist is a directory.\r\n"
    "  /Q           Does not display file names while copying.\r\n"
    "  /F           Displays full source and destination file names.\r\n"
    "  /H           Copies hidden and system files also.\r\n"
    "  /R           Overwrites read-only files.\r\n"
    "  /U           Copies only files that already exist in destination.\r\n"
    "  /K           Copies attributes. Normally XCOPY resets read-only attributes.\r\n"
    "  /Y           Overwrites existing files without prompting.\r\n"
    "  /-Y          Prompts before overwriting existing files.\r\n";

static int opt_a, opt_m, opt_p, opt_s, opt_e, opt_t, opt_v, opt_w, opt_c, opt_i, opt_q, opt_f, opt_h, opt_r, opt_u,
    opt_k, opt_newer, ask_overwrite = 1;
static u16 since; /* DOS date of /D:date, 0 for none */
static u32 copied;
static int failed; /* the worst exit code so far */
static int matched;
static char file_name[14]; /* the target's own name when it names a file */
/* A target of the folder being copied was there already: the rest of the
 * folder's targets are looked at before they are made, as a copy over an
 * earlier one would otherwise cost a create that fails for each file. */
static int targets_there;

static void report(int code, const char* text, const char* name) {
    out_str(text);
    if (name) out_line2(" - ", name);
    else out_nl();
    if (code > failed) failed = code;
}

static void not_placed(const char* to, int error) { report(5, dos_error_text(error), to); }

static char pending_from[COPY_SLOTS][130];
/* Each source's date and time as its search found them: the copy takes
 * them from there rather than from a call on the opened file. */
static u32 pending_stamp[COPY_SLOTS];

/* Copies the batch begun: each file's data, then each in its place. Without
 * /C a failure leaves the rest of the batch out. */
static u32 finish(void) {
    const unsigned n = copy_pending();
    int stopped = 0;
    for (unsigned i = 0; i < n && !stopped; ++i) {
        const int e = copy_fill(i, pending_from[i], pending_stamp[i]);
        if (e < 0) {
            report(5, dos_error_text(e), copy_target(i));
            stopped = !opt_c;
        }
    }
    const u32 placed = n ? copy_finish(not_placed) : 0;
    copied += placed;
    return placed;
}

/* The same, and without /C a failure so far ends the run. */
static u32 flush(void) {
    const u32 placed = finish();
    if (failed && !opt_c) {
        out_u(copied);
        out_str(" File(s) copied\r\n");
        rt_exit(failed);
    }
    return placed;
}

/* The copies whose data is whole go in place, the rest are dropped, and
 * the run ends with `code`. */
static void stop(int code) {
    static int stopping;
    if (stopping) return; /* a second Ctrl+C while this one prints */
    stopping = 1;
    out_nl();
    copied += copy_finish(not_placed);
    out_u(copied);
    out_str(" File(s) copied\r\n");
    rt_exit(code);
}

/* Ctrl+C, with MS-DOS's code for it. */
static void on_break(void) { stop(2); }

/* A disk error the user answered Abort: the call failed, and nothing half
 * made stays behind. */
static void on_abort(void) { stop(5); }

static void fail(int code, const char* text, const char* name) {
    report(code, text, name);
    if (code == 4) { /* a bad command line or path */
        finish();
        rt_exit(code);
    }
    flush();
}

static int is_folder(const char* path) {
    const int a = dos_get_attributes(path);
    return a >= 0 && (a & 0x10);
}

/* Makes `dir` (a full path, "D:\\..."), and each folder above it that is
 * missing: a source whose top holds only folders leaves the target's top
 * to be made with its first subfolder. */
static void make_folder(const char* dir) {
    if (is_folder(dir)) return;
    char part[130];
    rt_strcpy(part, dir);
    for (char* p = part + 3; *p; ++p) {
        if (*p != '\\') continue;
        *p = 0;
        if (!is_folder(part)) dos_mkdir(part);
        *p = '\\';
    }
    const int e = dos_mkdir(part);
    if (e < 0) fail(4, "Unable to create directory", dir);
}

static void show(const char* from, const char* to) {
    if (opt_q) return;
    out_str(from);
    if (opt_f) {
        out_str(" -> ");
        out_str(to);
    }
    out_nl();
}

/* A slot for the copy to `to` (see copy_open), the batch put in place
 * first when it is full or holds the handles. */
static int open_copy(const char* to, int old, u16 attributes) {
    if (copy_pending() == COPY_SLOTS) flush();
    int slot = copy_open(to, old, attributes);
    if (slot == -4 && copy_pending()) {
        flush();
        slot = copy_open(to, old, attributes);
    }
    return slot;
}

/* `fresh`: `to` lies in a folder this run made, so it cannot be there. */
static void copy_file(const char* from, const char* to, const struct dos_find* f, int fresh) {
    const u16 kept = opt_k ? f->attributes : (u16)(f->attributes & ~0x01);
    const u16 attributes = (u16)((kept & 0x27) | 0x20);
    int old = -1, slot = -1;
    if (!opt_u && !opt_newer && !opt_p && !targets_there) {
        /* Nothing to ask or compare first: the copy is made under its own
         * name by a call that fails where the name is taken, and only
         * then is the target looked at. */
        slot = open_copy(to, -1, attributes);
        if (slot < 0) old = dos_get_attributes(to);
        if (old >= 0) targets_there = 1;
        if (slot < 0 && old < 0) {
            show(from, to);
            fail(5, dos_error_text(slot), to);
            return;
        }
    } else if (!fresh) {
        old = dos_get_attributes(to);
    }
    if (slot < 0) {
        if (opt_u && old < 0) return;
        if (old >= 0 && (old & 0x10)) {
            fail(5, "Access denied", to);
            return;
        }
        if (opt_newer && old >= 0) {
            const int h = dos_open(to, 0);
            u16 date = 0, time = 0;
            if (h >= 0) {
                dos_get_time(h, &date, &time);
                dos_close(h);
            }
            if (((u32)date << 16 | time) >= ((u32)f->date << 16 | f->time)) return;
        }
        char question[200];
        /* What is asked for is on the disk before the question. */
        if (opt_p || (old >= 0 && ask_overwrite)) flush();
        if (opt_p) {
            rt_strcpy(question, from);
            rt_strcat(question, " (Y/N)?");
            const int a = rt_ask(question, "YN");
            if (a < 0) rt_exit(2);
            if (a == 1) return;
        }
        if (old >= 0 && ask_overwrite) {
            rt_strcpy(question, "Overwrite ");
            rt_strcat(question, to);
            rt_strcat(question, " (Yes/No/All)?");
            const int a = rt_ask(question, "YNA");
            if (a < 0) rt_exit(2);
            if (a == 1) return;
            if (a == 2) ask_overwrite = 0;
        }
        if (old >= 0 && (old & 0x01) && !opt_r) {
            fail(5, "Access denied", to);
            return;
        }
        show(from, to);
        slot = open_copy(to, old, attributes);
        if (slot < 0) {
            fail(5, dos_error_text(slot), to);
            return;
        }
    } else {
        show(from, to);
    }
    rt_strcpy(pending_from[slot], from);
    pending_stamp[slot] = (u32)f->date << 16 | f->time;
    /* The source's archive bit goes once its copy is in place. */
    if (opt_m && flush()) dos_set_attributes(from, (u16)(f->attributes & ~0x20));
}

/* A search of `spec` that answered `e`: only "no more files", "file not
 * found" and "path not found" say it found all there was. Any other
 * error (a directory that could not be read) would otherwise end the
 * folder's copy early as if it had been whole, and the run would answer 0
 * for a copy it did not finish. */
static void search_ended(int e, const char* spec) {
    if (e == -18 || e == -2 || e == -3) return;
    fail(5, dos_error_text(e), spec);
}

/* The folders one search met among a folder's files, to be copied after
 * them: their names one after another, each level's above its caller's. */
static char folders_met[4096];
static unsigned folders_used;

/* Copies the matches of `pattern` in `src` to `dst`, then (with /S) each
 * folder below. `dst` is made when the first file goes into it, or at once
 * with /E and /T. Where the pattern takes every name, the search for the
 * files also finds the folders, which spares a second pass over a folder
 * (a call for each of its files); where the names would not fit, or the
 * search failed before its end, the folders are looked for anew. */
static void copy_tree(const char* src, const char* dst, const char* pattern, int top) {
    char spec[130], from[130], to[130];
    struct dos_find f;
    if (!rt_join(spec, sizeof spec, src, pattern)) {
        fail(4, "Path too long", src);
        return;
    }
    int made = is_folder(dst);
    targets_there = 0;
    /* A folder made here holds only what this run puts in it. */
    const int fresh = !made && !(top && file_name[0]);
    if (opt_e || opt_t) {
        make_folder(dst);
        made = 1;
    }
    const int both = opt_s && !opt_t && !rt_strcmp(pattern, "*.*");
    const unsigned first_met = folders_used;
    int all_met = both;
    u16 kinds = opt_h ? 0x07 : 0x01;
    if (both) kinds |= 0x10;
    int e = opt_t ? -18 : dos_find_first(spec, kinds, &f);
    if (e == 0) do {
            if (f.attributes & 0x10) {
                if (f.name[0] == '.') continue;
                const unsigned n = rt_strlen(f.name) + 1;
                if (folders_used + n > sizeof folders_met) {
                    all_met = 0;
                    continue;
                }
                memcpy(folders_met + folders_used, f.name, n);
                folders_used += n;
                continue;
            }
            matched = 1;
            if ((opt_a || opt_m) && !(f.attributes & 0x20)) continue;
            if (since && f.date < since) continue;
            if (!rt_join(from, sizeof from, src, f.name) ||
                !rt_join(to, sizeof to, dst, top && file_name[0] ? file_name : f.name)) {
                fail(4, "Path too long", f.name);
                continue;
            }
            if (!made) {
                make_folder(dst);
                made = 1;
            }
            copy_file(from, to, &f, fresh);
            /* Several sources into one file name: each replaces the last. */
            if (top && file_name[0]) flush();
        } while ((e = dos_find_next(&f)) == 0);
    if (e != -18 && e != -2 && e != -3) all_met = 0;
    search_ended(e, spec);
    if (!opt_s) return;
    if (all_met) {
        /* Each level below puts its names above these and takes them off
         * again before it returns. */
        for (unsigned at = first_met; at < folders_used; at += rt_strlen(folders_met + at) + 1) {
            const char* name = folders_met + at;
            if (!rt_join(from, sizeof from, src, name) || !rt_join(to, sizeof to, dst, name)) {
                fail(4, "Path too long", name);
                continue;
            }
            copy_tree(from, to, pattern, 0);
        }
        folders_used = first_met;
        return;
    }
    folders_used = first_met;
    if (!rt_join(spec, sizeof spec, src, "*.*")) return;
    e = dos_find_first(spec, opt_h ? 0x17 : 0x11, &f);
    if (e == 0) do {
            if (!(f.attributes & 0x10) || f.name[0] == '.') continue;
            if (!rt_join(from, sizeof from, src, f.name) || !rt_join(to, sizeof to, dst, f.name)) {
                fail(4, "Path too long", f.name);
                continue;
            }
            copy_tree(from, to, pattern, 0);
        } while ((e = dos_find_next(&f)) == 0);
    search_ended(e, spec);
}

/* m-d-y with '-', '/' or '.', the year in two or four digits. */
static u16 parse_date(const char* s) {
    long part[3];
    for (int i = 0; i < 3; ++i) {
        part[i] = rt_parse_u(&s);
        if (part[i] < 0) return 0;
        if (i < 2 && *s != '-' && *s != '/' && *s != '.') return 0;
        if (i < 2) ++s;
    }
    if (*s) return 0;
    long y = part[2] < 80 ? part[2] + 2000 : part[2] < 100 ? part[2] + 1900 : part[2];
    if (part[0] < 1 || part[0] > 12 || part[1] < 1 || part[1] > 31 || y < 1980 || y > 2107) return 0;
    return (u16)(((y - 1980) << 9) | (part[0] << 5) | part[1]);
}

int main(int argc, char** argv) {
    const char* source = 0;
    const char* target = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v;
        if (w[0] != '/') {
            if (!source)
                source = rt_unquote(argv[i]);
            else if (!target)
                target = rt_unquote(argv[i]);
            else
                fail(4, "Too many parameters", w);
            continue;
        }
        static const struct {
            const char* name;
            int* flag;
        } flags[] = {{"A", &opt_a}, {"M", &opt_m}, {"P", &opt_p}, {"S", &opt_s}, {"E", &opt_e}, {"T", &opt_t},
                     {"V", &opt_v}, {"W", &opt_w}, {"C", &opt_c}, {"I", &opt_i}, {"Q", &opt_q}, {"F", &opt_f},
                     {"H", &opt_h}, {"R", &opt_r}, {"U", &opt_u}, {"K", &opt_k}};
        int known = 0;
        for (unsigned k = 0; k < sizeof flags / sizeof flags[0]; ++k)
            if (rt_switch(w, flags[k].name)) *flags[k].flag = known = 1;
        if (known) continue;
        if (rt_switch(w, "Y")) {
            ask_overwrite = 0;
        } else if (rt_switch(w, "-Y")) {
            ask_overwrite = 1;
        } else if (rt_switch(w, "D")) {
            opt_newer = 1;
        } else if ((v = rt_switch_value(w, "D")) != 0 && w[2] == ':') {
            since = parse_date(v);
            if (!since) fail(4, "Invalid date", w);
        } else {
            out_line2("Invalid switch - ", w);
            return 4;
        }
    }
    if (!source) fail(4, "Required parameter missing", 0);
    rt_on_break(on_break);
    rt_on_abort(on_abort);
    char src[130], dst[130], pattern[14];
    if (dos_truename(source, src) < 0) fail(4, "Invalid path", source);
    if (is_folder(src)) {
        rt_strcpy(pattern, "*.*");
    } else {
        char* leaf = rt_leaf(src);
        if (rt_strlen(leaf) > 12) fail(4, "Invalid path", source);
        rt_strcpy(pattern, leaf);
        leaf[leaf - src > 3 ? -1 : 0] = 0;
        if (!is_folder(src) && rt_strlen(src) > 3) fail(4, "Invalid path", source);
    }
    if (dos_truename(target ? target : ".", dst) < 0) fail(4, "Invalid path", target);
    const unsigned dl = rt_strlen(dst);
    if (dl > 3 && dst[dl - 1] == '\\') dst[dl - 1] = 0;
    /* A target that is no folder yet: a file name for one file, else a
     * folder (/I, a '\' at its end), else the user says which. */
    const unsigned tl = target ? rt_strlen(target) : 0;
    if (!is_folder(dst)) {
        const int several = rt_has_wild(pattern) || opt_s;
        int folder = (tl && (target[tl - 1] == '\\' || target[tl - 1] == ':')) || (opt_i && several);
        if (!folder) {
            out_str("Does ");
            out_str(target);
            const int a = rt_ask(" specify a file name\r\nor directory name on the target\r\n(F = file, D = directory)?",
                                 "FD");
            if (a < 0) rt_exit(2);
            folder = a == 1;
        }
        if (!folder) {
            char* leaf = rt_leaf(dst);
            if (rt_strlen(leaf) > 12) fail(4, "Invalid path", target);
            rt_strcpy(file_name, leaf);
            leaf[leaf - dst > 3 ? -1 : 0] = 0;
        }
    }
    /* A tree copied into itself would never end. */
    const unsigned sl = rt_strlen(src);
    if (opt_s && !rt_strnicmp(src, dst, sl) && (dst[sl] == '\\' || dst[sl] == 0 || src[sl - 1] == '\\'))
        fail(4, "Cannot perform a cyclic copy", 0);
    if (opt_w) {
        out_str("Press any key to begin copying file(s)");
        out_flush();
        rt_getkey();
        out_nl();
    }
    if (opt_v) {
        struct rt_regs r = {0};
        r.ax = 0x2E01; /* DOS verifies every write */
        rt_intr(0x21, &r);
    }
    if (!opt_q) out_str("Reading source file(s)...\r\n");
    if (opt_t) opt_s = 1; /* the structure is the folders below */
    copy_tree(src, dst, pattern, 1);
    flush();
    if (!matched && !opt_t) out_line2("File not found - ", pattern);
    out_u(copied);
    out_str(" File(s) copied\r\n");
    if (!copied && !failed && !opt_t) return 1;
    return failed;
}
