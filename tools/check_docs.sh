#!/usr/bin/env bash
# Checks every link and image of README.md and docs/*.md: the file it names
# exists, and a #heading it names is a heading of that file (as the web page
# of the repository makes its anchors). Links to the web are not followed.
# Images under docs/ that no page shows are named, not counted as errors.
#
#   tools/check_docs.sh [ROOT]
#
# ROOT is the folder that holds README.md and docs/ (default: this source
# tree); the package test gives it the package's documentation folder.
# Exit 0 when every link resolves, 1 otherwise, each broken link named.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
exec python3 - "$root" <<'EOF'
import pathlib, re, sys, urllib.parse

root = pathlib.Path(sys.argv[1]).resolve()
pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
pages = [p for p in pages if p.is_file()]
if not pages:
    sys.exit(f"check_docs: no README.md or docs/*.md under {root}")

def prose(text):
    """Each line of the page: (the line, the line with its code spans blanked),
    or None for a line of fenced or indented code."""
    lines, fence, previous_blank = [], None, True
    for line in text.split("\n"):
        marker = re.match(r"\s*(```|~~~)", line)
        if fence or marker:
            if fence is None:
                fence = marker.group(1)
            elif marker and marker.group(1) == fence:
                fence = None
            lines.append(None)
            continue
        # An indented block after a blank line is code unless it continues a list.
        if previous_blank and line.startswith("    ") and not re.match(r"\s*([-*+]|\d+\.)\s", line):
            lines.append(None)
            continue
        previous_blank = not line.strip()
        lines.append((line, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)))
    return lines

def slug(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")

anchors_of = {}
def anchors(page):
    if page not in anchors_of:
        seen, found = {}, set()
        for entry in prose(page.read_text(encoding="utf-8")):
            m = entry and re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", entry[0])
            if not m:
                continue
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        anchors_of[page] = found
    return anchors_of[page]

link = re.compile(r"(!?)\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
problems, shown = [], set()
for page in pages:
    for number, entry in enumerate(prose(page.read_text(encoding="utf-8")), 1):
        for m in link.finditer(entry[1] if entry else ""):
            image, target = m.group(1), m.group(3)
            where = f"{page.relative_to(root)}:{number}"
            if not target:
                problems.append(f"{where}: empty link")
                continue
            if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # https:, mailto: and the like
            path, _, anchor = target.partition("#")
            file = (page.parent / urllib.parse.unquote(path)).resolve() if path else page
            if root not in file.parents:
                problems.append(f"{where}: {target} leaves {root.name}/")
                continue
            if not file.exists():
                problems.append(f"{where}: {target}: no such file")
                continue
            if image:
                shown.add(file)
            if anchor:
                if file.suffix != ".md":
                    problems.append(f"{where}: {target}: an anchor into a file that is not a page")
                elif anchor not in anchors(file):
                    problems.append(f"{where}: {target}: no heading '#{anchor}' in {file.relative_to(root)}")

for problem in problems:
    print(problem)
for picture in sorted((root / "docs").glob("*.png")):
    if picture.resolve() not in shown:
        print(f"note: {picture.relative_to(root)} is shown by no page", file=sys.stderr)
links = "every link resolves" if not problems else f"{len(problems)} broken link(s)"
print(f"check_docs: {len(pages)} page(s), {links}", file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
