#!/usr/bin/env python3
"""Turns the output of `perf script` (call stacks of samples) into a flame graph
as a self-contained SVG: one box per function on a path of calls, as wide as the
share of samples taken in it or below it, callers under callees.

    perf script -i perf.data | bench/flame/flame_svg.py "title" > graph.svg

Function names lose their template arguments and parameter lists, so that the
boxes stay readable; boxes narrower than 0.3% of the width are left out.
"""
import html
import re
import sys

WIDTH = 1200
ROW = 16
MIN_SHARE = 0.003


def short_name(symbol):
    symbol = re.sub(r"\+0x[0-9a-f]+$", "", symbol.strip())
    symbol = symbol.replace("(anonymous namespace)::", "")
    # Drop template arguments and parameter lists, innermost first.
    previous = None
    while previous != symbol:
        previous = symbol
        symbol = re.sub(r"<[^<>]*>", "", symbol)
        symbol = re.sub(r"\([^()]*\)", "", symbol)
    return symbol or "?"


def read_stacks(lines):
    """Yields each sample's frames, the outermost caller first."""
    frames = []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if frames:
                yield list(reversed(frames))
            frames = []
        elif line.startswith(("\t", " ")):
            parts = line.strip().split(" ", 1)
            if len(parts) == 2:
                symbol = parts[1].rsplit(" (", 1)[0]
                frames.append(short_name(symbol))
        # other lines head a sample (command, pid, time, event)
    if frames:
        yield list(reversed(frames))


def build_tree(stacks):
    root = {"name": "all", "count": 0, "children": {}}
    for frames in stacks:
        root["count"] += 1
        node = root
        for name in frames:
            child = node["children"].setdefault(name, {"name": name, "count": 0, "children": {}})
            child["count"] += 1
            node = child
    return root


def colour(name):
    h = sum(ord(c) for c in name)
    if name.startswith(("quorlin::", "T")):
        return f"rgb({200 + h % 55},{90 + h % 70},40)"
    return f"rgb({190 + h % 60},{150 + h % 80},{40 + h % 40})"


def depth_of(node):
    return 1 + max((depth_of(c) for c in node["children"].values()), default=0)


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "flame graph"
    root = build_tree(read_stacks(sys.stdin))
    total = max(root["count"], 1)
    height = (depth_of(root) + 2) * ROW
    boxes = []

    def place(node, x, depth):
        width = node["count"] / total * WIDTH
        if node["count"] / total < MIN_SHARE:
            return
        y = height - (depth + 1) * ROW
        share = 100.0 * node["count"] / total
        label = html.escape(node["name"])
        shown = label if width > 7 * len(node["name"]) else label[: max(int(width / 7) - 2, 0)]
        boxes.append(
            f'<g><title>{label} ({share:.1f}%)</title>'
            f'<rect x="{x:.1f}" y="{y}" width="{width:.1f}" height="{ROW - 1}" '
            f'fill="{colour(node["name"])}" rx="2"/>'
            f'<text x="{x + 3:.1f}" y="{y + ROW - 4}">{shown}</text></g>'
        )
        child_x = x
        for child in sorted(node["children"].values(), key=lambda c: c["name"]):
            place(child, child_x, depth + 1)
            child_x += child["count"] / total * WIDTH

    place(root, 0.0, 0)
    print(
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
        f'font-family="monospace" font-size="11">'
    )
    print(f'<rect width="100%" height="100%" fill="white"/>')
    print(f'<text x="4" y="13" font-size="13">{html.escape(title)} ({total} samples)</text>')
    print("\n".join(boxes))
    print("</svg>")


if __name__ == "__main__":
    main()
