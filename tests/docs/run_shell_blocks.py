#!/usr/bin/env python3
"""Runs the shell blocks of README.md and docs/*.md as a reader would.

A block fenced with ```sh is a command that runs without a display; blocks
fenced otherwise (```text) need a window, a network peer or another build and
are only shown. Each block runs with `bash -e` in a scratch folder that holds
what the documents name relative to the checkout: `build` (the build folder),
`tools` and the FreeDOS boot floppy; HOME points into the scratch folder, so
the program's settings of the user running the tests are never touched.

    run_shell_blocks.py SOURCE_DIR BUILD_DIR FREEDOS_FLOPPY SCRATCH_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys

BLOCK = re.compile(r"^```sh\n(.*?)^```$", re.M | re.S)


def main():
    source, build, floppy, scratch = sys.argv[1:5]
    documents = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    blocks = []
    for path in documents:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for match in BLOCK.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            blocks.append((os.path.relpath(path, source), line, match.group(1)))
    if not blocks:
        print("no ```sh blocks found in README.md and docs/")
        return 1
    failures = 0
    for index, (document, line, block) in enumerate(blocks):
        work = os.path.join(scratch, f"block{index}")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(os.path.join(work, "home"))
        os.symlink(os.path.abspath(build), os.path.join(work, "build"))
        os.symlink(os.path.join(source, "tools"), os.path.join(work, "tools"))
        os.symlink(os.path.abspath(floppy), os.path.join(work, "freedos-boot-1440k.img"))
        env = dict(os.environ)
        env["HOME"] = os.path.join(work, "home")
        env["XDG_DATA_HOME"] = os.path.join(work, "home", ".local", "share")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        try:
            run = subprocess.run(["bash", "-e", "-c", block], cwd=work, env=env, capture_output=True, text=True,
                                 timeout=300, stdin=subprocess.DEVNULL)
            status, output = run.returncode, run.stdout + run.stderr
        except subprocess.TimeoutExpired as e:
            status, output = "timeout", (e.stdout or b"").decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        print(f"{document}:{line}: exit {status}")
        if status != 0:
            failures += 1
            print(block)
            print(output[-4000:])
    print(f"{len(blocks)} blocks, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
