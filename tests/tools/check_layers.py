#!/usr/bin/env python3
"""Checks that every folder includes and links only the project folders its README.md allows.

A layer is a folder of the code (below base/, engine/, platform/, apps/ or shellext/) that has a
README.md; a file belongs to the deepest layer above it. The README's paragraph that starts with
"May use:" names in backticks what the layer may include:
- a layer (`engine/cos`) allows the files of that layer;
- a top folder (`platform`) or a folder without a README (`platform/process`) allows every file below it;
- a header (`engine/postscript/interp.h`) allows that file;
- "what `engine/x` may use" allows what engine/x's README allows.
Libraries and prose outside backticks are not read. engine/pdf, engine/resources and
engine/structure form one layer (one library), so includes among them always pass.

Three checks, each fault printed as one line; the exit status is 1 when there is any:
- includes: every `#include "..."` or `#include <...>` that names a file of the tree, written
  from the root ("engine/cos/x.h") or, for quoted ones, relative to the including file
  ("../content/x.h"), stays within what the including file's layer allows;
- links: every tesk_* library a layer's CMakeLists.txt links (tesk_add_library's LINK words,
  target_link_libraries) belongs to a layer the README allows, or holds a header it names;
- allowances: every layer, top folder or folder a README allows directly is included from
  somewhere in the layer, so the "May use:" line says what the layer really uses;
- environment: every variable the code reads (getenv, qgetenv, qEnvironmentVariable... with a
  literal name, or a name given as a TESK_ constant) is named in its layer's README.
"""
import os
import re
import sys

CODE_ROOTS = ("base", "engine", "platform", "apps", "shellext")
ONE_LAYER = {"engine/pdf", "engine/resources", "engine/structure"}
PATH = re.compile(r"`((?:base|shellext|platform|engine|apps)(?:/[A-Za-z0-9_.]+)*)/?`")
INHERIT = re.compile(r"what\s+`([a-z_/]+)/?`\s+may\s+use")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
# tesk_add_library(NAME ... LINK a b) and target_link_libraries(NAME [PUBLIC|PRIVATE] a b), over lines.
ADD_LIBRARY = re.compile(r"\b(?:tesk_add_library|add_library)\(\s*([A-Za-z0-9_]+)")
LINK_CALL = re.compile(r"\b(tesk_add_library|target_link_libraries)\(([^)]*)\)", re.S)
LIBRARY = re.compile(r"\btesk_[A-Za-z0-9_]+\b")
# A variable read by name: the call, or a helper of this code that takes the name.
ENV_READ = re.compile(r"\b(?:q?getenv|qEnvironmentVariable\w*|environmentNumber|folderFromEnvironment|readJsonState)"
                      r"\(\s*\"([A-Za-z_][A-Za-z0-9_]*)\"")
ENV_CONSTANT = re.compile(r"\bchar\s+k\w*Variable\[\]\s*=\s*\"([A-Za-z_][A-Za-z0-9_]*)\"")


def find_layers(root):
    layers = []
    for top in CODE_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            if "README.md" in files:
                layers.append(os.path.relpath(folder, root))
    return layers


