"""A long run of the variator against the reference selector, reset and restarted every few
hundred generations: reports the variator's resident memory in each cycle and fails when it
grows from one cycle to the next, when the error log holds anything, when either program
ends other than normally, or when an output file does not list exactly the archive that the
selector handed over for it (the selector keeps a copy of each: <prefix>archive<k>)."""

import dataclasses
import datetime
import os
import shutil
import sys
import zlib
from typing import Optional, Sequence

from runs import exchange, output_file, programs, run, settings as run_settings, sizes, supervise

DESCRIPTION = """A long run of the variator against the reference selector, reset and restarted every few
hundred generations, watched for growth and faults. The binaries come from $BUILD_DIR (default
build/)."""
# The first cycle grows the C library's heap to its working size. After it the heap may
# still settle by a page or two once (the buffers of files read grow to the largest file
# seen), so growth is a cycle more than this above the one before: a run's worth of leaked
# individuals or a table per reset is far more.
GROWTH_KIB = 64


# Seconds between two looks of the watch. With the exchange files in memory a generation of
# the soak's run takes some 0.2 ms, so a cycle of a thousand generations lasts about 0.2 s.
WATCH_EVERY = 0.01


class Watch:
    """Every WATCH_EVERY seconds: the variator's resident memory, and each new output file,
    copied once it has read the same twice in a row. A cycle must therefore last well over
    two looks, or a reset's output file is overwritten before it is seen: some three hundred
    generations with the exchange files in memory, and far fewer on a disk."""

    def __init__(self, folder: str, supervised: supervise.Run) -> None:
        self.folder = folder
        self.supervised = supervised
        self.cycle = 1
        self.peak = 0
        self.pending: Optional[int] = None
        self.seen: Optional[int] = None
        self.peaks: list[tuple[int, int]] = []

    def __call__(self) -> None:
        pid = self.supervised.processes["variator"].pid
        try:
            with open(f"/proc/{pid}/status", encoding="utf-8") as f:
                for line in f:
                    # Anonymous memory only: a leak is heap, while the file-backed pages of
                    # the program's code grow whenever a path runs for the first time (the
                    # end of the run, at the last cycle) and shrink when the kernel reclaims
                    # them under load.
                    if line.startswith("RssAnon:"):
                        self.peak = max(self.peak, int(line.split()[1]))
        except (OSError, ValueError):
            pass
        output = os.path.join(self.folder, "output.txt")
        try:
            with open(output, "rb") as f:
                data = f.read()
        except OSError:
            return
        checksum = zlib.crc32(data)
        if checksum == self.seen:
            return
        if checksum == self.pending:
            with open(os.path.join(self.folder, "soak", f"output{self.cycle}"), "wb") as f:
                f.write(data)
            self.peaks.append((self.cycle, self.peak))
            self.seen = checksum
            self.cycle += 1
            self.peak = 0
        else:
            self.pending = checksum


def same_archive(archive_path: str, output_path: str, length: int) -> bool:
    """Whether an output file ("id leading-ones trailing-zeros bits") lists exactly the
    archive saved by the selector ("id f1 f2"), each line's numbers agreeing with its bits."""
    try:
        with open(archive_path, encoding="utf-8") as f:
            kept = {w[0]: (w[1], w[2]) for w in (line.split() for line in f) if len(w) >= 3}
        _, individuals = output_file.read(output_path, length)
    except (OSError, output_file.OutputFileError):
        return False
    listed = set()
    for x in individuals:
        ident = str(x.identity)
        if ident not in kept or ident in listed:
            return False
        try:
            if [float(v) for v in kept[ident]] != [x.f1, x.f2]:
                return False
        except ValueError:
            return False
        listed.add(ident)
    return len(listed) == len(kept)


def parser(cmd: str) -> run_settings.Parser:
    p = run_settings.Parser(f"{cmd} soak", DESCRIPTION)
    p.add_argument(
        "--cycles",
        action=run_settings.Once,
        metavar="N",
        help="resets (each followed by a restart) before the final run (default 40)",
    )
    p.add_argument(
        "--every",
        action=run_settings.Once,
        metavar="G",
        help="generations of each run before its reset (default 300)",
    )
    p.add_argument(
        "--dir",
        action=run_settings.Once,
        metavar="DIR",
        help="the run folder (default: a new folder under runs/)",
    )
    p.add_argument(
        "--wall-limit",
        action=run_settings.Once,
        metavar="S",
        help="stop the soak after S seconds (default: none)",
    )
    p.add_argument(
        "--no-build",
        dest="build",
        action="store_false",
        help="install and build nothing: use the binaries already built (default: "
        "install what is missing and bring the build up to date first)",
    )
    exchange.add_option(p)
    return p


