#!/usr/bin/env python3
"""Checks that scripts/install-deps.sh names every package the build and the
tests use, so that a missing install step shows here before a fresh machine
finds it.

A package that is on this machine for some other reason (a tool installed by
hand, a package that another one only recommends: install-deps.sh installs
without recommends) hides such a gap everywhere the project was tried.  So
every file the builds and tests use is traced to the Debian package that owns
it, and that package must be one a fresh machine gets: one of the set's named
packages, a package of the base system, or what those depend on.

    install_deps_check.py ROOT BUILD_DIR...

ROOT is the source tree, each BUILD_DIR a configured build tree (those that do
not exist are skipped).  The files checked: the system headers every object
of the build trees was compiled with (ninja's dependency log), the programs
and libraries that CMake found, the outside commands the tests and scripts
run, and clang's runtimes for the fuzz build.  The objects of the library,
kmenu and the stand-ins must come from the run set alone (scripts/run.sh).
"""

import glob
import os
import re
import shutil
import subprocess
import sys

STANDARD_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# Outside commands run by name, by set.  Each must be found on the standard
# path and come from a package of the set.
RUN_COMMANDS = ["cmake", "ninja", "c++", "ccache", "ip", "ifconfig", "flash_erase"]
TEST_COMMANDS = [
    "make", "pkg-config", "python3", "modinfo",
    "ping", "tmux", "smartctl", "hdparm",
    "nanddump", "nandwrite", "mtd_debug",
    "busybox", "cpio", "dtc",
    "qemu-system-x86_64", "qemu-system-aarch64", "qemu-arm-static",
    "arm-linux-gnueabihf-g++", "aarch64-linux-gnu-gcc",
    "clang", "clang++",
]
# What the fuzz build links implicitly (-fsanitize=fuzzer,address,undefined
# and the shared AddressSanitizer runtime that scripts/fuzz.sh preloads).
CLANG_RUNTIMES = [
    "libclang_rt.asan-x86_64.so",
    "libclang_rt.asan-x86_64.a",
    "libclang_rt.ubsan_standalone-x86_64.a",
    "libclang_rt.fuzzer-x86_64.a",
]
# Sources whose objects scripts/run.sh builds.
RUN_OBJECT = re.compile(r"^(lib|programs/kmenu|outside)/")
# Files of the machine that no package owns, or that only a package of the
# base system can own; they are not the install step's to provide.
OUTSIDE_PACKAGES = ("/usr/local/", "/root/", "/home/", "/opt/", "/tmp/", "/var/cache/", "/work/")


def fail(msg):
    print("install_deps_check: " + msg, file=sys.stderr)
    sys.exit(2)


def package_sets(root):
    sets = {}
    for name in ("run", "test", "fuzz"):
        out = subprocess.run(["bash", os.path.join(root, "scripts/install-deps.sh"), "--list", name],
                             check=True, capture_output=True, text=True).stdout
        sets[name] = out.split()
    return sets


class Packages:
    """The installed packages, their dependencies and their files."""

    def __init__(self):
        self.native = subprocess.run(["dpkg", "--print-architecture"], check=True,
                                     capture_output=True, text=True).stdout.strip()
        fmt = "${Package}\t${Architecture}\t${Status}\t${Essential}\t${Priority}\t" \
              "${Pre-Depends}\t${Depends}\t${Provides}\n"
        out = subprocess.run(["dpkg-query", "-W", "-f", fmt], check=True,
                             capture_output=True, text=True).stdout
        self.deps = {}       # "name:arch" -> list of alternatives lists
        self.base = set()
        self.provides = {}   # virtual name -> ["name:arch"]
        self.by_name = {}    # name -> ["name:arch"]
        for line in out.splitlines():
            name, arch, status, essential, priority, pre, dep, prov = line.split("\t")
            if not status.endswith(" installed"):
                continue
            key = name + ":" + arch
            self.by_name.setdefault(name, []).append(key)
            self.deps[key] = [alt for field in (pre, dep) for alt in self.parse(field)]
            # debootstrap's minbase: the essential and required packages and apt.
            if essential == "yes" or priority == "required" or name == "apt":
                self.base.add(key)
            for virtual in self.parse(prov):
                self.provides.setdefault(virtual[0][0], []).append(key)

    @staticmethod
    def parse(field):
        """'a (>= 1) | b:any, c' -> [[('a', None), ('b', 'any')], [('c', None)]]"""
        groups = []
        for group in filter(None, (g.strip() for g in field.split(","))):
            alts = []
            for alt in group.split("|"):
                token = alt.strip().split(" ")[0].split("(")[0]
                name, _, arch = token.partition(":")
                alts.append((name, arch or None))
            groups.append(alts)
        return groups

    def resolve(self, name, arch, from_arch):
        """The installed packages that satisfy a dependency on name."""
        wanted = [arch] if arch and arch != "any" else [from_arch, "all", self.native]
        found = [k for a in wanted for k in self.by_name.get(name, []) if k == name + ":" + a]
        if not found and arch == "any":
            found = self.by_name.get(name, [])
        if not found:
            found = [k for k in self.provides.get(name, [])
                     if arch == "any" or k.split(":")[1] in wanted]
        return found

    def named(self, packages):
        keys = set()
        for wanted in packages:
            name, _, arch = wanted.partition(":")
            found = self.resolve(name, arch or None, self.native)
            if not found:
                fail(f"install-deps.sh names {wanted}, which is not installed here: run it first")
            keys.update(found)
        return keys

    def closure(self, keys):
        """keys and what they depend on; of alternatives, those installed here."""
        seen, todo = set(), list(keys)
        while todo:
            key = todo.pop()
            if key in seen:
                continue
            seen.add(key)
            arch = key.split(":")[1]
            for alts in self.deps.get(key, []):
                for name, want in alts:
                    found = self.resolve(name, want, arch)
                    if found:
                        todo.extend(found)
                        break
        return seen


