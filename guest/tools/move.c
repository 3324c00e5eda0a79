/* output: MOVE.COM
 * MOVE [/Y | /-Y] source[,source...] destination: moves files, or renames
 * a folder. On one drive a move is a DOS rename; to another drive the file
 * is copied (under its own name where there is no file of that name, to a
 * temporary name beside the target that replaces it once the data is
 * whole where there is), and only then is the source deleted, so a
 * failure leaves the source and no half-written target, a disk error
 * answered Abort too. An existing target is replaced after asking, unless
 * /Y. */
#include "rt/dosrt.h"

const char usage[] =
    "Moves files and renames files and directories.\r\n\r\n"
    "To move one or more files:\r\n"
    "MOVE [/Y | /-Y] [drive:][path]filename1[,...] destination\r\n\r\n"
    "To rename a directory:\r\n"
    "MOVE [/Y | /-Y] [drive:][path]dirname1 dirname2\r\n\r\n"
    "  [drive:][path]filename1 Specifies the location and name of the file\r\n"
    "                          or files you want to move.\r\n"
    "  destination             Specifies the new location of the file. Destination\r\n"
    "                          can consist of a drive letter and colon, a directory\r\n"
    "                          name, or a combination.\r\n"
    "  [drive:][path]dirname1  Specifies the directory you want to rename.\r\n"
    "  dirname2                Specifies the new name of the directory.\r\n\r\n"
    "  /Y                      Suppresses prompting to confirm overwriting.\r\n"
    "  /-Y                     Causes prompting to confirm overwriting.\r\n";

static int ask = 1, failed;

static void report(int e, const char* from, const char* to) {
    out_str(from);
    out_str(" => ");
    out_str(to);
    out_str(" [");
    out_str(e < 0 ? dos_error_text(e) : "ok");
    out_str("]\r\n");
    if (e < 0) failed = 1;
}

/* A disk error answered Abort: the copy begun is deleted, the source
 * stays. */
static void on_abort(void) {
    copy_finish(0);
    rt_exit(1);
}

static void move_one(const char* from, const char* to) {
    if (!rt_stricmp(from, to)) {
        out_line2("File cannot be copied onto itself - ", from);
        failed = 1;
        return;
    }
    const int old = dos_get_attributes(to);
    if (old >= 0) {
        if (ask) {
            char question[200];
            rt_strcpy(question, "Overwrite ");
            rt_strcat(question, to);
            rt_strcat(question, " (Yes/No/All)? ");
            const int a = rt_ask(question, "YNA");
            if (a < 0) rt_exit(1);
            if (a == 1) return;
            if (a == 2) ask = 0;
        }
        if (old & 0x01) {
            report(-5, from, to);
            return;
        }
    }
    int e;
    if (old >= 0 && (from[0] != to[0] || from[1] != to[1])) {
        e = -17; /* another drive: copied, then the source deleted */
    } else {
        if (old >= 0) dos_unlink(to);
        e = dos_rename(from, to);
    }
    if (e == -17) {
        e = dos_copy_file(from, to, old, 0);
        if (!e) {
            dos_set_attributes(from, 0);
            e = dos_unlink(from);
        }
    }
    report(e, from, to);
}

int main(int argc, char** argv) {
    char* words[40];
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        if (rt_switch(argv[i], "Y"))
            ask = 0;
        else if (rt_switch(argv[i], "-Y"))
            ask = 1;
        else if (argv[i][0] == '/')
            rt_bad_switch(argv[i]);
        else if (n < 40)
            words[n++] = rt_unquote(argv[i]);
    }
    if (n < 2) {
        out_str("Required parameter missing\r\n");
        return 1;
    }
    rt_on_abort(on_abort);
    char dest[130];
    if (dos_truename(words[n - 1], dest) < 0) {
        out_line2("Invalid destination - ", words[n - 1]);
        return 1;
    }
    const int dest_attributes = dos_get_attributes(dest);
    const int into_folder = dest_attributes >= 0 && (dest_attributes & 0x10);
    /* The sources, split at commas as well. */
    char list[260];
    list[0] = 0;
    for (int i = 0; i + 1 < n; ++i) {
        if (rt_strlen(list) + rt_strlen(words[i]) + 2 > sizeof list) break;
        if (list[0]) rt_strcat(list, ",");
        rt_strcat(list, words[i]);
    }
    /* Several files to one file: refused before anything moves. */
    if (!into_folder) {
        struct dos_find f;
        int matches = 0;
        for (const char* p = list; *p; ++p) matches += *p == ',';
        if (!matches && rt_has_wild(list) && dos_find_first(list, 0x07, &f) == 0)
            while (dos_find_next(&f) == 0) ++matches;
        if (matches) {
            out_str("Cannot move multiple files to a single file\r\n");
            return 1;
        }
    }
    int moved = 0;
    for (char* s = list; *s;) {
        char* e = s;
        while (*e && *e != ',') ++e;
        const int more = *e == ',';
        *e = 0;
        char from_spec[130], from[130], to[130];
        struct dos_find f;
        if (*s && dos_truename(s, from_spec) >= 0) {
            const int a = rt_has_wild(from_spec) ? -1 : dos_get_attributes(from_spec);
            if (a >= 0 && (a & 0x10)) {
                /* A folder: renamed (DOS moves no folder to another parent). */
                const int r = into_folder ? -5 : dos_rename(from_spec, dest);
                report(r, from_spec, dest);
                moved = 1;
            } else if (dos_find_first(from_spec, 0x07, &f) < 0) {
                out_line2("File not found - ", s);
                failed = 1;
            } else {
                char dir[130];
                rt_strcpy(dir, from_spec);
                *rt_leaf(dir) = 0;
                /* Matches are found one after another from the start, as
                 * each move takes the file out of the folder. */
                do {
                    if (!rt_join(from, sizeof from, dir, f.name) ||
                        !(into_folder ? rt_join(to, sizeof to, dest, f.name) : rt_join(to, sizeof to, "", dest))) {
                        out_line2("Path too long - ", f.name);
                        failed = 1;
                        break;
                    }
                    move_one(from, to);
                    moved = 1;
                } while (dos_find_next(&f) == 0);
            }
        } else if (*s) {
            out_line2("Path not found - ", s);
            failed = 1;
        }
        s = more ? e + 1 : e;
    }
    return failed || !moved;
}
