#!/usr/bin/env python3
"""Prints the medians of bench/convert/run.sh's timed runs as one Markdown table per group.

Input: results.tsv with rows group, name, wall s, user s, sys s, peak RSS KiB, output bytes.
Wall and user ratios are against the group's img2pdf row (the lossless passthrough reference).
"""
import re
import statistics
import sys
from collections import OrderedDict

TITLES = {
    "bilevel": "100 A4 300-dpi bilevel pages (valgrind manual)",
    "im5": "first 5 of those pages (ImageMagick is too slow for all 100)",
    "photos": "30 colour JPEG photos",
    "memory": "memory flatness: 10 and 1,000 pages to PDF G4",
}


def main():
    runs = OrderedDict()
    with open(sys.argv[1]) as f:
        for line in f:
            group, name, wall, user, system, rss, size = line.rstrip("\n").split("\t")
            runs.setdefault(group, OrderedDict()).setdefault(name, []).append(
                (float(wall), float(user), float(system), int(rss), int(size or 0))
            )
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            print(f.read().strip())
    for group, commands in runs.items():
        if group == "warmup":
            continue
        reference = next((r for n, r in commands.items() if n.startswith("img2pdf")), None)
        ref_wall = statistics.median(r[0] for r in reference) if reference else None
        ref_user = statistics.median(r[1] for r in reference) if reference else None
        print(f"\n### {TITLES.get(group, group)}\n")
        print("| command | runs | wall s (median) | wall min-max | x img2pdf wall | user s | "
              "x img2pdf user | sys s | peak RSS MiB | output MB |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for name, rows in commands.items():
            wall = statistics.median(r[0] for r in rows)
            user = statistics.median(r[1] for r in rows)
            system = statistics.median(r[2] for r in rows)
            rss = statistics.median(r[3] for r in rows) / 1024
            size = statistics.median(r[4] for r in rows) / 1e6
            lo, hi = min(r[0] for r in rows), max(r[0] for r in rows)
            wr = f"{wall / ref_wall:.2f}" if ref_wall else "-"
            ur = f"{user / ref_user:.2f}" if ref_user else "-"
            print(f"| {name} | {len(rows)} | {wall:.2f} | {lo:.2f}-{hi:.2f} | {wr} | {user:.2f} | "
                  f"{ur} | {system:.2f} | {rss:.1f} | {size:.2f} |")
        if group == "memory":
            print_memory_growth(commands)


def print_memory_growth(commands):
    """Peak RSS at 1,000 pages minus peak RSS at 10 pages, for each program."""
    peaks = {}
    for name, rows in commands.items():
        match = re.search(r"\b(10|1000) ", name)
        if match:
            program = name[: match.start()].strip()
            peaks.setdefault(program, {})[match.group(1)] = statistics.median(r[3] for r in rows)
    print()
    for program, by_count in peaks.items():
        if "10" in by_count and "1000" in by_count:
            growth = (by_count["1000"] - by_count["10"]) / 1024
            print(f"- {program}: peak RSS {by_count['10'] / 1024:.1f} MiB at 10 pages, "
                  f"{by_count['1000'] / 1024:.1f} MiB at 1,000 pages (+{growth:.1f} MiB)")


if __name__ == "__main__":
    main()
