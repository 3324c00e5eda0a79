#!/usr/bin/env python3
"""Runs tools/call_graph.py over small planted builds of its own.

Each case compiles a few one-function files into the object layout of a
build (CMakeFiles/korvane_<library>.dir/<source>.o) and checks the script's
verdict: a GUI file that calls the application, while the application calls
the GUI, is one call against the order and one circle across the desktop's
folders, both named; a processor file that calls the desktop is refused too;
the same pair with the upward call through a hook the application installs,
and a circle of two files inside one folder, pass.

    call_graph_test.py <c++ compiler> <script> <work folder>
"""
import os
import shutil
import subprocess
import sys

GUI = "platforms/shared/desktop/gui/probe_menu.cpp"
APP = "platforms/shared/desktop/app/probe_app.cpp"
GUI_OTHER = "platforms/shared/desktop/gui/probe_window.cpp"
CPU = "src/cpu/probe_cpu.cpp"

CASES = [
    # name, {source: text}, expected status, lines the output must hold
    ("upward call in a circle",
     {GUI: "void app_quit();\nvoid gui_menu() { app_quit(); }\n",
      APP: "void gui_menu();\nvoid app_quit() {}\nvoid app_loop() { gui_menu(); }\n"},
     1,
     [f"against the order: {GUI} -> {APP}: app_quit()",
      "circle across the desktop's folders app, gui: 2 files",
      "calls against the order: 1; circles across the desktop's folders: 1"]),
    ("the processor calls the desktop",
     {CPU: "void gui_menu();\nvoid cpu_step() { gui_menu(); }\n",
      GUI: "void gui_menu() {}\n"},
     1,
     [f"against the order: {CPU} -> {GUI}: gui_menu()"]),
    ("the upward call through a hook",
     {GUI: "void (*gui_quit_hook)() = nullptr;\nvoid gui_menu() { if (gui_quit_hook) gui_quit_hook(); }\n",
      APP: "extern void (*gui_quit_hook)();\nvoid gui_menu();\nvoid app_quit() {}\n"
           "void app_start() { gui_quit_hook = app_quit; }\nvoid app_loop() { gui_menu(); }\n"},
     0,
     ["calls against the order: 0; circles across the desktop's folders: 0"]),
    ("a circle inside one folder",
     {GUI: "void gui_window();\nvoid gui_menu() { gui_window(); }\n",
      GUI_OTHER: "void gui_menu();\nvoid gui_window() { gui_menu(); }\n"},
     0,
     ["circles of files: 1", "calls against the order: 0; circles across the desktop's folders: 0"]),
]


def main():
    cxx, script, work = sys.argv[1:4]
    failures = []
    for name, files, status, lines in CASES:
        build = os.path.join(work, name.replace(" ", "_"))
        shutil.rmtree(build, ignore_errors=True)
        for source, text in files.items():
            library = "korvane_desktop" if source.startswith("platforms/") else "korvane_cpu"
            path = os.path.join(build, "src-tree", source)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            obj = os.path.join(build, "CMakeFiles", library + ".dir", source + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            subprocess.run([cxx, "-c", "-O0", "-o", obj, path], check=True)
        run = subprocess.run([sys.executable, script, build], capture_output=True, text=True)
        if run.returncode != status:
            failures.append(f"{name}: status {run.returncode}, expected {status}\n{run.stdout}{run.stderr}")
        for line in lines:
            if line not in run.stdout:
                failures.append(f"{name}: no line {line!r} in\n{run.stdout}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
