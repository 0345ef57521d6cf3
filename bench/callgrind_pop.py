"""The pop rows of bench/instructions.py, under the command line this
script had before the two drivers were merged:

    python bench/callgrind_pop.py --n 10000 --items int,str --top 15

is `python bench/instructions.py --workloads pop --contenders
_korvel,generic,floor --items all --n 100000` with the given options
replacing those defaults. Its counts are those of instructions.py: the pop-all
loop, driving loop included, divided by n.
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import instructions  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10**5)
    parser.add_argument("--items", default="all")
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--out", type=Path)
    args, rest = parser.parse_known_args(argv)
    forwarded = ["--workloads", "pop", "--contenders", "_korvel,generic,floor",
                 "--items", args.items, "--n", str(args.n), "--top", str(args.top),
                 "--jobs", str(args.jobs)]
    if args.out is not None:
        forwarded += ["--out", str(args.out)]
    instructions.main(forwarded + rest)


if __name__ == "__main__":
    main()
