#!/usr/bin/env python3
"""Makes the built-in game database's tables from the shared facts.

    tools/make_game_database.py [releases.json] [output.cpp]

Reads ../shared/gamedb/releases.json (the default) and writes
src/dos/game_database_rows.cpp: the game, release and file tables (the key
index and the known sizes are derived from them when the program starts).
Row 0 of each table is 2400 A.D., as the program has always carried it; the
file's games follow in the order of their ids. The output is passed through
clang-format when it is installed, so that running the tool again gives the
committed file byte for byte.

Key files. All key files of a release must be present for a match, so only
files a copy always keeps qualify: the start program, and the release's
other candidate files unless a user may delete or replace them (saved
games, configuration files, documents and readers, the collection's
"*_" backup copies of programs) or they are not distinctive (the same size
and CRC-32 in a release of another game, such as DOS4GW.EXE). Of those, the
start program first and the others by size (the facts' order), a release
takes two; a third joins when the second is smaller than 170,000 bytes,
since small files tell releases apart less surely. The threshold makes the file table
hold 1,162 rows, the size the tables are built for. The facts hold no
configuration files a copy keeps and no separate 3dfx programs, renames or
patches, so every release of the file has none.

Game ids: the title's words (split at blanks), lower case, with everything
but a-z and 0-9 left out, empty words dropped, joined by "_". When an id is
taken already, the year of the game's first release is added ("_1993"),
then "_2", "_3" and so on until it is free.

Descriptors: written from the era (the year of the game's first release,
or the original year where the catalogue lists a later re-release) and the
game's known needs; see EraMachine and the tables below it.
"""

