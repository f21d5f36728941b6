"""The README's excerpts of the demo transcript are the transcript: every
block of it in README.md is a run of lines of the golden demo.txt, in order,
where a line `... N more ...` stands for exactly N lines left out there and
no line is left out without one. Paths (`...` in the README, `<path>` in the
golden file) and console statements' source lines are read as equal. Each
source line the README names (`[kview.cpp:485]`) is the statement that
writes that console line, in the plug-in's sources as they are now. The
prose's count of the dialog's controls ("7 of its 31 controls") is the
excerpt's: the gadget lines it shows, and those with the ones it leaves out.

    python3 readme_excerpts.py [--update] README.md demo.txt SOURCE_DIR

With --update it rewrites README.md where the transcript or the sources have
moved: each `... N more` to the lines the transcript has there, the count of
the controls, and each source line to the statement that writes its line.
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


def nearest(candidates, at):
    return min(candidates, key=lambda c: abs(c - at)) if candidates else None


def source_faults(readme, source_dir, fixes):
    """Each `[file.cpp:N]` the README names: line N of that file writes a
    console line and, where the README quotes a fixed text, that text. Each
    fault's fix goes into fixes (README line, old text, new text): the
    statement that writes that text, or the console statement nearest N."""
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
                fix = nearest(written, at)
                if fix is not None:
                    fixes.append((number, match.group(0), f"[{name}:{fix}]"))
    return faults


GADGET = re.compile(r"^\s+\d{5}\s")
CONTROLS = re.compile(r"\((\d+) of its (\d+) controls")


def count_faults(readme, fixes):
    """The prose's count of the controls against the dialog's excerpt."""
    dumps = [b for b in blocks(readme) if b[0].startswith('dialog   "')]
    said = CONTROLS.search(readme)
    if not dumps or not said:
        return ["no excerpt of the dialog, or no count of its controls ('N of its M controls'), found"]
    shown = sum(1 for line in dumps[0] if GADGET.match(line))
    total = shown + sum(int(m.group(1)) for m in map(CUT.match, dumps[0]) if m and "control" in m.string)
    if (int(said.group(1)), int(said.group(2))) != (shown, total):
        line = readme[:said.start()].count("\n") + 1
        fixes.append((line, said.group(0), f"({shown} of its {total} controls"))
        return [f"README.md:{line}: the prose says {said.group(1)} of its {said.group(2)} controls, but the dialog's "
                f"excerpt shows {shown} of {total}; write ({shown} of its {total} controls"]
    return []


def cut_fixes(block, golden, at):
    """Where a block's kept lines are all in the transcript, in order, after
    at: the `... N more` lines that make the cuts right, as (old, new)."""
    fixes, pos, pending = [], at, None
    for line in block:
        cut = CUT.match(line)
        if cut:
            pending = line
            continue
        try:
            found = golden.index(normal(line), pos)
        except ValueError:
            # A line whose numbers changed (a count of keys): the
            # transcript's line of the same shape, where it has no path.
            shape = re.sub(r"\d+", "N", normal(line))
            found = next((i for i in range(pos, len(golden)) if re.sub(r"\d+", "N", golden[i]) == shape), None)
            if found is None or "<path>" in golden[found]:
                return None
            fixes.append((line, re.match(r"\s*", line).group(0) + golden[found].lstrip()))
        gap = found - pos
        if pending is not None:
            n = int(CUT.match(pending).group(1))
            if n != gap:
                fixes.append((pending, pending.replace(f"... {n} more", f"... {gap} more", 1)))
        elif gap:
            return None  # lines left out without a cut: not for an update to guess
        pending, pos = None, found + 1
    return fixes


def main(argv):
    update = "--update" in argv
    readme_path, golden_path, source_dir = [a for a in argv if a != "--update"]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    with open(golden_path, encoding="utf-8") as f:
        golden = [normal(l) for l in f.read().splitlines()]
    faults, fixes, line_fixes, at, count = [], [], [], 0, 0
    for block in blocks(readme):
        count += 1
        first = normal(block[0])
        try:
            at = golden.index(first, at)
        except ValueError:
            faults.append(f"block {count}: its first line is not in the transcript (after the blocks before it): {block[0]}")
            continue
        start = at
        for line in block:
            cut = CUT.match(line)
            if cut:
                at += int(cut.group(1))
                continue
            if at >= len(golden) or golden[at] != normal(line):
                here = golden[at] if at < len(golden) else "(the transcript's end)"
                faults.append(f"block {count}: the README has\n    {line}\n  where the transcript has\n    {here}\n"
                              "  (a line left out needs a '... N more' line in its place)")
                fixes += cut_fixes(block, golden, start) or []
                break
            at += 1
    if count == 0:
        faults.append("no excerpt of the transcript found")
    faults += source_faults(readme, source_dir, line_fixes)
    if update:
        for old, new in fixes:
            readme = readme.replace("\n" + old + "\n", "\n" + new + "\n", 1)
        lines = readme.split("\n")
        for number, old, new in line_fixes:
            lines[number - 1] = lines[number - 1].replace(old, new)
        readme = "\n".join(lines)
        count_fixes = []
        count_faults(readme, count_fixes)
        for number, old, new in count_fixes:
            lines = readme.split("\n")
            lines[number - 1] = lines[number - 1].replace(old, new)
            readme = "\n".join(lines)
        with open(readme_path, "w", encoding="utf-8") as f:
            f.write(readme)
        return main([readme_path, golden_path, source_dir])
    faults += count_faults(readme, [])
    for fault in faults:
        print(fault)
    if faults:
        print("If the transcript or the sources moved on purpose, rewrite README.md where they moved, and read it:\n"
              f"  python3 '{os.path.abspath(__file__)}' --update '{os.path.abspath(readme_path)}' "
              f"'{os.path.abspath(golden_path)}' '{os.path.abspath(source_dir)}'")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
