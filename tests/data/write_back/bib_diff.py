# Reads two BibTeX files with pybtex and prints, one line each, every field
# (and every entry) in which the second differs from the first:
# "KEY<TAB>FIELD<TAB>VALUE IN THE SECOND" ("-" for a field or entry missing).
import sys

from pybtex.database import parse_file


def fields(entry):
    found = {name.lower(): str(value) for name, value in entry.fields.items()}
    for role, persons in entry.persons.items():
        found[role.lower()] = " and ".join(str(person) for person in persons)
    found["@type"] = entry.type.lower()
    return found


before = parse_file(sys.argv[1], "bibtex").entries
after = parse_file(sys.argv[2], "bibtex").entries
for key in sorted(set(before) | set(after)):
    if key not in after or key not in before:
        print(f"{key}\t-\t-")
        continue
    old, new = fields(before[key]), fields(after[key])
    for name in sorted(set(old) | set(new)):
        if old.get(name) != new.get(name):
            print(f"{key}\t{name}\t{new.get(name, '-')}")