def main(args: Sequence[str], cmd: str) -> int:
    namespace = parser(cmd).words(args)
    whole = run_settings.whole_number
    cycles = 40 if namespace.cycles is None else whole("--cycles", namespace.cycles, 1)
    every = 300 if namespace.every is None else whole("--every", namespace.every, 2)
    wall_limit = (
        None if namespace.wall_limit is None else whole("--wall-limit", namespace.wall_limit, 1)
    )
    folder, build = namespace.dir, namespace.build
    programs.ready(build, "semo")
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    folder = os.path.abspath(folder or os.path.join(programs.RUNS, f"soak-{stamp}-{os.getpid()}"))
    # The selector ends each run after "every" generations: a reset while resets remain,
    # else the stop. The variator's own limit stays out of the way.
    settings = dataclasses.replace(
        run_settings.Settings(), maxgen=every, stop_on_front=0, wall_limit=wall_limit
    )
    lock = run.prepare(settings, folder)
    selector_par = os.path.join(folder, "selector.par")
    run_settings.set_values(selector_par, selector_par, {"reset_after": every, "resets": cycles})
    os.makedirs(os.path.join(folder, "soak"))
    supervised = supervise.Run(
        folder, settings.algorithm, lock=lock.fileno(), limits=sizes.address_limits(settings)
    )
    watch = Watch(folder, supervised)
    try:
        supervised.start()
        status = supervised.wait(settings.wall_limit, watch, WATCH_EVERY)
    finally:
        supervised.stop()
        lock.close()
    output = os.path.join(folder, "output.txt")
    if os.path.exists(output):
        shutil.copyfile(output, os.path.join(folder, "soak", "output-end"))
    return verdict(folder, settings, cycles, status, supervised, watch.peaks)


def verdict(
    folder: str,
    settings: run_settings.Settings,
    cycles: int,
    status: int,
    supervised: supervise.Run,
    peaks: list[tuple[int, int]],
) -> int:
    failures = []
    if status != 0:
        failures.append(
            f"selector status {supervised.status.get('selector', 'stopped')}, "
            f"variator status {supervised.status.get('variator', 'stopped')}; "
            f"see {folder}/*.log"
        )
    for name, what in (
        ("vadrun_error.log", "the error log holds"),
        ("variator.log", "the variator printed"),
    ):
        path = os.path.join(folder, name)
        if os.path.exists(path) and os.path.getsize(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                failures.append(f"{what}: {f.read(400)}")
    prefix = os.path.join(folder, programs.PREFIX)
    for k in range(1, cycles + 1):
        saved = os.path.join(folder, "soak", f"output{k}")
        if not os.path.exists(saved):
            failures.append(f"no output file was seen for reset {k}")
            break
        if not same_archive(f"{prefix}archive{k}", saved, settings.length):
            failures.append(f"the output file of reset {k} does not list its archive")
    if not same_archive(
        f"{prefix}archive", os.path.join(folder, "soak", "output-end"), settings.length
    ):
        failures.append("the output file of the end does not list its archive")
    generations = 0
    if os.path.exists(os.path.join(folder, "trace.csv")):
        with open(os.path.join(folder, "trace.csv"), encoding="utf-8") as f:
            generations = sum(1 for line in f if not line.startswith("run"))
    print(
        f"soak: {generations} generations in {cycles} resets and restarts, "
        f"{supervised.seconds:.2f} s, in {folder}"
    )
    print("soak: the variator's resident anonymous memory, peak of each cycle (KiB):")
    with open(os.path.join(folder, "soak", "rss"), "w", encoding="utf-8") as f:
        for cycle, kib in peaks:
            f.write(f"{cycle} {kib}\n")
            print(f"  cycle {cycle:3d}  {kib:6d}")
    for (_, before), (cycle, kib) in zip(peaks[1:], peaks[2:]):
        if kib > before + GROWTH_KIB:
            print(f"soak: cycle {cycle} holds {kib} KiB, the one before {before}")
            failures.append("resident memory grew")
            break
    for failure in failures:
        print(f"soak: {failure}", file=sys.stderr)
    if not failures:
        print("soak: passed")
    return 1 if failures else 0
