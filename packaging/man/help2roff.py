#!/usr/bin/env python3
"""Writes a manual page for a command-line program from its own --help output.

The program's help and the help of each subcommand it lists become the SYNOPSIS, OPTIONS and
COMMANDS sections; an optional text file adds sections that help cannot give (exit status,
examples, see also). Because the page is made from the program itself at build time, it lists
exactly the options the program understands.

The extra sections file holds blocks that each start with a line "[SECTION NAME]"; the lines up
to the next such line are roff text placed under that heading.
"""

import argparse
import datetime
import os
import re
import subprocess
import sys

HEADING = re.compile(r"^([A-Z][A-Za-z ]*):$")


def run_help(program, words):
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                            check=False, env=dict(os.environ, COLUMNS="100"))
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit(f"help2roff: '{' '.join([program, *words, '--help'])}' gave no help "
                 f"(exit {result.returncode})")
    return result.stdout


def parse_help(text):
    """Splits help text into its description, usage line, titled entry lists and footer."""
    description, usage, sections, footer = [], "", [], []
    current = None
    for line in text.splitlines():
        if not line.strip():
            continue
        heading = HEADING.match(line)
        if line.startswith("Usage:"):
            usage = line[len("Usage:"):].strip()
        elif heading:
            current = (heading.group(1), [])
            sections.append(current)
        elif current is None:
            description.append(line.strip())
        elif line.startswith("  ") and not line.startswith("   "):
            # A new entry: its names and type, then (after two or more blanks) its description.
            head, _, desc = line.strip().partition("  ")
            current[1].append([head.strip(), desc.strip()])
        elif line.startswith("   ") and current[1]:
            # The description continued on its own line.
            entry = current[1][-1]
            entry[1] = (entry[1] + " " + line.strip()).strip()
        else:
            # Text that is not indented after the entry lists is the help's closing note.
            footer.append(line.strip())
            current = None if not sections else current
    return description, usage, sections, footer


def roff(text):
    """Escapes plain text for roff."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def entry_roff(head, desc):
    names, _, rest = head.partition(" ")
    shown = ", ".join(f"\\fB{roff(name)}\\fR" for name in names.split(","))
    if rest:
        shown += " \\fI" + roff(rest) + "\\fR"
    return [".TP", shown, roff(desc) if desc else ""]


def section_roff(sections, skip=(), titled=True):
    lines = []
    for title, entries in sections:
        if title in skip:
            continue
        if titled:
            lines.append(f".PP\n\\fI{roff(title)}:\\fR")
        for head, desc in entries:
            lines.extend(entry_roff(head, desc))
    return lines


def read_extra(path):
    """The extra sections, in file order, as (title, roff lines)."""
    sections = []
    if not path:
        return sections
    with open(path, encoding="utf-8") as handle:
        for line in handle.read().splitlines():
            match = re.match(r"^\[(.+)\]$", line)
            if match:
                sections.append((match.group(1), []))
            elif sections:
                sections[-1][1].append(line)
    return sections


def page_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch
            else datetime.datetime.now(datetime.timezone.utc))
    return when.strftime("%Y-%m-%d")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the program to run")
    parser.add_argument("--name", required=True, help="the program's installed name")
    parser.add_argument("--summary", required=True, help="the one line of the NAME section")
    parser.add_argument("--version", required=True)
    parser.add_argument("--include", help="file with extra sections")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    description, usage, sections, footer = parse_help(run_help(args.program, []))
    subcommands = []
    for title, entries in sections:
        if title == "Subcommands":
            subcommands = [head.split()[0] for head, _ in entries]

    out = [f'.TH "{args.name.upper()}" "1" "{page_date()}" "{args.name} {args.version}" '
           '"User Commands"',
           ".SH NAME", f"{roff(args.name)} \\- {roff(args.summary)}",
           ".SH SYNOPSIS"]
    program_word = usage.split()[0] if usage else args.name
    sub_helps = [(name, parse_help(run_help(args.program, [name]))) for name in subcommands]
    for index, line in enumerate([usage] + [help_[1] for _, help_ in sub_helps]):
        words = line.split()
        if words and words[0] == program_word:
            words = words[1:]
        if index:
            out.append(".br")
        out.append(f"\\fB{roff(args.name)}\\fR {roff(' '.join(words))}")

    extra = read_extra(args.include)
    out += [".SH DESCRIPTION"] + [roff(line) for line in description]
    for title, body in extra:
        if title == "DESCRIPTION":
            out += [".PP"] + body
    out += [".SH OPTIONS"] + section_roff(sections, skip=("Subcommands",), titled=False)
    if footer:
        out += [".PP"] + [roff(line) for line in footer]
    if sub_helps:
        out.append(".SH COMMANDS")
        for name, (sub_description, sub_usage, sub_sections, sub_footer) in sub_helps:
            out.append(f'.SS "{roff(name)}"')
            out += [roff(line) for line in sub_description]
            out += section_roff(sub_sections)
            if sub_footer:
                out += [".PP"] + [roff(line) for line in sub_footer]
    for title, body in extra:
        if title != "DESCRIPTION":
            out += [f".SH {title}"] + body

    with open(args.output, "w", encoding="utf-8") as handle:
        handle.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
