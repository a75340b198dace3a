"""scripts/check-layers on a small tree of its own: each case plants one fault and expects
the check to name it; the tree as built passes."""

import json
import os
import subprocess
import sys

import pytest

CHECK = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layers")

TABLE = """\
# folder | targets | may use
qlxbox/core | qlxbox_core | platform, Qt Core
qlxbox/shell | qlxbox_shell | everything in qlxbox/, wire, platform, Qt Widgets
platform | qlx_platform | Qt Widgets
sim | sim_lib | wire, platform/d2xx
wire | qlx_wire | the C++ library
tests | - | anything
docs | - |
"""

README = """\
# Tree

## Layout

| Folder | What | May use |
|---|---|---|
| qlxbox/core | records | platform, Qt Core |
| qlxbox/shell | start-up | everything in qlxbox/, wire, platform, Qt Widgets |
| platform | the outside world | Qt Widgets |
| sim | the virtual instrument | wire, platform/d2xx |
| wire | the box's side | the C++ library |
| tests | tests | anything |
| docs | the manual | |

## Next
"""

SOURCES = {
    "qlxbox/core/Record.h": '#pragma once\n#include "platform/d2xx/Abi.h"\n#include <QString>\n#include <cstdint>\n',
    "qlxbox/core/Record.cpp": '#include "qlxbox/core/Record.h"\n#include "moc_Record.cpp"\n',
    "qlxbox/shell/Start.cpp": '#include "qlxbox/core/Record.h"\n#include "wire/Lines.h"\n#include <QWidget>\n',
    "platform/d2xx/Abi.h": "#pragma once\n",
    "platform/desktop/Frame.h": "#pragma once\n#include <QWidget>\n",
    "sim/Sim.cpp": '#include "platform/d2xx/Abi.h"\n#include "wire/Lines.h"\n',
    "wire/Lines.h": "#pragma once\n#include <cstdint>\n",
    "tests/RecordTest.cpp": '#include "qlxbox/shell/Start.cpp"\n#include <QWidget>\n',
}

QT_HEADERS = {"QtCore/QString": "", "QtGui/QFont": "", "QtWidgets/QWidget": ""}
# Include roots as the build makes them: each shows the named folders alone.
ROOTS = {"qlxbox_core": ["qlxbox/core"], "qlx_platform": ["platform"], "qlx_wire": ["wire"]}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def core_include_path(tree):
    build = os.path.join(tree, "build")
    return ["-I" + os.path.join(build, "layers", "qlxbox_core"), "-I", os.path.join(build, "layers", "qlx_platform"),
            "-isystem", os.path.join(tree, "qt", "QtCore"), "-isystem", os.path.join(tree, "qt")]


@pytest.fixture
def tree(tmp_path):
    root = str(tmp_path)
    write(os.path.join(root, "layers.txt"), TABLE)
    write(os.path.join(root, "README.md"), README)
    for path, text in SOURCES.items():
        write(os.path.join(root, path), text)
    for path, text in QT_HEADERS.items():
        write(os.path.join(root, "qt", path), text)
    for target, folders in ROOTS.items():
        for folder in folders:
            link = os.path.join(root, "build", "layers", target, folder)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(os.path.join(root, folder), link)
    set_compile_command(root, core_include_path(root))
    return root


def set_compile_command(root, include_path, output=None):
    source = os.path.join(root, "qlxbox/core/Record.cpp")
    entry = {"directory": os.path.join(root, "build"), "file": source,
             "arguments": ["c++", *include_path, *(["-o", output] if output else []), "-c", source]}
    write(os.path.join(root, "build", "compile_commands.json"), json.dumps([entry]))


