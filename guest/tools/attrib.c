/* output: ATTRIB.COM
 * ATTRIB [+R|-R] [+A|-A] [+S|-S] [+H|-H] [path] [/S]: shows or changes
 * file attributes through DOS (INT 21h AX=4301h), so a folder disk's
 * write-back sees each change. A hidden or system file keeps its other
 * attributes unless the same command also changes its H or S, as MS-DOS
 * does. A named folder without wildcards is itself shown or changed. */
#include "rt/dosrt.h"

/* Reads attribute letters into two masks, settles the path argument into a starting folder and a
   name pattern, and then visits the matches. Argument parsing in main must finish first, because
   the shared masks decide whether each match is listed or changed. A folder named without /S goes
   straight to the per-entry step; anything else passes through the folder walk, which calls that
   same step. Shared flags carry the outcome back to the exit code. */
const char usage[] =
    "Displays or changes file attributes.\r\n\r\n"
    "ATTRIB [+R | -R] [+A | -A] [+S | -S] [+H | -H] [[drive:][path]filename] [/S]\r\n\r\n"
    "  +   Sets an attribute.\r\n"
    "  -   Clears an attribute.\r\n"
    "  R   Read-only file attribute.\r\n"
    "  A   Archive file attribute.\r\n"
    "  S   System file attribute.\r\n"
    "  H   Hidden file attribute.\r\n"
    "  /S  Processes files in all directories in the specified path.\r\n";

/* The two masks never share a bit, since the later sign wins: "+R -R" leaves R in clear_bits only. */
static u16 set_bits, clear_bits;
static int recurse, matched, failed;

static int bit_of(int c) {
    switch (rt_toupper(c)) {
    case 'R': return 0x01;
    case 'H': return 0x02;
    case 'S': return 0x04;
    case 'A': return 0x20;
    default: return 0;
    }
}

static void one(const char* path, u16 attributes) {
    /* Set before the refusals below, so a skipped hidden or system file still counts as found. */
    matched = 1;
    if (!set_bits && !clear_bits) {
        out_str(attributes & 0x20 ? "A  " : "   ");
        out_char(attributes & 0x04 ? 'S' : ' ');
        out_char(attributes & 0x02 ? 'H' : ' ');
        out_char(attributes & 0x01 ? 'R' : ' ');
        out_str("     ");
        out_str(path);
        out_nl();
        return;
    }
    const u16 touched = set_bits | clear_bits;
    if ((attributes & 0x04) && !(touched & 0x04)) {
        out_line2("Not resetting system file ", path);
        return;
    }
    if ((attributes & 0x02) && !(touched & 0x02)) {
        out_line2("Not resetting hidden file ", path);
        return;
    }
    /* Mask 0x37 keeps the folder bit 0x10 along with A, S, H and R. With -R +H, 0x21 becomes 0x22. */
    const u16 now = (u16)(((attributes & ~clear_bits) | set_bits) & 0x37);
    const int e = dos_set_attributes(path, now);
    if (e < 0) {
        out_str(dos_error_text(e));
        out_line2(" - ", path);
        failed = 1;
    }
}

/* `dir` is a full path ending without '\' (but "C:\" for a root). */
static int walk(const char* dir, const char* pattern) {
    char spec[130], path[130];
    /* Each level of recursion has its own search state, so the outer search can go on after a
       subfolder is done. */
    struct dos_find f;
    if (!rt_join(spec, sizeof spec, dir, pattern)) {
        out_line2("Path too long - ", dir);
        return 0;
    }
    if (dos_find_first(spec, 0x07, &f) == 0) do {
            if (rt_join(path, sizeof path, dir, f.name)) one(path, f.attributes);
        } while (dos_find_next(&f) == 0);
    if (!recurse) return 1;
    if (!rt_join(spec, sizeof spec, dir, "*.*")) return 0;
    /* Adding 0x10 makes DOS return folders as well as ordinary files, hence the test below.
       Skipping names that start with a dot keeps "." and ".." from recursing without end. */
    if (dos_find_first(spec, 0x17, &f) == 0) do {
            if (!(f.attributes & 0x10) || f.name[0] == '.') continue;
            if (rt_join(path, sizeof path, dir, f.name)) walk(path, pattern);
        } while (dos_find_next(&f) == 0);
    return 1;
}

int main(int argc, char** argv) {
    const char* spec = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] == '+' || w[0] == '-') {
            /* Takes sign and letter in pairs, so "+R-A" works but "+RA" is refused. A lone "+"
               fails on its terminator before the step of two could pass it. */
            for (const char* p = w; *p; p += 2) {
                const int b = (p[0] == '+' || p[0] == '-') ? bit_of(p[1]) : 0;
                if (!b) {
                    out_line2("Parameter format not correct - ", w);
                    return 1;
                }
                if (p[0] == '+')
                    set_bits |= (u16)b, clear_bits &= (u16)~b;
                else
                    clear_bits |= (u16)b, set_bits &= (u16)~b;
            }
        } else if (rt_switch(w, "S")) {
            recurse = 1;
        } else if (w[0] == '/') {
            rt_bad_switch(w);
        } else if (!spec) {
            spec = rt_unquote(argv[i]);
        } else {
            out_line2("Too many parameters - ", w);
            return 1;
        }
    }
    char full[130], dir[130];
    if (dos_truename(spec ? spec : "*.*", full) < 0) {
        out_line2("Path not found - ", spec ? spec : "");
        return 1;
    }
    const int a = rt_has_wild(full) ? -1 : dos_get_attributes(full);
    if (a >= 0 && (a & 0x10) && !recurse) {
        one(full, (u16)a);
        return 0;
    }
    rt_strcpy(dir, full);
    char* leaf = rt_leaf(dir);
    char pattern[14];
    if (a >= 0 && (a & 0x10)) {
        rt_strcpy(pattern, "*.*");
    } else {
        /* An 8.3 name has at most 12 characters, which fits pattern with its terminator. */
        if (rt_strlen(leaf) > 12) {
            out_line2("File not found - ", spec);
            return 1;
        }
        /* Copied before the cut below, which may overwrite the leaf's first character: "C:\A.TXT"
           becomes "C:\", while "C:\DOS\A.TXT" becomes "C:\DOS". */
        rt_strcpy(pattern, leaf);
        /* Keep the root's '\'; drop the one before a leaf elsewhere. */
        leaf[leaf - dir > 3 ? -1 : 0] = 0;
    }
    walk(dir, pattern);
    if (!matched) {
        out_line2("File not found - ", spec ? spec : "*.*");
        return 1;
    }
    return failed;
}
