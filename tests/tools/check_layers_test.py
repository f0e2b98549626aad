"""The layer check on a small scratch tree: each kind of fault fails it, the allowed forms pass.

The tree has three layers: base, engine/low (may use base) and engine/high (may use engine/low
and base), with one library each. Every row adds files to a fresh copy of the tree and states
the fault lines the check must print (none for an allowed form).
"""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TREE = {
    "base/README.md": "# base\n\nMay use: Qt Core.\n",
    "base/text.h": "#pragma once\n",
    "base/CMakeLists.txt": "tesk_add_library(tesk_base LINK Qt6::Core)\n",
    "engine/low/README.md": "# engine/low\n\nMay use: Qt Core; `base`.\n",
    "engine/low/low.h": '#pragma once\n#include "base/text.h"\n',
    "engine/low/CMakeLists.txt": "tesk_add_library(tesk_low LINK tesk_base Qt6::Core)\n",
    "engine/high/README.md": "# engine/high\n\nMay use: `engine/low`, `base`.\n",
    "engine/high/high.h": '#pragma once\n#include "engine/low/low.h"\n#include "base/text.h"\n',
    "engine/high/CMakeLists.txt": "tesk_add_library(tesk_high LINK tesk_low tesk_base)\n",
}

ROWS = [
    # (what, files added or replaced, fault lines expected)
    ("the tree as it is", {}, []),
    ("an upward include from the root", {"engine/low/up.cpp": '#include "engine/high/high.h"\n'},
     ["engine/low/up.cpp:1: engine/low may not include engine/high/high.h"]),
    ("an upward include relative to the file", {"engine/low/up.cpp": '#include "../high/high.h"\n'},
     ["engine/low/up.cpp:1: engine/low may not include engine/high/high.h"]),
    ("an upward include in angle brackets", {"engine/low/up.cpp": "#include <engine/high/high.h>\n"},
     ["engine/low/up.cpp:1: engine/low may not include engine/high/high.h"]),
    ("an upward include with blanks", {"engine/low/up.cpp": "  #  include<engine/high/high.h>\n"},
     ["engine/low/up.cpp:1: engine/low may not include engine/high/high.h"]),
    ("a relative include of the layer's own header", {"engine/low/low.cpp": '#include "low.h"\n'}, []),
    ("an allowed include relative to the file", {"engine/high/high.cpp": '#include "../low/low.h"\n'}, []),
    ("an allowed include in angle brackets", {"engine/high/high.cpp": "#include <engine/low/low.h>\n"}, []),
    ("a system header", {"engine/low/low.cpp": "#include <QString>\n#include <vector>\n"}, []),
    ("an upward link in tesk_add_library",
     {"engine/low/CMakeLists.txt": "tesk_add_library(tesk_low LINK tesk_base tesk_high Qt6::Core)\n"},
     ["engine/low/CMakeLists.txt: engine/low may not link tesk_high (of engine/high)"]),
    ("an upward link in target_link_libraries",
     {"engine/low/extra/CMakeLists.txt": "target_link_libraries(tesk_low PUBLIC\n  tesk_high)\n"},
     ["engine/low/extra/CMakeLists.txt: engine/low may not link tesk_high (of engine/high)"]),
    ("a link in a comment", {"engine/low/extra/CMakeLists.txt": "# target_link_libraries(tesk_low PUBLIC tesk_high)\n"},
     []),
    ("an environment variable the README names",
     {"engine/low/low.cpp": 'bool on() { return qEnvironmentVariableIsSet("TESK_LOW"); }\n',
      "engine/low/README.md": "# engine/low\n\nTESK_LOW turns it on.\n\nMay use: Qt Core; `base`.\n"}, []),
    ("an environment variable the README does not name",
     {"engine/low/low.cpp": 'const QByteArray v = qgetenv("TESK_LOW");\nconst char kNameVariable[] = "TESK_NAME";\n'},
     ["engine/low/low.cpp: reads TESK_LOW, which engine/low/README.md does not name",
      "engine/low/low.cpp: reads TESK_NAME, which engine/low/README.md does not name"]),
    ("a folder allowed that nothing includes",
     {"engine/high/README.md": "# engine/high\n\nMay use: `engine/low`, `base`, `platform`.\n",
      "platform/README.md": "# platform\n\nMay use: Qt Core.\n"},
     ["engine/high/README.md: engine/high may use platform, but nothing of it is included"]),
]


class LayerCheckOnAScratchTree(unittest.TestCase):
    def test_rows(self):
        for what, files, expected in ROWS:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                for path, text in {**TREE, **files}.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                        out.write(text)
                _rules, faults = check_layers.check(root)
                self.assertEqual(faults, expected)


if __name__ == "__main__":
    unittest.main()