def run_check(root):
    result = subprocess.run([sys.executable, CHECK, "--root", root, "--build", os.path.join(root, "build"),
                             "--qt-headers", os.path.join(root, "qt")], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def append(root, path, text):
    with open(os.path.join(root, path), "a", encoding="utf-8") as f:
        f.write(text)


def replace(root, path, old, new):
    full = os.path.join(root, path)
    with open(full, encoding="utf-8") as f:
        text = f.read()
    assert old in text
    write(full, text.replace(old, new))


def test_the_tree_as_built_passes(tree):
    code, output = run_check(tree)
    assert (code, output) == (0, "")


def test_a_test_program_may_compile_a_source_of_another_folder_with_its_own_include_path(tree):
    set_compile_command(tree, core_include_path(tree) + ["-I" + tree],
                        "tests/CMakeFiles/core_tests.dir/__/qlxbox/core/Record.cpp.o")
    assert run_check(tree) == (0, "")


PLANTED = [
    ("include with ..", lambda t: append(t, "qlxbox/core/Record.cpp", '#include "../shell/Start.cpp"\n'),
     "qlxbox/core/Record.cpp:3: include with '..'"),
    ("include with .. from a folder that may use anything",
     lambda t: append(t, "tests/RecordTest.cpp", '#include "../wire/Lines.h"\n'), "tests/RecordTest.cpp:3: include with '..'"),
    ("absolute include", lambda t: append(t, "sim/Sim.cpp", '#include "/usr/include/stdio.h"\n'),
     "sim/Sim.cpp:3: absolute include"),
    ("include beside itself", lambda t: append(t, "qlxbox/shell/Start.cpp", '#include "Start.h"\n'),
     "qlxbox/shell/Start.cpp:4: include not written from the tree's root: Start.h"),
    ("include of a layer above", lambda t: append(t, "qlxbox/core/Record.cpp", '#include "qlxbox/shell/Start.cpp"\n'),
     "does not name qlxbox/shell"),
    ("include of a folder beside it", lambda t: append(t, "qlxbox/core/Record.h", '#include "wire/Lines.h"\n'),
     "qlxbox/core/Record.h:5: includes wire/Lines.h, but the row of qlxbox/core does not name wire"),
    ("include of a subfolder not named", lambda t: append(t, "sim/Sim.cpp", '#include "platform/desktop/Frame.h"\n'),
     "does not name platform/desktop"),
    ("Qt Widgets in core", lambda t: append(t, "qlxbox/core/Record.h", "#include <QWidget>\n"),
     "includes QWidget of Qt Widgets, which the row of qlxbox/core does not name"),
    ("Qt Gui in core by its module folder", lambda t: append(t, "qlxbox/core/Record.h", "#include <QtGui/QFont>\n"),
     "of Qt Gui, which the row of qlxbox/core does not name"),
    ("a C++ source in a folder with no row", lambda t: write(os.path.join(t, "contrib/Tool.cpp"), "int x;\n"),
     "contrib/Tool.cpp: no row of layers.txt holds this folder"),
    ("a C++ source in a row without targets", lambda t: write(os.path.join(t, "docs/Page.cpp"), "int x;\n"),
     "docs/Page.cpp: C++ source in docs, whose row names no targets"),
    ("README shows another May use", lambda t: replace(t, "README.md", "| platform, Qt Core |", "| platform |"),
     "README.md layout table: row 'qlxbox/core ... platform', layers.txt has 'qlxbox/core ... platform, Qt Core'"),
    ("README lacks a row", lambda t: replace(t, "README.md", "| wire | the box's side | the C++ library |\n", ""),
     "README.md layout table has 6 rows, layers.txt 7"),
    ("table names an unknown folder", lambda t: replace(t, "layers.txt", "wire, platform/d2xx", "wire, platform/usb"),
     "'platform/usb' is neither a folder of the table nor a known library"),
    ("include root of a folder not named, passed on by a PUBLIC link",
     lambda t: set_compile_command(t, core_include_path(t) + ["-I" + os.path.join(t, "build/layers/qlx_wire")]),
     "shows wire, which the row of qlxbox/core does not name"),
    ("Qt Widgets passed on to core", lambda t: set_compile_command(
        t, core_include_path(t) + ["-isystem", os.path.join(t, "qt/QtWidgets")]),
     "Qt Widgets reaches it"),
    ("the tree's root as include path", lambda t: set_compile_command(t, core_include_path(t) + ["-I" + t]),
     "lies in the tree: only include roots (build/layers) may show its folders"),
    ("an include path given the long way", lambda t: set_compile_command(
        t, core_include_path(t) + ["--include-directory=" + os.path.join(t, "build/layers/qlx_wire")]),
     "shows wire, which the row of qlxbox/core does not name"),
    ("a header forced in", lambda t: set_compile_command(t, core_include_path(t) + ["-include", "wire/Lines.h"]),
     "qlxbox/core/Record.cpp: forced include wire/Lines.h"),
    ("the tree's root for the target the row names", lambda t: set_compile_command(
        t, core_include_path(t) + ["-I" + t], "qlxbox/CMakeFiles/qlxbox_core.dir/core/Record.cpp.o"),
     "lies in the tree"),
    ("an include path from elsewhere", lambda t: set_compile_command(t, core_include_path(t) + ["-iquote", "/opt/x"]),
     "include path /opt/x is not one the row of qlxbox/core names"),
]


@pytest.mark.parametrize("plant, fault", [(p, f) for _, p, f in PLANTED], ids=[name for name, _, _ in PLANTED])
def test_a_planted_fault_is_named(tree, plant, fault):
    plant(tree)
    code, output = run_check(tree)
    assert code == 1
    assert fault in output
