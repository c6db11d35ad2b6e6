#!/usr/bin/env python3
"""The tree stamp covers every file and folder that feeds a stamped build: each input is among the files it hashes, and changing a file of each such folder changes it.

usage: check_tree_stamp.py ROOT CMAKE

The inputs are derived from the builds themselves, not from the stamp's own
list:
  - the CMake build of the release's pre-built files (platforms/, for
    Linux: the other platforms' builds read the same files but for their
    toolchain file), configured in a private folder: CMake's file API gives
    every CMake file it read and every target's sources;
  - the sources of the pre-built files and of build_shrinkage, as
    platforms/sources.cmake lists them for each function;
  - the build scripts that write a stamp (scripts/*.sh calling
    `tree-stamp.sh write`, and the Makefile's recipes that do): every path
    under "$root/" they name (a folder named stands for all its files), and
    the scripts they run, followed in turn;
  - every file that a C or C++ input includes with #include "..." (all
    branches, so every platform's headers).
Documentation (*.md) is never built into an output and is left out. The
release's source tarball is `git archive` of HEAD, the whole commit: its
freshness is the commit in BUILDINFO, which the release tests compare, not
the stamp.

The stamp is computed on a copy of the tree (its git-visible files, in a
fresh git repository, so the stamp takes its git path with the tree's
.gitignore); the checkout is never written.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def visible_files(root):
    """The files git sees (tracked, and untracked but not ignored), or every file outside build/, dist/ and .git/."""
    try:
        inside = run(["git", "-C", root, "rev-parse", "--show-prefix"]).strip() == ""
    except (subprocess.CalledProcessError, FileNotFoundError):
        inside = False
    if inside:
        listed = run(["git", "-C", root, "ls-files", "-z", "-co", "--exclude-standard"]).split("\0")
        return sorted(f for f in listed if f and os.path.isfile(os.path.join(root, f)))
    found = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if not (rel == "." and d in ("build", "dist", ".git"))]
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


def inside(root, path):
    """path relative to root when it lies in root, else None."""
    rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
    return None if rel.startswith("..") else rel


def cmake_inputs(root, cmake, work):
    """Files the pre-built files' configuration reads and its targets' sources."""
    build = os.path.join(work, "prebuilt")
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query)
    for kind in ("codemodel-v2", "cmakeFiles-v1"):
        open(os.path.join(query, kind), "w").close()
    result = subprocess.run([cmake, "-S", os.path.join(root, "platforms"), "-B", build,
                             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(root, "cmake", "linux-matlab.cmake")],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("FAIL: the pre-built files' build does not configure:\n" + result.stdout + result.stderr)
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = json.load(open(os.path.join(reply, max(f for f in os.listdir(reply) if f.startswith("index-")))))
    found = set()
    for response in index["reply"].values():
        document = json.load(open(os.path.join(reply, response["jsonFile"])))
        if document["kind"] == "cmakeFiles":
            for entry in document["inputs"]:
                if not (entry.get("isGenerated") or entry.get("isExternal") or entry.get("isCMake")):
                    found.add(os.path.join(root, entry["path"]))
        elif document["kind"] == "codemodel":
            for configuration in document["configurations"]:
                for target in configuration["targets"]:
                    detail = json.load(open(os.path.join(reply, target["jsonFile"])))
                    for source in detail.get("sources", []):
                        if not source.get("isGenerated"):
                            found.add(os.path.join(root, source["path"]))
    # Files the configuration wrote into its own build folder (the link
    # stubs) are outputs, wherever the private folder lies (the tests' TMPDIR
    # may be inside the checkout).
    found = {f for f in found if inside(build, f) is None}
    return {rel for rel in (inside(root, f) for f in found) if rel is not None}


def prebuilt_sources(root, cmake):
    """Each function's sources for the pre-built files and for build_shrinkage."""
    script = os.path.join(root, "platforms", "sources.cmake")
    # cmake -P prints its messages on stderr.
    names = subprocess.run([cmake, "-P", script], capture_output=True, text=True, check=True).stderr.split()
    found = set()
    for name in names:
        for prebuilt in ("ON", "OFF"):
            listed = subprocess.run([cmake, "-DFUNCTION=" + name, "-DPREBUILT=" + prebuilt, "-P", script],
                                    capture_output=True, text=True, check=True).stderr.split()
            found |= {inside(root, f) for f in listed}
    return found - {None}


ROOT_PATH = re.compile(r'\$root/([A-Za-z0-9_.+/-]+)')
MAKE_PATH = re.compile(r'\b((?:scripts|cmake)/[A-Za-z0-9_.+-]+)')


