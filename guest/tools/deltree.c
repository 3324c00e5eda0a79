/* output: DELTREE.COM
 * DELTREE [/Y] path ...: deletes files and folders with everything in
 * them, asking first unless /Y; wildcards name several. Every deletion
 * goes through DOS (attributes cleared with AX=4301h, AH=41h, AH=3Ah), so
 * a folder disk's write-back sees it. Exit code 0, or 1 when a path was
 * not found or something could not be deleted. */
#include "rt/dosrt.h"

const char usage[] =
    "Deletes a directory and all the subdirectories and files in it.\r\n\r\n"
    "To delete one or more files and directories:\r\n"
    "DELTREE [/Y] [drive:]path [[drive:]path[...]]\r\n\r\n"
    "  /Y              Suppresses prompting to confirm you want to delete\r\n"
    "                  the subdirectory.\r\n"
    "  [drive:]path    Specifies the name of the directory you want to delete.\r\n\r\n"
    "Note: Use DELTREE cautiously. Every file and subdirectory within the\r\n"
    "specified directory will be deleted.\r\n";

static int failed;

static void report(int e, const char* path) {
    out_str(dos_error_text(e));
    out_line2(" - ", path);
    failed = 1;
}

static void delete_file(const char* path) {
    dos_set_attributes(path, 0);
    const int e = dos_unlink(path);
    if (e < 0) report(e, path);
}

/* Empties `dir` and removes it. A find is started again after each
 * deletion, so no search runs over entries that changed under it. */
static void delete_tree(const char* dir) {
    char spec[130], path[130];
    struct dos_find f;
    if (!rt_join(spec, sizeof spec, dir, "*.*")) {
        report(-3, dir);
        return;
    }
    int skip = 0; /* entries that could not go, passed over on the next find */
    for (;;) {
        int n = 0, done = 1;
        if (dos_find_first(spec, 0x17, &f) == 0) do {
                if (f.name[0] == '.' || n++ < skip) continue;
                if (!rt_join(path, sizeof path, dir, f.name)) {
                    report(-3, dir);
                    ++skip;
                    done = 0;
                    break;
                }
                const int before = failed;
                failed = 0;
                if (f.attributes & 0x10)
                    delete_tree(path);
                else
                    delete_file(path);
                if (failed) ++skip;
                failed |= before;
                done = 0;
                break;
            } while (dos_find_next(&f) == 0);
        if (done) break;
    }
    dos_set_attributes(dir, 0);
    const int e = dos_rmdir(dir);
    if (e < 0 && !skip) report(e, dir);
}

int main(int argc, char** argv) {
    int yes = 0, paths = 0;
    for (int i = 1; i < argc; ++i) {
        if (rt_switch(argv[i], "Y"))
            yes = 1;
        else if (argv[i][0] == '/')
            rt_bad_switch(argv[i]);
        else
            ++paths;
    }
    if (!paths) {
        out_str("Required parameter missing\r\n");
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/') continue;
        char* given = rt_unquote(argv[i]);
        char dir[130], path[130], question[200];
        struct dos_find f;
        rt_strcpy(dir, given);
        *rt_leaf(dir) = 0;
        int found = 0;
        /* Each deletion changes the folder: start the search again, past
         * the matches already dealt with. */
        for (int done = 0;; ++done) {
            int n = 0, hit = 0;
            if (dos_find_first(given, 0x17, &f) == 0) do {
                    if (f.name[0] == '.' || n++ < done) continue;
                    hit = 1;
                    break;
                } while (dos_find_next(&f) == 0);
            if (!hit) break;
            found = 1;
            if (!rt_join(path, sizeof path, dir, f.name)) {
                report(-3, given);
                continue;
            }
            const int folder = f.attributes & 0x10;
            if (!yes) {
                rt_strcpy(question, folder ? "Delete directory \"" : "Delete file \"");
                rt_strcat(question, path);
                rt_strcat(question, folder ? "\" and all its subdirectories? [yn] " : "\"? [yn] ");
                const int a = rt_ask(question, "YN");
                if (a < 0) return 1;
                if (a == 1) continue;
            }
            out_str("Deleting ");
            out_str(path);
            out_str("...\r\n");
            if (folder)
                delete_tree(path);
            else
                delete_file(path);
            --done; /* the entry is gone: the next match takes its place */
            if (dos_get_attributes(path) >= 0) ++done;
        }
        if (!found) {
            out_line2("File not found - ", given);
            failed = 1;
        }
    }
    return failed;
}
