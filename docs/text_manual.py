#!/usr/bin/env python3
"""Makes the plain-text manual of a manual page, as the Windows downloads ship it: groff's ASCII
output without overstriking or escapes. Fails, writing nothing, when groff warns or when the text
lost a character that the UTF-8 rendering has (groff drops a glyph that ASCII lacks without a
trace in the text: R-squared became a bare R).

usage: text_manual.py GROFF PAGE.1 OUT.txt"""

import difflib
import subprocess
import sys


def render(groff, page, device, *options):
    result = subprocess.run([groff, "-man", "-ww", "-T" + device, "-P-cbou", *options, page],
                            capture_output=True)
    if result.returncode != 0 or result.stderr:
        sys.exit("%s: groff warned or failed making the %s text:\n%s"
                 % (page, device, result.stderr.decode("utf-8", "replace")))
    return result.stdout.decode("utf-8")


def lost_characters(ascii_text, utf8_text):
    """What the UTF-8 text holds that the ASCII one has nothing for. A glyph may become other
    characters (x for the times sign, ^2 for the superscript two), never nothing."""
    a, u = "".join(ascii_text.split()), "".join(utf8_text.split())
    lost = []
    for op, a1, a2, b1, b2 in difflib.SequenceMatcher(None, a, u, autojunk=False).get_opcodes():
        if op == "insert":
            lost.append("%r in %r" % (u[b1:b2], u[max(b1 - 25, 0):b2 + 25]))
    return lost


def main():
    groff, page, out = sys.argv[1:4]
    # Without hyphenation both renderings break words alike, so their letters can be compared.
    lost = lost_characters(render(groff, page, "ascii", "-rHY=0"),
                           render(groff, page, "utf8", "-rHY=0"))
    if lost:
        sys.exit("%s: the text manual lost characters:\n  %s" % (page, "\n  ".join(lost)))
    text = render(groff, page, "ascii")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
