"""Summary rows for bench/run's closing table.

A benchmark prints its own figures as it goes; when KELTO_BENCH_ROWS names a file, it
also appends one JSON object per headline figure there, with the columns below (the
C++ benchmarks through rows.hpp). The ratio is always kelto / peer, measured in the
same run; the verdict is "met" or "not met" against the target, empty without one.
Run as a script, this prints such a file as one Markdown table.
"""

import json
import os
import sys

COLUMNS = ("figure", "kelto", "peer", "ratio", "target", "verdict")


def add_row(figure, kelto, peer="-", ratio="-", target="-", met=None):
    """Appends the row to the file, when one is named, and returns its cells."""
    verdict = "" if met is None else ("met" if met else "not met")
    cells = (figure, kelto, peer, ratio, target, verdict)
    path = os.environ.get("KELTO_BENCH_ROWS")
    if path:
        with open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps(dict(zip(COLUMNS, cells))) + "\n")
    return cells


def print_table(rows, indent="  "):
    """Prints the rows under the column names, aligned: the figure's name to the left,
    the other cells to the right."""
    lines = [COLUMNS] + rows
    widths = [max(len(str(line[i])) for line in lines) for i in range(len(COLUMNS))]
    for line in lines:
        print(indent + "  ".join(str(cell).ljust(width) if i == 0 else str(cell).rjust(width)
                                 for i, (cell, width) in enumerate(zip(line, widths))))


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip():
                continue
            try:
                row = json.loads(line)
            except ValueError as error:
                print(f"{path}:{number}: not a summary row ({error})", file=sys.stderr)
                continue
            rows.append(tuple(str(row.get(column) or "-") for column in COLUMNS))
    return rows


def markdown(rows):
    widths = [max(len(row[i]) for row in rows + [COLUMNS]) for i in range(len(COLUMNS))]

    def line(cells):
        return "| " + " | ".join(cell.ljust(width) for cell, width in zip(cells, widths)) + " |"

    return "\n".join([line(COLUMNS), line(["-" * width for width in widths])]
                     + [line(row) for row in rows])


def main():
    if len(sys.argv) != 2:
        raise SystemExit(f"usage: {sys.argv[0]} ROWS_FILE")
    rows = read_rows(sys.argv[1])
    if not rows:
        raise SystemExit("no benchmark left a summary row")
    print(markdown(rows))


if __name__ == "__main__":
    main()
