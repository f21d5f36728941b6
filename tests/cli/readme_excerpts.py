"""The README's excerpts of the demo transcript are the transcript: every
block of it in README.md is a run of lines of the golden demo.txt, in order,
where a line `... N more ...` stands for exactly N lines left out there and
no line is left out without one. Paths (`...` in the README, `<path>` in the
golden file) and console statements' source lines are read as equal. Each
source line the README names (`[kview.cpp:485]`) is the statement that
writes that console line, in the plug-in's sources as they are now. The
prose's count of the dialog's controls ("7 of its 31 controls") is the
excerpt's: the gadget lines it shows, and those with the ones it leaves out.

    python3 readme_excerpts.py README.md demo.txt SOURCE_DIR
"""
import os
import re
import sys

TAGS = re.compile(r"^(load|entry|console|bitmap|register|user|dialog|execute|scene|host|render|destroy|unload|session) ")
CUT = re.compile(r"^\s*\.\.\. (\d+) more\b")


def normal(line):
    line = re.sub(r"\[([A-Za-z_]+\.cpp):[0-9]+\]", r"[\1:0]", line)
    line = re.sub(r'"(\.\.\.|<path>)[^"]*"', '"<path>"', line)
    return re.sub(r"from (\.\.\.|<path>).*", "from <path>", line).rstrip()


def blocks(readme):
    """The fenced blocks without a language whose first line is a transcript's."""
    fence, block = None, []
    for line in readme.splitlines():
        if line.startswith("```"):
            if fence is None:
                fence, block = line, []
                continue
            if fence == "```" and block and TAGS.match(block[0]):
                yield block
            fence = None
        elif fence is not None:
            block.append(line)


SOURCE_LINE = re.compile(r"\[([A-Za-z_]+\.cpp):([0-9]+)\]")
CONSOLE_TEXT = re.compile(r'^console\s+("(?:[^"\\]|\\.)*")')


def source_faults(readme, source_dir):
    """Each `[file.cpp:N]` the README names: line N of that file writes a
    console line and, where the README quotes a fixed text, that text."""
    faults, files = [], {}
    for number, line in enumerate(readme.splitlines(), 1):
        for match in SOURCE_LINE.finditer(line):
            name, at = match.group(1), int(match.group(2))
            if name not in files:
                path = os.path.join(source_dir, name)
                with open(path, encoding="utf-8") as f:
                    files[name] = f.read().splitlines()
            lines = files[name]
            statement = lines[at - 1] if 0 < at <= len(lines) else ""
            text = CONSOLE_TEXT.match(line.strip())
            wanted = text.group(1) if text and not text.group(1).startswith('"...') else None
            if "Console(" not in statement or (wanted and wanted not in statement):
                written = [i for i, l in enumerate(lines, 1) if "Console(" in l and (not wanted or wanted in l)]
                faults.append(f"README.md:{number}: [{name}:{at}] is not the statement that writes "
                              f"{wanted or 'a console line'}; it is at line(s) {', '.join(map(str, written)) or 'none'}")
    return faults


GADGET = re.compile(r"^\s+\d{5}\s")
CONTROLS = re.compile(r"\((\d+) of its (\d+) controls")


def count_faults(readme):
    """The prose's count of the controls against the dialog's excerpt."""
    dumps = [b for b in blocks(readme) if b[0].startswith('dialog   "')]
    said = CONTROLS.search(readme)
    if not dumps or not said:
        return ["no excerpt of the dialog, or no count of its controls ('N of its M controls'), found"]
    shown = sum(1 for line in dumps[0] if GADGET.match(line))
    total = shown + sum(int(m.group(1)) for m in map(CUT.match, dumps[0]) if m and "control" in m.string)
    if (int(said.group(1)), int(said.group(2))) != (shown, total):
        line = readme[:said.start()].count("\n") + 1
        return [f"README.md:{line}: the prose says {said.group(1)} of its {said.group(2)} controls, but the dialog's "
                f"excerpt shows {shown} of {total}; write ({shown} of its {total} controls"]
    return []


def main(readme_path, golden_path, source_dir):
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    with open(golden_path, encoding="utf-8") as f:
        golden = [normal(l) for l in f.read().splitlines()]
    faults, at, count = [], 0, 0
    for block in blocks(readme):
        count += 1
        first = normal(block[0])
        try:
            at = golden.index(first, at)
        except ValueError:
            faults.append(f"block {count}: its first line is not in the transcript (after the blocks before it): {block[0]}")
            continue
        for line in block:
            cut = CUT.match(line)
            if cut:
                at += int(cut.group(1))
                continue
            if at >= len(golden) or golden[at] != normal(line):
                here = golden[at] if at < len(golden) else "(the transcript's end)"
                faults.append(f"block {count}: the README has\n    {line}\n  where the transcript has\n    {here}\n"
                              "  (a line left out needs a '... N more' line in its place)")
                break
            at += 1
    if count == 0:
        faults.append("no excerpt of the transcript found")
    faults += source_faults(readme, source_dir)
    faults += count_faults(readme)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