def may_use_text(root, layer):
    with open(os.path.join(root, layer, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    start = text.find("May use:")
    if start < 0:
        return ""
    return text[start + len("May use:"):].split("\n\n", 1)[0].replace("\n", " ")


class Rules:
    def __init__(self, root):
        self.root = root
        self.layers = find_layers(root)
        self.layer_set = set(self.layers)
        self.cache = {}

    def owner(self, path):
        best = None
        for layer in self.layers:
            if path == layer or path.startswith(layer + "/"):
                if best is None or len(layer) > len(best):
                    best = layer
        return best

    def direct(self, layer):
        """(layers, prefixes) the README names itself, without what it inherits."""
        text = INHERIT.sub(" ", may_use_text(self.root, layer))
        layers, prefixes = set(), set()
        for match in PATH.finditer(text):
            path = match.group(1)
            if path.endswith(".h"):
                continue
            (layers if "/" in path and path in self.layer_set else prefixes).add(path)
        return layers, prefixes

    def allowed(self, layer, seen=()):
        """(layers, prefixes, files) the layer may include."""
        if layer in self.cache:
            return self.cache[layer]
        if layer in seen:
            return set(), set(), set()
        seen = seen + (layer,)
        text = may_use_text(self.root, layer)
        layers, prefixes, files = set(), set(), set()

        def add(other):
            more = self.allowed(other, seen)
            layers.update(more[0])
            prefixes.update(more[1])
            files.update(more[2])

        for match in INHERIT.finditer(text):
            add(match.group(1))
        for match in PATH.finditer(INHERIT.sub(" ", text)):
            path = match.group(1)
            if path.endswith(".h"):
                files.add(path)
            elif "/" in path and path in self.layer_set:
                layers.add(path)
            else:
                prefixes.add(path)
        result = (layers, prefixes, files)
        self.cache[layer] = result
        return result

    def permits(self, layer, target):
        target_layer = self.owner(target)
        if target_layer is None or target_layer == layer:
            return True
        if layer in ONE_LAYER and target_layer in ONE_LAYER:
            return True
        layers, prefixes, files = self.allowed(layer)
        if target in files or target_layer in layers:
            return True
        return any(target.startswith(p + "/") for p in prefixes)

    def links(self, layer, lists):
        """Whether the layer may link the library that the CMakeLists.txt `lists` defines: the
        README allows the library's folder, a folder or header inside it, or a folder around it."""
        if self.permits(layer, lists):
            return True
        home = os.path.dirname(lists)
        group = ONE_LAYER if self.owner(lists) in ONE_LAYER else {home}
        layers, prefixes, files = self.allowed(layer)

        def inside(path):
            return any(path == g or path.startswith(g + "/") for g in group)

        return (any(inside(p) or home.startswith(p + "/") for p in layers | prefixes)
                or any(inside(os.path.dirname(f)) for f in files))


def resolve(root, path, kind, name):
    """The tree file an include names, relative to the root, or None for a header from elsewhere."""
    candidates = [name]
    if kind == '"':
        candidates.insert(0, os.path.join(os.path.dirname(path), name))
    for candidate in candidates:
        target = os.path.normpath(candidate)
        if not target.startswith("..") and os.path.isfile(os.path.join(root, target)):
            return target
    return None


def layer_files(root, rules, layer):
    for folder, dirs, files in os.walk(os.path.join(root, layer)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.relpath(os.path.join(folder, name), root)
            if rules.owner(path) == layer:
                yield path


def check_includes(root, rules, faults, used):
    for layer in rules.layers:
        for path in layer_files(root, rules, layer):
            if not path.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(root, path, match.group(1), match.group(2))
                    if target is None:
                        continue  # a header of a library or of the system
                    used.setdefault(layer, set()).add(target)
                    if not rules.permits(layer, target):
                        faults.append(f"{path}:{number}: {layer} may not include {target}")


def cmake_calls(root, rules):
    """(layer, CMakeLists path, text without comments) of every layer's CMakeLists.txt."""
    for layer in rules.layers:
        for path in layer_files(root, rules, layer):
            if os.path.basename(path) == "CMakeLists.txt":
                with open(os.path.join(root, path), encoding="utf-8") as lists:
                    text = "\n".join(line.split("#", 1)[0] for line in lists.read().split("\n"))
                yield layer, path, text


def check_links(root, rules, faults):
    calls = list(cmake_calls(root, rules))
    home = {}  # library -> the CMakeLists.txt that defines it
    for _layer, path, text in calls:
        for match in ADD_LIBRARY.finditer(text):
            home[match.group(1)] = path
    for layer, path, text in calls:
        for match in LINK_CALL.finditer(text):
            words = match.group(2).split()
            for library in (w for w in words[1:] if LIBRARY.fullmatch(w)):
                where = home.get(library)
                if where is None or rules.links(layer, where):
                    continue
                faults.append(f"{path}: {layer} may not link {library} (of {rules.owner(where)})")


def check_allowances(rules, faults, used):
    for layer in rules.layers:
        layers, prefixes = rules.direct(layer)
        # The layers of one library share what their READMEs allow.
        group = ONE_LAYER if layer in ONE_LAYER else {layer}
        targets = set().union(*(used.get(member, set()) for member in group))
        for allowed in sorted(layers | prefixes):
            if allowed in group:
                continue
            if allowed in layers:
                hit = any(rules.owner(t) == allowed for t in targets)
            else:
                hit = any(t.startswith(allowed + "/") for t in targets)
            if not hit:
                faults.append(f"{layer}/README.md: {layer} may use {allowed}, but nothing of it is included")


def check_environment(root, rules, faults):
    for layer in rules.layers:
        with open(os.path.join(root, layer, "README.md"), encoding="utf-8") as readme:
            text = readme.read()
        for path in layer_files(root, rules, layer):
            if not path.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                code = source.read()
            names = {m.group(1) for m in ENV_READ.finditer(code)} | {m.group(1) for m in ENV_CONSTANT.finditer(code)}
            for name in sorted(names):
                if not re.search(r"\b" + re.escape(name) + r"\b", text):
                    faults.append(f"{path}: reads {name}, which {layer}/README.md does not name")


def check(root):
    rules = Rules(root)
    faults = []
    used = {}
    check_includes(root, rules, faults, used)
    check_links(root, rules, faults)
    check_allowances(rules, faults, used)
    check_environment(root, rules, faults)
    return rules, faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    rules, faults = check(root)
    for fault in faults:
        print(fault)
    print(f"layer check: {len(rules.layers)} layers, {len(faults)} includes, links, allowances or variables outside what their README says")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
