#!/usr/bin/python3
"""The batch tool holds no code that draws: no box, list or menu.

    no_drawing.py SOURCE_DIR CORVANE_CONVERT CORVANE

Every function and variable that the text-window toolkit (textwin/textwin.h)
and the settings' screens (sampleui/sampleui.h) declare, and every function
of the console's screen and keyboard (console/console.h, the Con... names),
is looked for among the symbols that `nm -C` finds defined in the program.
corvane-convert must hold none of them. corvane must hold InfoBox,
ScrollChoice and SetDefaults, so that a reading that finds nothing at all
cannot pass. Exits 0 when both hold, 1 otherwise.
"""
import os
import re
import subprocess
import sys

DECLARED = re.compile(r"^(?!\s|//|#|using|struct|enum|class|namespace|constexpr|inline|\})"
                      r"[^(;=]*?\b([A-Za-z_]\w*)\s*\(")
EXTERN = re.compile(r"^extern\s+[\w:<>]+\s+([^;]+);")


def declared_names(header):
    names = set()
    with open(header, encoding="utf-8") as f:
        for line in f:
            m = EXTERN.match(line)
            if m:
                for name in m.group(1).split(","):
                    names.add(name.strip().split("[")[0].strip())
                continue
            m = DECLARED.match(line)
            if m:
                names.add(m.group(1))
    return names


def defined_symbols(program):
    out = subprocess.run(["nm", "-C", "--defined-only", program], capture_output=True,
                         text=True, check=True).stdout
    symbols = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            symbols.add(parts[2].split("(")[0].split(" [clone")[0].strip())
    return symbols


def main():
    source, batch, interactive = sys.argv[1:4]
    drawing = declared_names(os.path.join(source, "textwin", "textwin.h"))
    drawing |= declared_names(os.path.join(source, "sampleui", "sampleui.h"))
    console = {n for n in declared_names(os.path.join(source, "console", "console.h"))
               if re.match(r"Con[A-Z]", n)}
    drawing |= console
    for needed in ("InfoBox", "ScrollChoice", "DialogBox", "SetDefaults", "ConPuts"):
        if needed not in drawing:
            print(f"no_drawing: {needed} not found among the declared names")
            return 1
    found = sorted(defined_symbols(batch) & drawing)
    if found:
        print("no_drawing: corvane-convert holds code that draws: " + ", ".join(found))
        return 1
    missing = {"InfoBox", "ScrollChoice", "SetDefaults"} - defined_symbols(interactive)
    if missing:
        print("no_drawing: corvane lacks " + ", ".join(sorted(missing)) +
              ": the symbols were not read")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
