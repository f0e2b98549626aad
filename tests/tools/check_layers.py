#!/usr/bin/env python3
"""Checks that every folder includes and links only the project folders its README.md allows.

A layer is a folder of the code (below base/, engine/, platform/, apps/ or shellext/) that has a
README.md; a file belongs to the deepest layer above it. The README's paragraph that starts with
"May use:" names in backticks what the layer may include:
- a layer (`engine/cos`) allows the files of that layer;
- a top folder (`platform`) or a folder without a README (`platform/process`) allows every file below it;
- a header (`engine/postscript/interp.h`) allows that file;
- "what `engine/x` may use" allows what engine/x's README allows.
Libraries and prose outside backticks are not read. Folders whose sources form one library
(engine/pdf with engine/resources and engine/structure below it) name that library in their
CMake files freely; their includes among each other follow their READMEs like any others.

The checks, each fault printed as one line; the exit status is 1 when there is any:
- includes: every `#include "..."` or `#include <...>` of a source file of any C or C++ kind
  that names a file of the tree, written from the root ("engine/cos/x.h") or, for quoted ones,
  relative to the including file ("../content/x.h"), stays within what the including file's
  layer allows; a file of the tree in no layer (tests/, tools/, a folder without a README) is
  never allowed. An include through a macro is followed when the tree defines the macro as a
  path, refused when the tree defines it otherwise (a function-like macro, a macro given by
  CMake), and taken as a library's (FreeType's FT_FREETYPE_H) when the tree does not define it;
- links: every target of the tree that a layer's CMake files name (in link lines, generator
  expressions such as $<TARGET_OBJECTS:...> or $<LINK_ONLY:...>, variables, through ALIAS
  targets resolved to what they stand for) belongs to a layer the README allows, or holds a
  header it names; a path that a layer's CMake files name (target_sources, globs, include
  folders) lies in the layer or in what it may use, and a source file of another layer is
  never compiled into it;
- allowances: every layer, top folder or folder a README allows directly is included from
  somewhere in the layer, so the "May use:" line says what the layer really uses;
- environment: every variable the code reads (getenv, qgetenv, qEnvironmentVariable... with a
  literal name, or a name given as a TESK_ constant) is named in its layer's README, and the
  code reads no variable whose name it does not write out (a helper that takes the name as
  its parameter passes it through; its callers are checked).
"""
import glob
import os
import re
import sys

