"""Writes the list answer of N pastes (a JSON array of records, as the service sends it) to a file.

The records vary the way real ones do: ASCII and accented titles, some longer than the title
column, empty ones, encrypted ones, fractional seconds and offsets in the times.
"""
import json
import random
import sys

SYNTAXES = ["", "python", "cpp", "markdown", "json", "bash", "go", "rust", "yaml", "html"]
EXPOSURES = ["public", "unlisted", "private"]
WORDS = ("notes draft config build script résumé naïve café log trace patch fix release "
         "Übersicht déjà vu crash report meeting minutes todo list benchmark figures").split()
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def record(rng, base):
    pid = "".join(rng.choice(ALNUM) for _ in range(8))
    n = rng.choice([0, 1, 2, 3, 4, 6, 9])
    title = " ".join(rng.choice(WORDS) for _ in range(n))
    enc = rng.random() < 0.2
    second = rng.randrange(60)
    stamp = "%04d-%02d-%02dT%02d:%02d:%02d" % (rng.randrange(2019, 2027), rng.randrange(1, 13),
                                              rng.randrange(1, 29), rng.randrange(24),
                                              rng.randrange(60), second)
    kind = rng.random()
    if kind < 0.6:
        stamp += "Z"
    elif kind < 0.9:
        stamp += ".%06dZ" % rng.randrange(1000000)
    else:
        stamp += "+02:00"
    return {
        "id": pid,
        "url": base + "/" + pid,
        "title": title,
        "syntax": rng.choice(SYNTAXES),
        "size": rng.randrange(1, 5000000),
        "exposure": rng.choice(EXPOSURES),
        "folder": rng.choice(["", "", "work", "home/projects", "archive 2024"]),
        "views": rng.randrange(0, 2000000) if rng.random() < 0.1 else rng.randrange(0, 500),
        "encrypted": ("key" if rng.random() < 0.5 else "pw") if enc else False,
        "created": stamp,
        "expires": None,  # a key the tool does not read, as a service may send
    }


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    base = sys.argv[3] if len(sys.argv) > 3 else "https://quillnest.com"
    rng = random.Random(20240602)
    with open(path, "w", encoding="utf-8") as f:
        f.write("[")
        for i in range(count):
            if i:
                f.write(",")
            f.write(json.dumps(record(rng, base), ensure_ascii=False, separators=(",", ":")))
        f.write("]\n")


main()