import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def DefaultFacts():
    """../shared beside the checkout, or beside the main checkout of a worktree."""
    roots = [ROOT]
    try:
        common = subprocess.run(
            ["git", "rev-parse", "--path-format=absolute", "--git-common-dir"],
            cwd=ROOT,
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        roots.append(os.path.dirname(common))
    except (OSError, subprocess.CalledProcessError):
        pass
    for root in roots:
        path = os.path.join(root, "..", "shared", "gamedb", "releases.json")
        if os.path.exists(path):
            return os.path.normpath(path)
    return os.path.join(ROOT, "..", "shared", "gamedb", "releases.json")

DEFAULT_OUT = os.path.join(ROOT, "src", "dos", "game_database_rows.cpp")

GAME_COUNT = 487
RELEASE_COUNT = 531
FILE_COUNT = 1162
THIRD_KEY_BELOW = 170000

# Row 0, unchanged.
FIRST_GAME = (
    "2400_ad",
    "2400 A.D.",
    "[korvane]\nversion = 1\n\n[game]\nname = 2400 A.D.\nfolder = C:\\2400AD\n\n[machine]\nmodel = 386sx_20\n"
    "turbo = off\nvideo = ega\n\n[run]\nexe = 2400AD.EXE\n",
)
FIRST_FILES = [(26496, 0x5A7EEE96, "2400AD.EXE"), (32768, 0x24A50509, "TILES.16")]

# The year a game first came out for the PC where the catalogue's only
# releases are later re-issues: the machine is chosen for the game's era.
ORIGINAL_YEAR = {
    "DOOM": 1993,
    "Ultima IV: Quest of the Avatar": 1987,
    "Gabriel Knight: Sins of the Fathers": 1993,
    "Quest for Glory: Shadows of Darkness": 1994,
    "Indiana Jones and the Fate of Atlantis": 1992,
    "Star Wars: Rebel Assault": 1993,
    "Another World": 1992,
    "Flashback: The Quest for Identity": 1993,
    "Crystal Caves": 1991,
    "Wacky Wheels": 1994,
    "Betrayal at Krondor": 1993,
    "Gunship": 1986,
    "Supaplex": 1991,
    "Sorcerer": 1984,
    "Spellbreaker": 1985,
    "Jetpack": 1993,
}

# Games whose boxes ask for a Pentium.
NEEDS_PENTIUM = {"Quake", "Carmageddon", "Dungeon Keeper", "Chasm: The Rift"}

# Games that need expanded memory (EMS) for their sound or detail levels.
NEEDS_EMS = {
    "Falcon 3.0",
    "Star Wars: X-Wing",
    "Star Wars: TIE Fighter",
    "Aces of the Pacific",
    "Red Baron",
    "Secret Weapons of the Luftwaffe",
}
EMS_KB = 4096

# Flight and space combat simulations, flown with a joystick.
NEEDS_JOYSTICK = {
    "Falcon 3.0",
    "F-15 Strike Eagle",
    "F-15 Strike Eagle II",
    "F-15 Strike Eagle III",
    "F-19 Stealth Fighter",
    "F-117A Nighthawk Stealth Fighter 2.0",
    "Gunship",
    "Gunship 2000",
    "Comanche: Maximum Overkill",
    "Red Baron",
    "Aces of the Pacific",
    "Aces Over Europe",
    "Chuck Yeager's Advanced Flight Trainer",
    "Chuck Yeager's Air Combat",
    "Jetfighter: The Adventure",
    "LHX: Attack Chopper",
    "Their Finest Hour: The Battle of Britain",
    "Secret Weapons of the Luftwaffe",
    "Battlehawks 1942",
    "1942: The Pacific Air War",
    "Tornado",
    "Su-27 Flanker",
    "A-10 Tank Killer",
    "Strike Commander",
    "Star Wars: X-Wing",
    "Star Wars: TIE Fighter",
    "Wing Commander III: Heart of the Tiger",
    "Wing Commander: Privateer",
    "Wing Commander Armada",
    "Wing Commander Academy",
}

# Genres whose speed follows the processor's in the 1980s.
TIMED_GENRES = {"Action", "Racing - Driving", "Sports", "Simulation"}

DOCUMENT_EXTENSIONS = {"TXT", "DOC", "WRI", "HLP", "PDF", "GIF", "HTM", "HTML"}
USER_FILE_EXTENSIONS = {"SAV", "SVE", "CFG", "INI"}
DOCUMENT_FOLDERS = {"DOC", "DOCS", "HTML"}
SETUP_PROGRAMS = re.compile(r"^(SETUP|SETMAIN|SETSOUND|SETMUSE|SETSND)\w*\.(EXE|COM|BAT)$")


def Fail(message):
    sys.stderr.write("make_game_database: " + message + "\n")
    sys.exit(1)


def DosPath(name):
    return name.replace("\\", "/")


def BaseName(name):
    return DosPath(name).split("/")[-1]


def Extension(name):
    base = BaseName(name)
    return base.rsplit(".", 1)[1] if "." in base else ""


def IsUserFile(name):
    """A file a user may delete or replace: saves, set-up, documents."""
    base, ext = BaseName(name), Extension(name)
    folders = DosPath(name).split("/")[:-1]
    return (
        ext.endswith("_")
        or base.startswith("SAVE")
        or ext in USER_FILE_EXTENSIONS
        or ext in DOCUMENT_EXTENSIONS
        or any(f in DOCUMENT_FOLDERS or f.startswith("ACRO") for f in folders)
    )


def GameId(title):
    words = [re.sub("[^a-z0-9]", "", w.lower()) for w in title.split()]
    return "_".join(w for w in words if w)


def FolderName(title):
    """The game's folder on C:: up to 8 letters and digits of its title."""
    words = [re.sub("[^A-Z0-9]", "", w.upper()) for w in title.split()]
    words = [w for w in words if w]
    if len(words) > 1 and words[0] in ("THE", "A", "AN"):
        words = words[1:]
    name = "".join(words)[:8]
    if not name or name in ("FREEDOS", "TEMP", "DOS", "KORVANE", "CON", "NUL", "AUX", "PRN") or re.match(
        r"^(COM|LPT)[1-9]$", name
    ):
        name = "GAME"
    return name


def Genres(release):
    g = release["genre"]
    return set(g if isinstance(g, list) else [g])


def EraMachine(title, year, genres, exe):
    """[machine], [sound], [dos] and [input] lines by era and known needs."""
    machine, sound, dos, inputs = [], [], [], []
    upper_exe = BaseName(exe).upper()
    wants_vga = any(mark in upper_exe for mark in ("VGA", "MCGA", "256"))
    # Keys in the order the descriptor writer puts them, so that each text
    # is the writer's own form of itself.
    if title in NEEDS_PENTIUM or year >= 1997:
        machine += ["model = pentium_133", "ram_mb = 32", "video = gd5446"]
    elif year >= 1995:
        machine += ["model = 486dx4_100", "ram_mb = 16", "video = gd5428_vlb"]
    elif year >= 1990:
        machine += ["model = 486dx2_66", "ram_mb = 8", "video = vga"]
    else:
        machine.append("model = 386sx_20")
        if genres & TIMED_GENRES:
            machine.append("turbo = off")
        machine.append("video = " + ("vga" if wants_vga else "cga" if year <= 1986 else "ega"))
    if title == "Carmageddon":
        machine.append("voodoo = on")  # its start program is the 3dfx build
    if year <= 1987:
        sound.append("card = none")
    elif year <= 1989:
        sound.append("card = adlib")
    elif year <= 1991:
        sound.append("card = sb20")
    elif year <= 1993:
        sound.append("card = sbpro2")
    else:
        sound.append("card = sb16")
    if title in NEEDS_EMS:
        dos += ["memory = ems", "ems_kb = %d" % EMS_KB]
    if title in NEEDS_JOYSTICK:
        inputs.append("joystick = standard")
    return machine, sound, dos, inputs


def Section(name, lines):
    return "[%s]\n%s" % (name, "".join(line + "\n" for line in lines)) if lines else ""


def Descriptor(title, folder, year, genres, exe, setup):
    machine, sound, dos, inputs = EraMachine(title, year, genres, exe)
    run = ["exe = " + exe.replace("/", "\\")]
    if setup:
        run.append("setup_exe = " + setup.replace("/", "\\"))
    parts = [
        "[korvane]\nversion = 1\n",
        Section("game", ["name = " + title, "folder = C:\\" + folder]),
        Section("machine", machine),
        Section("sound", sound),
        Section("input", inputs),
        Section("dos", dos),
        Section("run", run),
    ]
    return "\n".join(p for p in parts if p)


def SetupOf(release):
    for f in release["candidate_key_files"]:
        if SETUP_PROGRAMS.match(BaseName(f["name"])) and not BaseName(f["name"]).startswith("SETUPS"):
            return DosPath(f["name"])
    return ""


def KeyFiles(release, game_of_pair, game):
    start = DosPath(release["run_exe"])
    chosen = []
    for f in release["candidate_key_files"]:
        name = DosPath(f["name"])
        pair = (f["size"], int(f["crc32"], 16))
        if name != start:
            if IsUserFile(name) or game_of_pair[pair] - {game}:
                continue
        row = (f["size"], int(f["crc32"], 16), name)
        # The start program leads, where the facts list it later.
        chosen.insert(0, row) if name == start else chosen.append(row)
    if not chosen:
        Fail("no key file for a release of " + release["run_exe"])
    take = 3 if len(chosen) > 2 and chosen[1][0] < THIRD_KEY_BELOW else 2
    return chosen[:take]


def CString(text):
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif 32 <= ord(c) < 127:
            out.append(c)
        else:
            Fail("a character that is not ASCII: %r" % text)
    return '"' + "".join(out) + '"'


def CLines(text):
    """A text as adjacent literals, one per line of it."""
    lines = text.splitlines(True)
    return "\n".join("     " + CString(line) for line in lines)


def Build(facts):
    games = []
    for entry in facts:
        title = entry["title"].strip()
        releases = entry["releases"]
        if not title or not releases:
            Fail("a game without a title or a release")
        games.append({"title": title, "id": GameId(title), "releases": releases})

    # Ids: taken in the file's order so that a clash keeps the first game's.
    taken = {FIRST_GAME[0]}
    for g in games:
        base = g["id"]
        if not base:
            Fail("the title %r has no word" % g["title"])
        gid = base
        if gid in taken:
            gid = "%s_%s" % (base, g["releases"][0]["year"])
            n = 2
            while gid in taken:
                gid = "%s_%d" % (base, n)
                n += 1
        taken.add(gid)
        g["id"] = gid
    games.sort(key=lambda g: g["id"].encode())

    game_of_pair = {}
    for number, g in enumerate(games, 1):
        for r in g["releases"]:
            for f in r["candidate_key_files"]:
                game_of_pair.setdefault((f["size"], int(f["crc32"], 16)), set()).add(number)

    game_rows = [FIRST_GAME]
    release_rows = [(0, 0, len(FIRST_FILES), None)]
    file_rows = list(FIRST_FILES)
    machines = [(FIRST_GAME[0], FIRST_GAME[1], "386sx_20", "ega", "turbo off", "default", "")]
    for number, g in enumerate(games, 1):
        title = g["title"]
        year = min(int(r["year"]) for r in g["releases"])
        year = ORIGINAL_YEAR.get(title, year)
        genres = set()
        for r in g["releases"]:
            genres |= Genres(r)
        exe = DosPath(g["releases"][0]["run_exe"])
        setups = [SetupOf(r) for r in g["releases"]]
        setup = setups[0] if all(s == setups[0] for s in setups) else ""
        folder = FolderName(title)
        text = Descriptor(title, folder, year, genres, exe, setup)
        game_rows.append((g["id"], title, text))
        m, s, d, i = EraMachine(title, year, genres, exe)
        values = dict(line.split(" = ") for line in m + s + d + i)
        machines.append(
            (
                g["id"],
                title,
                values["model"],
                values["video"],
                ", ".join(
                    x
                    for x in (
                        "turbo off" if values.get("turbo") == "off" else "",
                        ("%s MB" % values["ram_mb"]) if "ram_mb" in values else "",
                        "3dfx" if values.get("voodoo") == "on" else "",
                    )
                    if x
                ),
                values["card"],
                ", ".join(
                    x
                    for x in (
                        ("EMS %s KB" % values["ems_kb"]) if "ems_kb" in values else "",
                        "joystick" if "joystick" in values else "",
                    )
                    if x
                ),
            )
        )
        for r, own_setup in zip(g["releases"], setups):
            keys = KeyFiles(r, game_of_pair, number)
            fragment = []
            if DosPath(r["run_exe"]) != exe:
                fragment.append("exe = " + r["run_exe"].replace("/", "\\"))
            if own_setup and own_setup != setup:
                fragment.append("setup_exe = " + own_setup.replace("/", "\\"))
            release_rows.append((number, len(file_rows), len(keys), Section("run", fragment) or None))
            file_rows += keys

    if (len(game_rows), len(release_rows), len(file_rows)) != (GAME_COUNT, RELEASE_COUNT, FILE_COUNT):
        Fail(
            "the tables hold %d games, %d releases and %d files instead of %d, %d and %d"
            % (len(game_rows), len(release_rows), len(file_rows), GAME_COUNT, RELEASE_COUNT, FILE_COUNT)
        )
    # No release of one game may match a copy of another's key files alone.
    keysets = []
    for number, first, count, _ in release_rows:
        keysets.append((number, set(file_rows[first : first + count])))
    for a, (game_a, keys_a) in enumerate(keysets):
        for b, (game_b, keys_b) in enumerate(keysets):
            if game_a != game_b and keys_b <= keys_a:
                Fail("release %d matches every copy of release %d" % (b, a))
    return game_rows, release_rows, file_rows, machines


def Write(path, game_rows, release_rows, file_rows):
    out = [
        "// The built-in game database's rows, made by tools/make_game_database.py",
        "// from the shared release facts: change the tool and run it again rather",
        "// than editing this file.",
        '#include "dos/game_database_rows.h"',
        "",
        "const DatabaseGame kDatabaseGames[] = {",
    ]
    for gid, title, text in game_rows:
        out.append("    {%s, %s,\n%s}," % (CString(gid), CString(title), CLines(text)))
    out += ["};", "const size_t kDatabaseGameCount = sizeof kDatabaseGames / sizeof kDatabaseGames[0];", ""]
    out.append("const DatabaseRelease kDatabaseReleases[] = {")
    for game, first, keys, fragment in release_rows:
        frag = CString(fragment) if fragment else "nullptr"
        out.append("    {%d, %d, %d, 0, 0, 0, nullptr, nullptr, %s}," % (game, first, keys, frag))
    out += [
        "};",
        "const size_t kDatabaseReleaseCount = sizeof kDatabaseReleases / sizeof kDatabaseReleases[0];",
        "",
        "const DatabaseFile kDatabaseFiles[] = {",
    ]
    for size, crc, name in file_rows:
        out.append("    {%d, 0x%08X, %s}," % (size, crc, CString(name)))
    out += ["};", "const size_t kDatabaseFileCount = sizeof kDatabaseFiles / sizeof kDatabaseFiles[0];", ""]
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(out))
    formatter = shutil.which("clang-format-14") or shutil.which("clang-format")
    if formatter:
        subprocess.run([formatter, "-i", "--style=file", path], check=True, cwd=ROOT)


