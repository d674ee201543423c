#!/usr/bin/python3
"""Reads jackd2's registry of running servers (/dev/shm/jack-shm-registry), never writes it.

Usage: registry.py list           every server slot: pid, state (alive, zombie, dead), name
       registry.py pid NAME       the pid of this user's server NAME, when a slot holds it
       registry.py dead PREFIX    this user's slots whose process is gone and whose name
                                  starts with PREFIX, one name a line
       registry.py repair         moves a registry aside that is shorter than its header says,
                                  holding JACK's own registry lock; says so when it does

jackd2 keeps 8 slots for the whole machine. A server that stops cleanly frees its slot; one that
is killed keeps it until a server of the same name starts (JACK reclaims a slot only for its
own name, and only when its pid no longer runs), so killed servers with names of their own
fill the registry for good. A slot's name is "jack-UID:NAME:".

A registry cut short (jackd killed between creating the file and giving it its size leaves it
empty) is fatal to everything of JACK on the machine: every jackd and every client that opens it
dies of SIGBUS at once, with nothing in its log. No server can hold a slot in such a file, so
moving it aside is safe; it is done holding the System V semaphore jackd2 itself takes to create
or change the registry (key 0x282929, with SEM_UNDO), so a jackd creating it at that moment is
never disturbed.

The layout is jackd2's on Linux with POSIX shared memory (shm.h): a header of magic, protocol,
type, sizes and 8 slots of pid and a 257-byte name, then the segment table. The header states
its own lengths, which are checked, so another layout reads as unknown rather than wrong.
"""
import ctypes
import os
import struct
import sys
import time

REGISTRY = "/dev/shm/jack-shm-registry"
MAGIC = 0x4A41434B  # "JACK"
POSIX_SHM = 1
SLOTS = 8
SLOT_NAME = 257
HEADER_FIXED = 24  # magic, protocol (padded), type, size, hdr_len, entry_len


def slots():
    """[(pid, name)] of the used slots; None when there is no registry; raises ValueError when
    the file is not a registry this reader knows."""
    try:
        with open(REGISTRY, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    if len(data) < HEADER_FIXED:
        raise ValueError("too short")
    magic, _protocol, kind, size, hdr_len, _entry_len = struct.unpack_from("<IHxxiIII", data, 0)
    slot_len = (hdr_len - HEADER_FIXED) // SLOTS
    if (magic != MAGIC or kind != POSIX_SHM or size != len(data) or hdr_len > len(data) or
            slot_len < 4 + SLOT_NAME or HEADER_FIXED + SLOTS * slot_len != hdr_len):
        raise ValueError("unknown layout")
    used = []
    for i in range(SLOTS):
        at = HEADER_FIXED + i * slot_len
        (pid,) = struct.unpack_from("<i", data, at)
        name = data[at + 4:at + 4 + SLOT_NAME].split(b"\0")[0].decode("utf-8", "replace")
        if pid != 0:
            used.append((pid, name))
    return used


def cut_short():
    """Why the registry file is shorter than it must be, or None when it is not (or is absent)."""
    try:
        with open(REGISTRY, "rb") as f:
            data = f.read(HEADER_FIXED)
            length = os.fstat(f.fileno()).st_size
    except FileNotFoundError:
        return None
    if length < HEADER_FIXED:
        return "%d bytes, shorter than its header" % length
    magic, _protocol, kind, size, _hdr_len, _entry_len = struct.unpack_from("<IHxxiIII", data, 0)
    if magic == MAGIC and kind == POSIX_SHM and length < size:
        return "%d bytes of the %d its header states" % (length, size)
    return None


REGISTRY_LOCK_KEY = 0x282929
SEM_UNDO = 0x1000


class _Sembuf(ctypes.Structure):
    _fields_ = [("sem_num", ctypes.c_ushort), ("sem_op", ctypes.c_short),
                ("sem_flg", ctypes.c_short)]


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


def repair():
    """Moves a registry that is cut short aside, under JACK's registry lock."""
    if cut_short() is None:
        return 0
    libc = ctypes.CDLL(None, use_errno=True)
    semid = libc.semget(REGISTRY_LOCK_KEY, 0, 0)
    # No semaphore: no jackd or client has run since boot, so none is creating the file now.
    locked = False
    if semid != -1:
        take = _Sembuf(0, -1, SEM_UNDO)
        if libc.semtimedop(semid, ctypes.byref(take), 1, ctypes.byref(_Timespec(10, 0))) != 0:
            print("registry.py: JACK's registry lock was held for 10 s; the registry was left as "
                  "it is")
            return 1
        locked = True
    try:
        why = cut_short()
        if why is not None:
            aside = "%s.cut-short.%d" % (REGISTRY, int(time.time()))
            os.rename(REGISTRY, aside)
            print("registry.py: JACK's registry was cut short (%s), which kills every jackd and "
                  "client that opens it; moved aside to %s" % (why, aside))
    finally:
        if locked:
            give = _Sembuf(0, 1, SEM_UNDO)
            libc.semop(semid, ctypes.byref(give), 1)
    return 0


def state(pid):
    """alive, zombie or dead, as JACK's kill(pid, 0) sees it (it counts a zombie as running)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return "zombie" if fields[0] == "Z" else "alive"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return "dead"


def own_prefix():
    return "jack-%d:" % os.geteuid()


def main(argv):
    command = argv[1] if len(argv) > 1 else "list"
    if command == "repair" and len(argv) == 2:
        return repair()
    why = cut_short()
    if why is not None:
        print("registry.py: %s is cut short (%s)" % (REGISTRY, why))
        return 1
    try:
        used = slots()
    except ValueError as e:
        print("registry.py: %s is not a registry this reader knows (%s)" % (REGISTRY, e))
        return 1
    if used is None:
        used = []
    if command == "list":
        for pid, name in used:
            print("%d\t%s\t%s" % (pid, state(pid), name))
        print("%d of %d server slots used" % (len(used), SLOTS))
        return 0
    if command in ("pid", "dead") and len(argv) == 3:
        own = own_prefix()
        for pid, name in used:
            if not name.startswith(own):
                continue
            server = name[len(own):].rstrip(":")
            if command == "pid" and server == argv[2]:
                print(pid)
            elif command == "dead" and server.startswith(argv[2]) and state(pid) == "dead":
                print(server)
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
