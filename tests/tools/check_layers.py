#!/usr/bin/env python3
"""Checks that every folder includes only the project folders its README.md allows.

A layer is a folder of the code (below base/, engine/, platform/, apps/ or shellext/) that has a
README.md; a file belongs to the deepest layer above it. The README's paragraph that starts with
"May use:" names in backticks what the layer may include:
- a layer (`engine/cos`) allows the files of that layer;
- a top folder (`platform`) or a folder without a README (`platform/process`) allows every file below it;
- a header (`engine/postscript/interp.h`) allows that file;
- "what `engine/x` may use" allows what engine/x's README allows.
Libraries and prose outside backticks are not read. engine/pdf, engine/resources and
engine/structure form one layer (one library), so includes among them always pass. Every
`#include "..."` of a project header that its layer does not allow is printed as file:line with the
layer and the included file; the exit status is 1 when there is any.
"""
import os
import re
import sys

CODE_ROOTS = ("base", "engine", "platform", "apps", "shellext")
ONE_LAYER = {"engine/pdf", "engine/resources", "engine/structure"}
PATH = re.compile(r"`((?:base|shellext|platform|engine|apps)(?:/[A-Za-z0-9_.]+)*)/?`")
INHERIT = re.compile(r"what\s+`([a-z_/]+)/?`\s+may\s+use")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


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


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    rules = Rules(root)
    faults = []
    for layer in rules.layers:
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                if rules.owner(path) != layer:
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = os.path.normpath(match.group(1))
                        if not os.path.exists(os.path.join(root, target)):
                            continue  # a header of the folder itself, or of a library
                        if not rules.permits(layer, target):
                            faults.append(f"{path}:{number}: {layer} may not include {target}")
    for fault in faults:
        print(fault)
    print(f"layer check: {len(rules.layers)} layers, {len(faults)} includes outside what their README allows")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
