#!/usr/bin/env python3
"""The peer of template_bench: Jinja2 renders the same page from the same data.

Usage: jinja_peer.py DIR SECONDS
DIR holds page.jinja, data.json and expected.html (what Quorlin rendered). The
template is compiled once; only rendering is timed. Prints one line:
"<renders per second> <1 when the output equals expected.html, else 0>".
"""
import json
import sys
import time

import jinja2


def main():
    folder, seconds = sys.argv[1], float(sys.argv[2])
    env = jinja2.Environment(newline_sequence="\r\n", keep_trailing_newline=True,
                             autoescape=False)
    with open(folder + "/page.jinja", encoding="utf-8", newline="") as f:
        template = env.from_string(f.read())
    with open(folder + "/data.json", encoding="utf-8") as f:
        data = json.load(f)
    with open(folder + "/expected.html", encoding="utf-8", newline="") as f:
        expected = f.read()
    same = template.render(**data) == expected
    renders = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        for _ in range(20):
            template.render(**data)
        renders += 20
    print(renders / (time.perf_counter() - start), 1 if same else 0)


if __name__ == "__main__":
    main()