def WriteTable(path, machines):
    """The table of docs/gamedb.md between its markers."""
    with open(path) as f:
        doc = f.read()
    begin, end = "<!-- games: begin -->\n", "<!-- games: end -->\n"
    if begin not in doc or end not in doc:
        Fail(path + " lacks the table's markers")
    rows = ["| # | Game | Id | Model | Video | Also | Sound | Needs |", "|---|---|---|---|---|---|---|---|"]
    for n, (gid, title, model, video, also, card, needs) in enumerate(machines):
        rows.append(
            "| %d | %s | %s | %s | %s | %s | %s | %s |"
            % (n, title.replace("|", "\\|"), gid, model, video, also, card, needs)
        )
    head, rest = doc.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w", newline="\n") as f:
        f.write(head + begin + "\n".join(rows) + "\n" + end + tail)


def main():
    facts_path = sys.argv[1] if len(sys.argv) > 1 else DefaultFacts()
    out_path = sys.argv[2] if len(sys.argv) > 2 else DEFAULT_OUT
    with open(facts_path) as f:
        facts = json.load(f)
    game_rows, release_rows, file_rows, machines = Build(facts)
    Write(out_path, game_rows, release_rows, file_rows)
    doc = os.path.join(ROOT, "docs", "gamedb.md")
    if os.path.exists(doc):
        WriteTable(doc, machines)
    print("%d games, %d releases, %d files" % (len(game_rows), len(release_rows), len(file_rows)))


if __name__ == "__main__":
    main()
