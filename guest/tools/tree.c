/* output: TREE.COM
 * TREE [drive:][path] [/F] [/A]: draws the folder tree, with /F the files
 * of each folder, with /A in plain ASCII instead of the line-drawing
 * characters of code page 437. */
#include "rt/dosrt.h"

/* Prints a folder tree depth first, starting from the named path or the current folder. The path
   is resolved to a full one and checked, a heading with the volume label goes out, and then one
   recursive routine prints each folder's files and subfolders. The levels share a single prefix
   string, which each level extends for its child and cuts back afterwards. */
const char usage[] =
    "Graphically displays the folder structure of a drive or path.\r\n\r\n"
    "TREE [drive:][path] [/F] [/A]\r\n\r\n"
    "   /F   Display the names of the files in each folder.\r\n"
    "   /A   Use ASCII instead of extended characters.\r\n";

static int files, ascii, any_folder;
/* Four characters for each level above the current one, so the room runs out after 39 levels. */
static char prefix[160];

/* The next folder of the search after `f` (f already holds a match when
 * `have` is set): 1 found, 0 none left. */
static int next_folder(struct dos_find* f, int have) {
    for (;;) {
        if (!have) {
            if (dos_find_next(f) != 0) return 0;
        }
        have = 0;
        /* Skipping names that begin with '.' keeps out the "." and ".." entries, which would make
           the recursion endless. */
        if ((f->attributes & 0x10) && f->name[0] != '.') return 1;
    }
}

static void draw(const char* dir) {
    char spec[130], path[130], name[13];
    struct dos_find f;
    const unsigned depth = rt_strlen(prefix);
    if (!rt_join(spec, sizeof spec, dir, "*.*")) return;
    int has_folders = dos_find_first(spec, 0x17, &f) == 0 && next_folder(&f, 1);
    if (files) {
        /* A second search record, since `f` already holds the first folder for the loop below. */
        struct dos_find g;
        int listed = 0;
        if (dos_find_first(spec, 0x07, &g) == 0) do {
                out_str(prefix);
                out_str(has_folders ? (ascii ? "|   " : "\xB3   ") : "    ");
                out_str(g.name);
                out_nl();
                listed = 1;
            } while (dos_find_next(&g) == 0);
        if (listed) {
            out_str(prefix);
            out_str(has_folders ? (ascii ? "|   " : "\xB3   ") : "    ");
            out_nl();
        }
    }
    while (has_folders) {
        /* The name is saved before the search moves on and overwrites `f`; whether another folder
           follows decides between a tee and a corner. */
        rt_strcpy(name, f.name);
        has_folders = next_folder(&f, 0);
        any_folder = 1;
        out_str(prefix);
        out_str(has_folders ? (ascii ? "+---" : "\xC3\xC4\xC4\xC4") : (ascii ? "\\---" : "\xC0\xC4\xC4\xC4"));
        out_str(name);
        out_nl();
        /* A folder too deep or with too long a path is still named, but not entered. */
        if (depth + 4 < sizeof prefix && rt_join(path, sizeof path, dir, name)) {
            rt_strcat(prefix, has_folders ? (ascii ? "|   " : "\xB3   ") : "    ");
            draw(path);
            prefix[depth] = 0;
        }
    }
}

int main(int argc, char** argv) {
    const char* given = 0;
    for (int i = 1; i < argc; ++i) {
        if (rt_switch(argv[i], "F"))
            files = 1;
        else if (rt_switch(argv[i], "A"))
            ascii = 1;
        else if (argv[i][0] == '/')
            rt_bad_switch(argv[i]);
        else if (!given)
            given = rt_unquote(argv[i]);
        else {
            out_line2("Too many parameters - ", argv[i]);
            return 1;
        }
    }
    char full[130];
    if (dos_truename(given ? given : ".", full) < 0) {
        out_line2("Invalid path - ", given);
        return 1;
    }
    const int a = dos_get_attributes(full);
    /* A root such as "C:\" is three characters long and has no directory entry to take attributes
       from. */
    if (rt_strlen(full) > 3 && (a < 0 || !(a & 0x10))) {
        out_line2("Invalid path - ", full);
        return 1;
    }
    /* The volume label, as the header names it. */
    char root[8] = "?:\\*.*";
    struct dos_find v;
    root[0] = full[0];
    out_str("Directory PATH listing");
    if (dos_find_first(root, 0x08, &v) == 0) {
        char label[13];
        unsigned k = 0;
        /* DOS returns a long label with a dot, so "GAMEDISK.ONE" prints as "GAMEDISKONE". */
        for (unsigned j = 0; v.name[j] && k < 12; ++j)
            if (v.name[j] != '.') label[k++] = v.name[j];
        label[k] = 0;
        out_str(" for Volume ");
        out_str(label);
    }
    out_nl();
    if (given) {
        out_str(full);
    } else {
        out_char(full[0]);
        out_str(":.");
    }
    out_nl();
    draw(full);
    if (!any_folder) out_str("No subfolders exist \r\n\r\n");
    return 0;
}
