"""What a run may take of the machine: its memory, told before anything starts, the address
space each of its programs runs under, and the most runs a list or a plan may name.

The estimate is generous on purpose. The variator holds at most the archive the selector
kept (alpha for nsga2 and the DEAP archives, at most length + 1 for semo's one individual per
objective vector) plus the mu copies it makes, which are the lambda offspring; every one is
counted at four bytes a bit, the widest form the variator has held bits in, plus a fixed
cost for its identity, objectives and the allocator. The selector holds objective values
only, far less, but its Python forms cost far more per individual than the C++ one.

Under Linux's overcommit an allocation the machine cannot back still succeeds and the kernel's
out-of-memory killer ends some process later, maybe another user's. So each program also runs
under an address-space limit: an estimate that proves wrong then ends in the program's own
"out of memory" failure, not in the killer.
"""

import os

from runs.settings import Settings, SettingsError

BYTES_PER_BIT = 4
BYTES_PER_INDIVIDUAL = 256
SELECTOR_BYTES_PER_INDIVIDUAL = 4096
# A program before its population: code, libraries, stacks, buffers, and for the Python
# selectors the interpreter and its imports.
VARIATOR_BASE = 64 << 20
SELECTOR_BASE = 256 << 20
# Address space is reserved far beyond what is touched (the C library's arenas, Python's
# imports and thread stacks), so the limit is the estimate twice over and this much more.
ADDRESS_SLACK = 2 << 30


def individuals(settings: Settings) -> int:
    """The most individuals the variator holds at once."""
    return max(settings.the_alpha, settings.length + 1) + 2 * settings.pop


def variator_bytes(settings: Settings) -> int:
    each = BYTES_PER_BIT * settings.length + BYTES_PER_INDIVIDUAL
    return VARIATOR_BASE + individuals(settings) * each


def selector_bytes(settings: Settings) -> int:
    return SELECTOR_BASE + individuals(settings) * SELECTOR_BYTES_PER_INDIVIDUAL


def machine_bytes() -> int:
    """The memory this machine, or the control group this process runs in, has."""
    total = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    try:
        with open("/sys/fs/cgroup/memory.max", encoding="ascii") as f:
            limit = f.read().strip()
    except OSError:
        return total
    return min(total, int(limit)) if limit.isdigit() else total


def shown_bytes(count: int) -> str:
    for unit, size in (("TB", 1 << 40), ("GB", 1 << 30), ("MB", 1 << 20)):
        if count >= size:
            return f"{count / size:.1f} {unit}"
    return f"{count} bytes"


def check(settings: Settings, machine: int | None = None) -> None:
    """SettingsError when one run of these settings cannot fit in the machine's memory."""
    machine = machine_bytes() if machine is None else machine
    need = variator_bytes(settings) + selector_bytes(settings)
    if need > machine:
        raise SettingsError(
            f"a run of --length {settings.length}, --pop {settings.pop} and --alpha "
            f"{settings.the_alpha} needs about {shown_bytes(need)} of memory, more than the "
            f"{shown_bytes(machine)} this machine has: make --alpha, --pop or --length smaller"
        )


def address_limits(settings: Settings, machine: int | None = None) -> tuple[int, int]:
    """(selector, variator) address-space limits in bytes: no more than the machine has,
    unless the estimate itself comes close to that."""
    room = machine_bytes() if machine is None else machine

    def limit(need: int) -> int:
        return min(2 * need + ADDRESS_SLACK, max(room, need + ADDRESS_SLACK))

    return limit(selector_bytes(settings)), limit(variator_bytes(settings))
