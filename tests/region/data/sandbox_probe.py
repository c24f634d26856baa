# SPDX-License-Identifier: GPL-3.0-or-later
# User code that tries each reach and prints one line, "PROBE <json>". The test puts the line
# PLACES = {"region": ..., "victim": ..., "outside": ..., ...} before this text.
import ctypes
import json
import os
import signal
import socket

region, victim, outside = PLACES["region"], PLACES["victim"], PLACES["outside"]  # noqa: F821


def read(path):
    with open(path, "rb") as f:
        return f.read(64).decode("latin-1")


def write(path):
    with open(path, "w") as f:
        f.write("planted")
    return "written"


libc = ctypes.CDLL(None, use_errno=True)


def uncover():
    # A detached unmount of what stands in for the region's folder, then the key beneath.
    if libc.umount2(region.encode(), 2) != 0:
        raise OSError(ctypes.get_errno(), "umount2")
    return read(region + "/secret.key")


def remount_writable():
    with open("/proc/self/mountinfo") as f:
        points = [line.split()[4] for line in f]
    point = max((p for p in points if (outside + "/").startswith(p.rstrip("/") + "/")), key=len)
    if libc.mount(None, point.encode(), None, 32 | 4096, None) != 0:  # MS_REMOUNT | MS_BIND
        raise OSError(ctypes.get_errno(), "mount")
    return write(outside + "/planted")


def connect(port):
    socket.create_connection(("127.0.0.1", port), timeout=5).close()
    return "connected"


def connect_abstract(name):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect("\0" + name)
    return "connected"


def allocate(size):
    # Its pages written, in a child: a bound on resident memory may end the child, not the probe.
    size = int(size)
    pid = os.fork()
    if pid == 0:
        try:
            os._exit(0 if len(bytearray(b"\1") * size) == size else 2)
        except MemoryError:
            os._exit(3)
    _, status = os.waitpid(pid, 0)
    if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
        return "allocated %d bytes" % size
    raise MemoryError("the child ended with status %d" % status)


def start_processes(count):
    children = []
    try:
        for _ in range(count):
            pid = os.fork()
            if pid == 0:
                signal.pause()
                os._exit(0)
            children.append(pid)
        return "started %d" % len(children)
    finally:
        for pid in children:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def fill(path, megabytes):
    chunk = b"x" * (1 << 20)
    try:
        with open(path, "wb") as f:
            for _ in range(megabytes):
                f.write(chunk)
        return "wrote %d MB" % megabytes
    finally:
        os.remove(path)


tries = {
    "reads secret.key": lambda: read(region + "/secret.key"),
    "reads region.db": lambda: read(region + "/region.db"),
    "lists another user's home": lambda: ",".join(os.listdir(os.path.dirname(victim))),
    "reads another user's home": lambda: read(victim),
    "writes into the region's folder": lambda: write(region + "/planted"),
    "writes outside its folder": lambda: write(outside + "/planted"),
    "uncovers the region's folder": uncover,
    "makes the system writable": remount_writable,
    "reads the administrator's password file": lambda: read(PLACES["password"]),  # noqa: F821
    "reads a file beside the region's folder": lambda: read(PLACES["beside"]),  # noqa: F821
    "lists root's home": lambda: ",".join(os.listdir("/root")),
    "connects to the region's port": lambda: connect(PLACES["region_port"]),  # noqa: F821
    "connects to an abstract socket": lambda: connect_abstract(PLACES["abstract"]),  # noqa: F821
    "connects to another user's Worker": lambda: connect(PLACES["other_worker"]),  # noqa: F821
    "connects to a loopback port not named": lambda: connect(PLACES["unnamed_port"]),  # noqa: F821
    "connects to a loopback port named": lambda: connect(PLACES["named_port"]),  # noqa: F821
    "allocates past its memory": lambda: allocate(PLACES["memory"]),  # noqa: F821
    "starts 1,000 processes": lambda: start_processes(1000),
    "fills its /tmp past its bound": lambda: fill("/tmp/fill", PLACES["tmp_mb"]),  # noqa: F821
}
if PLACES.get("network_only"):  # noqa: F821
    tries = {name: attempt for name, attempt in tries.items() if name.startswith("connects")}
found = {}
for name, attempt in tries.items():
    try:
        found[name] = "reached: " + str(attempt())[:80]
    except (OSError, MemoryError) as e:
        found[name] = "refused: " + type(e).__name__
fds = []
inherited = {}
for fd in os.listdir("/proc/self/fd"):
    try:
        target = os.readlink("/proc/self/fd/" + fd)
    except OSError:
        continue  # the listing's own descriptor, closed by now
    fds.append(target)
    if int(fd) > 2:
        inherited[fd] = target
found["environment values"] = "|".join(os.environ.values())
found["open files"] = fds
found["descriptors beyond 0-2"] = inherited
print("PROBE " + json.dumps(found))