CODE_ROOTS = ("base", "engine", "platform", "apps", "shellext")
# Folders whose sources form one library, each folder adding its own (target_sources) to the
# library the first one defines; includes among them follow their READMEs.
LIBRARY_GROUPS = ({"engine/pdf", "engine/resources", "engine/structure"}, {"apps/suite/app", "apps/suite/ui"})
# Build helpers every CMake file may name.
SHARED_CMAKE = "cmake"
PATH = re.compile(r"`((?:base|shellext|platform|engine|apps)(?:/[A-Za-z0-9_.]+)*)/?`")
INHERIT = re.compile(r"what\s+`([a-z_/]+)/?`\s+may\s+use")
INCLUDE = re.compile(r'^\s*#\s*include\s*(["<])([^">]+)[">]')
MACRO_INCLUDE = re.compile(r"^\s*#\s*include\s+([A-Za-z_][A-Za-z0-9_]*)")
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)(\(?)\s*(.*)$")
DEFINE_PATH = re.compile(r'^(["<])([^">]+)[">]\s*$')
# Names given to the compiler by CMake (target_compile_definitions(t PRIVATE NAME=...), -DNAME).
CMAKE_DEFINITION = re.compile(r"(?:-D|\b)([A-Za-z_][A-Za-z0-9_]*)=")
SOURCE_KINDS = (".c", ".cc", ".cpp", ".cxx", ".c++", ".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl",
                ".ipp", ".tpp", ".ixx", ".cppm", ".mm", ".m")
COMPILED_KINDS = tuple(kind for kind in SOURCE_KINDS if not kind.startswith((".h", ".in", ".ip", ".tp")))
TARGET_SOURCES = re.compile(r"\btarget_sources\(\s*([A-Za-z0-9_.:+-]+)")
TARGET_DEFINITION = re.compile(r"\b(?:tesk_add_library|tesk_add_gtest|add_library|add_executable)\(\s*([A-Za-z0-9_.:+-]+)"
                               r"(?:\s+ALIAS\s+([A-Za-z0-9_.:+-]+))?")
# Words of CMake code: target names, paths, variables; generator expressions and quotes split.
CMAKE_WORD = re.compile(r"[A-Za-z0-9_.:+/${}-]+")
# A variable read by name: the call, or a helper of this code that takes the name.
ENV_CALLS = r"\b(?:std::|::)?(?:q?getenv|secure_getenv|qEnvironmentVariable\w*|environmentNumber|folderFromEnvironment|readJsonState)"
ENV_READ = re.compile(ENV_CALLS + r"\(\s*\"([A-Za-z_][A-Za-z0-9_]*)\"")
ENV_ANY_READ = re.compile(ENV_CALLS + r"\(\s*([^)\s]*)")
# A helper that takes the variable's name as its parameter and reads it.
ENV_HELPER = re.compile(r"\b(?:environmentNumber|folderFromEnvironment|readJsonState)\s*\(\s*const\s+char\s*\*\s*(\w+)")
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
        group = library_group(self.owner(lists)) or {home}
        layers, prefixes, files = self.allowed(layer)

        def inside(path):
            return any(path == g or path.startswith(g + "/") for g in group)

        return (any(inside(p) or home.startswith(p + "/") for p in layers | prefixes)
                or any(inside(os.path.dirname(f)) for f in files))


def library_group(layer):
    """The folders whose sources form one library with the layer's, or None."""
    return next((group for group in LIBRARY_GROUPS if layer in group), None)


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


def is_source(path):
    return path.lower().endswith(SOURCE_KINDS)


def is_cmake(path):
    name = os.path.basename(path)
    return name == "CMakeLists.txt" or name.endswith(".cmake")


def tree_files(root, tops=CODE_ROOTS):
    for top in tops:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                yield os.path.relpath(os.path.join(folder, name), root)


def cmake_text(root, path):
    """A CMake file without its comments."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as lists:
        return "\n".join(line.split("#", 1)[0] for line in lists.read().split("\n"))


def tree_macros(root, cmake_files):
    """Macros the tree defines: name -> (kind, path) for a path macro, name -> None otherwise."""
    macros = {}
    for path in tree_files(root):
        if not is_source(path):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for line in source:
                match = DEFINE.match(line)
                if match:
                    value = DEFINE_PATH.match(match.group(3)) if not match.group(2) else None
                    macros[match.group(1)] = (value.group(1), value.group(2)) if value else None
    for path in cmake_files:
        for match in CMAKE_DEFINITION.finditer(cmake_text(root, path)):
            macros[match.group(1)] = None
    return macros


def check_includes(root, rules, faults, used, macros):
    for layer in rules.layers:
        for path in layer_files(root, rules, layer):
            if not is_source(path):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if match:
                        kind, name = match.group(1), match.group(2)
                    else:
                        match = MACRO_INCLUDE.match(line)
                        if not match or match.group(1) not in macros:
                            continue  # no include, or a library's macro (FT_FREETYPE_H)
                        if macros[match.group(1)] is None:
                            faults.append(f"{path}:{number}: {layer} includes through {match.group(1)}, "
                                          "which the tree does not define as a path")
                            continue
                        kind, name = macros[match.group(1)]
                    target = resolve(root, path, kind, name)
                    if target is None:
                        continue  # a header of a library or of the system
                    used.setdefault(layer, set()).add(target)
                    if rules.owner(target) is None:
                        faults.append(f"{path}:{number}: {layer} may not include {target} (in no layer)")
                    elif not rules.permits(layer, target):
                        faults.append(f"{path}:{number}: {layer} may not include {target}")


def cmake_words(text):
    return [w for w in re.split(r'[\s"()<>;,]+|(?<!:):(?!:)', text) if w]


def tree_targets(root, cmake_files):
    """Every target the tree's CMake files define: name -> the CMake file that defines what it
    stands for (an ALIAS target is followed to its target)."""
    home, aliases = {}, {}
    for path in cmake_files:
        for match in TARGET_DEFINITION.finditer(cmake_text(root, path)):
            if match.group(2):
                aliases[match.group(1)] = match.group(2)
            else:
                home.setdefault(match.group(1), path)
    for alias, target in aliases.items():
        seen = {alias}
        while target in aliases and target not in seen:
            seen.add(target)
            target = aliases[target]
        if target in home:
            home[alias] = home[target]
    return home


def cmake_paths(root, lists, word):
    """The tree paths a CMake word names (a path, maybe with the usual folder variables or a
    glob), relative to the root; empty for a word that names nothing of the tree."""
    if "/" not in word and not word.endswith(SOURCE_KINDS):
        return []
    here = os.path.dirname(lists)
    word = (word.replace("${PROJECT_SOURCE_DIR}", ".").replace("${CMAKE_SOURCE_DIR}", ".")
            .replace("${CMAKE_CURRENT_SOURCE_DIR}", here or ".").replace("${CMAKE_CURRENT_LIST_DIR}", here or "."))
    if "${" in word or "$" in word:
        return []
    if not word.startswith("./") and word != ".":
        word = os.path.join(here, word)
    found = []
    for match in glob.glob(os.path.join(root, word)):
        path = os.path.normpath(os.path.relpath(match, root))
        if not path.startswith(".."):
            found.append(path)
    return found


def check_links(root, rules, faults):
    cmake_files = [path for path in tree_files(root, CODE_ROOTS + ("cmake", "tests", "fuzz", "bench", "tools"))
                   if is_cmake(path)] + [p for p in ("CMakeLists.txt",) if os.path.isfile(os.path.join(root, p))]
    home = tree_targets(root, cmake_files)
    for layer in rules.layers:
        for path in layer_files(root, rules, layer):
            if not is_cmake(path):
                continue
            reported = set()
            text = cmake_text(root, path)
            own_library = library_group(layer) or {layer}
            for match in TARGET_SOURCES.finditer(text):
                owner = rules.owner(home.get(match.group(1), path))
                if owner not in own_library:
                    faults.append(f"{path}: {layer} may not add sources to {match.group(1)} (of {owner})")
            for word in cmake_words(text):
                where = home.get(word)
                if where is not None:
                    # A folder of a library names the library it adds its sources to.
                    if word in reported or rules.owner(where) in own_library or rules.links(layer, where):
                        continue
                    reported.add(word)
                    owner = rules.owner(where)
                    faults.append(f"{path}: {layer} may not link {word} (of {owner or os.path.dirname(where)})")
                    continue
                for target in cmake_paths(root, path, word):
                    owner = rules.owner(target)
                    # A folder builds what lies below it (add_subdirectory, programs' mains).
                    below = owner is not None and owner.startswith(layer + "/")
                    if owner == layer or below or target in reported or target.startswith(SHARED_CMAKE + "/"):
                        continue
                    if owner is not None and target.endswith(COMPILED_KINDS):
                        reported.add(target)
                        faults.append(f"{path}: {layer} may not compile {target} (of {owner})")
                    elif owner is None and not os.path.isdir(os.path.join(root, target)):
                        reported.add(target)
                        faults.append(f"{path}: {layer} may not use {target} (in no layer)")
                    elif owner is not None and not rules.permits(layer, target):
                        reported.add(target)
                        faults.append(f"{path}: {layer} may not use {target} (of {owner})")


def check_allowances(rules, faults, used):
    for layer in rules.layers:
        layers, prefixes = rules.direct(layer)
        targets = used.get(layer, set())
        for allowed in sorted(layers | prefixes):
            if allowed in layers:
                hit = any(rules.owner(t) == allowed for t in targets)
            else:
                hit = any(t.startswith(allowed + "/") for t in targets)
            if not hit:
                faults.append(f"{layer}/README.md: {layer} may use {allowed}, but nothing of it is included")


def check_environment(root, rules, faults):
    constants_of_tree = set()
    for path in tree_files(root):
        if is_source(path):
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                constants_of_tree.update(re.findall(r"\bchar\s+(k\w*Variable)\[\]\s*=\s*\"", source.read()))
    for layer in rules.layers:
        with open(os.path.join(root, layer, "README.md"), encoding="utf-8") as readme:
            text = readme.read()
        for path in layer_files(root, rules, layer):
            if not is_source(path):
                continue
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                code = source.read()
            constants = {m.group(1) for m in ENV_CONSTANT.finditer(code)}
            names = {m.group(1) for m in ENV_READ.finditer(code)} | constants
            for name in sorted(names):
                if not re.search(r"\b" + re.escape(name) + r"\b", text):
                    faults.append(f"{path}: reads {name}, which {layer}/README.md does not name")
            # A name that is not written out where it is read escapes the check above.
            passed_through = set(ENV_HELPER.findall(code))
            for match in ENV_ANY_READ.finditer(code):
                argument = match.group(1).rstrip(",")
                if argument.startswith('"') or argument in passed_through or argument in ("const", "char"):
                    continue  # a literal, a helper's parameter, or the helper's own declaration
                if argument.split("::")[-1] in constants_of_tree:
                    continue
                number = code.count("\n", 0, match.start()) + 1
                faults.append(f"{path}:{number}: reads a variable whose name is not written out ({argument or '...'})")


def check(root):
    rules = Rules(root)
    faults = []
    used = {}
    cmake_files = [path for path in tree_files(root) if is_cmake(path)]
    check_includes(root, rules, faults, used, tree_macros(root, cmake_files))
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