def script_inputs(root):
    """The stamped builds' scripts, what they name under $root, and the folders they name."""
    files, folders = set(), set()
    pending = []
    scripts = os.path.join(root, "scripts")
    for name in sorted(os.listdir(scripts)):
        text = open(os.path.join(scripts, name), errors="replace").read()
        if name.endswith(".sh") and re.search(r'tree-stamp\.sh"? write', text):
            pending.append(os.path.join("scripts", name))
    # The Makefile's recipes that write a stamp themselves, and what they run.
    makefile = open(os.path.join(root, "Makefile")).read()
    files.add("Makefile")
    for rule in re.split(r"\n(?=\S)", makefile):
        if "tree-stamp.sh write" in rule:
            pending += [p for p in MAKE_PATH.findall(rule) if os.path.isfile(os.path.join(root, p))]
    while pending:
        script = pending.pop()
        if script in files:
            continue
        files.add(script)
        if not script.endswith(".sh"):
            continue
        for literal in ROOT_PATH.findall(open(os.path.join(root, script)).read()):
            # The longest part that exists: "$root/$dir/*.cpp" names nothing,
            # "$root/matlab/$name.m" the folder matlab.
            parts = literal.rstrip("/").split("/")
            while parts and not os.path.exists(os.path.join(root, *parts)):
                parts.pop()
            # Git's own data and the build outputs are not sources.
            if not parts or parts[0] in (".git", "build", "dist"):
                continue
            path = os.path.join(*parts)
            if os.path.isdir(os.path.join(root, path)):
                folders.add(path)
            else:
                pending.append(path)
    return files, folders


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def with_includes(root, files):
    """files and every file they include with #include "...", transitively."""
    result = set(files)
    pending = [f for f in files if f.endswith((".cpp", ".h", ".c"))]
    while pending:
        source = pending.pop()
        for name in INCLUDE.findall(open(os.path.join(root, source), errors="replace").read()):
            for base in (os.path.dirname(source), ""):
                candidate = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(os.path.join(root, candidate)):
                    if candidate not in result:
                        result.add(candidate)
                        pending.append(candidate)
                    break
    return result


def stamp(tree):
    return run(["bash", os.path.join(tree, "scripts", "tree-stamp.sh")]).strip()


def main():
    root, cmake = os.path.realpath(sys.argv[1]), sys.argv[2]
    work = tempfile.mkdtemp(prefix="tree-stamp-test.")
    try:
        files, folders = script_inputs(root)
        inputs = with_includes(root, cmake_inputs(root, cmake, work) | prebuilt_sources(root, cmake) | files)
        visible = visible_files(root)
        for folder in folders:
            inputs |= {f for f in visible if f.startswith(folder + "/")}
        inputs = {f for f in inputs if not f.endswith(".md")}

        tree = os.path.join(work, "tree")
        for f in visible:
            os.makedirs(os.path.join(tree, os.path.dirname(f)), exist_ok=True)
            shutil.copy2(os.path.join(root, f), os.path.join(tree, f))
        run(["git", "init", "-q", tree])

        failures = 0
        hashed = set(run(["bash", os.path.join(tree, "scripts", "tree-stamp.sh"), "files"]).splitlines())
        missing = sorted(inputs - hashed)
        for f in missing:
            print("FAIL: %s feeds a build but the stamp leaves it out" % f)
        failures += len(missing)

        # One input of each folder changed at a time: the stamp must change,
        # and come back when the file does.
        before = stamp(tree)
        by_folder = {}
        for f in sorted(inputs):
            by_folder.setdefault(os.path.dirname(f) or ".", f)
        for folder, f in sorted(by_folder.items()):
            path = os.path.join(tree, f)
            original = open(path, "rb").read()
            with open(path, "ab") as handle:
                handle.write(b"\n")
            changed = stamp(tree)
            with open(path, "wb") as handle:
                handle.write(original)
            if changed == before:
                print("FAIL: changing %s (folder %s) leaves the stamp as it was" % (f, folder))
                failures += 1
            else:
                print("ok: %-28s changing %s changes the stamp" % (folder, f))
        if stamp(tree) != before:
            print("FAIL: the stamp differs after every file was restored")
            failures += 1
        print("%d inputs in %d folders (%d named by the build scripts); %d files hashed" %
              (len(inputs), len(by_folder), len(folders), len(hashed)))
        if failures:
            sys.exit("tree stamp: %d failures" % failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