def file_owners():
    """path -> packages owning it, from dpkg's file lists."""
    arch_of = {}
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Architecture}\n"], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        name, arch = line.split("\t")
        arch_of.setdefault(name, []).append(arch)
    owners = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        base = os.path.basename(listing)[:-5]
        if ":" in base:
            keys = [base]
        else:
            keys = [base + ":" + a for a in arch_of.get(base, [])]
        with open(listing, encoding="utf-8", errors="surrogateescape") as f:
            for path in f.read().splitlines():
                owners.setdefault(path, set()).update(keys)
    return owners


def variants(path):
    """The names dpkg may know a file by: as given, resolved, and across the
    merged /usr."""
    out = []
    for p in (os.path.normpath(path), os.path.realpath(path)):
        out.append(p)
        for top in ("/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/", "/libx32/"):
            if p.startswith(top):
                out.append("/usr" + p)
            elif p.startswith("/usr" + top):
                out.append(p[4:])
    return out


def header_deps(build_dir):
    """(object, system header) pairs from ninja's dependency log."""
    out = subprocess.run(["ninja", "-C", build_dir, "-t", "deps"], capture_output=True,
                         text=True).stdout
    obj = None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            obj = line.split(":")[0]
        elif line.strip().startswith("/"):
            yield obj, line.strip()


# CMake's own tool probes (ar, nm, the linker, ...) take whatever is
# installed and fall back to binutils: only the compilers and the build tool
# among them are needed.
NEEDED_CMAKE_TOOLS = ("CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_MAKE_PROGRAM")


def cache_files(build_dir):
    """Absolute files that the build found (FILEPATH entries) in a build tree."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([A-Za-z_0-9]+):FILEPATH=(/.*)$", line.strip())
            if not m or not os.path.isfile(m.group(2)):
                continue
            if m.group(1).startswith("CMAKE_") and m.group(1) not in NEEDED_CMAKE_TOOLS:
                continue
            yield m.group(2)


def main():
    if len(sys.argv) < 3:
        fail("usage: install_deps_check.py ROOT BUILD_DIR...")
    root = sys.argv[1]
    builds = [d for d in sys.argv[2:] if os.path.isfile(os.path.join(d, "CMakeCache.txt"))]
    pkgs = Packages()
    sets = package_sets(root)
    allowed = {name: pkgs.closure(pkgs.named(names) | pkgs.base) for name, names in sets.items()}
    owners = file_owners()

    # set name -> {file: why it is needed}
    needed = {"run": {}, "test": {}, "fuzz": {}}
    for build in builds:
        for obj, header in header_deps(build):
            src = os.path.relpath(obj, build) if obj else ""
            src = re.sub(r"^(.*?)/CMakeFiles/[^/]+\.dir/", r"\1/", src)
            which = "run" if RUN_OBJECT.match(src) else "test"
            needed[which].setdefault(header, f"included by {obj} in {build}")
        for path in cache_files(build):
            needed["test"].setdefault(path, f"found by CMake in {build}")
    missing = []
    for which, commands in (("run", RUN_COMMANDS), ("test", TEST_COMMANDS)):
        for cmd in commands:
            path = shutil.which(cmd, path=STANDARD_PATH)
            if path is None:
                missing.append(f"{which}: command {cmd} is not installed")
            else:
                needed[which].setdefault(path, f"command {cmd}")
    clangxx = shutil.which("clang++", path=STANDARD_PATH)
    if clangxx:
        for lib in CLANG_RUNTIMES:
            path = subprocess.run([clangxx, f"-print-file-name={lib}"], capture_output=True,
                                  text=True).stdout.strip()
            if not os.path.isabs(path):
                missing.append(f"fuzz: clang's runtime {lib} is not installed")
            else:
                needed["fuzz"].setdefault(path, f"clang's runtime {lib}")

    checked = 0
    for which, files in needed.items():
        for path, why in sorted(files.items()):
            if path.startswith(OUTSIDE_PACKAGES) or path.startswith(os.path.abspath(root) + "/"):
                continue
            if any(path.startswith(os.path.abspath(b) + "/") for b in builds):
                continue
            found = set()
            for name in variants(path):
                found |= owners.get(name, set())
            checked += 1
            if not found:
                missing.append(f"{which}: {path} ({why}) belongs to no package")
            elif not found & allowed[which]:
                missing.append(f"{which}: {path} ({why}) comes from {', '.join(sorted(found))}, "
                               f"which the '{which}' set of install-deps.sh does not install")
    if missing:
        print("\n".join(sorted(set(missing))), file=sys.stderr)
        print(f"install_deps_check: {len(set(missing))} of {checked} files not covered", file=sys.stderr)
        return 1
    print(f"install_deps_check: {checked} files, each from a package the set installs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
