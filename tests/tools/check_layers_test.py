"""The layer check on a small scratch tree: each kind of fault fails it, the allowed forms pass.

The tree has three layers: base, engine/low (may use base) and engine/high (may use engine/low
and base), with one library each. Every row adds files to a fresh copy of the tree and states
the fault lines the check must print (none for an allowed form). LIBRARY adds the three folders
that build one library (engine/pdf defines it, engine/resources and engine/structure add their
sources), with engine/pdf above the other two.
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

LIBRARY = {
    "engine/pdf/README.md": "# engine/pdf\n\nMay use: `engine/resources`, `engine/structure`, `base`.\n",
    "engine/pdf/pdf.h": '#pragma once\n#include "engine/resources/color.h"\n#include "../structure/tree.h"\n',
    "engine/pdf/pdf.cpp": '#include "engine/pdf/pdf.h"\n#include "base/text.h"\n',
    "engine/pdf/CMakeLists.txt": "tesk_add_library(tesk_engine SOURCES pdf.cpp LINK tesk_base)\n",
    "engine/resources/README.md": "# engine/resources\n\nMay use: `base`.\n",
    "engine/resources/color.h": '#pragma once\n#include "base/text.h"\n',
    "engine/resources/CMakeLists.txt": "target_sources(tesk_engine PRIVATE color.cpp)\n"
                                       "target_link_libraries(tesk_engine PUBLIC tesk_base)\n",
    "engine/structure/README.md": "# engine/structure\n\nMay use: `base`.\n",
    "engine/structure/tree.h": '#pragma once\n#include "base/text.h"\n',
    "engine/structure/CMakeLists.txt": "target_sources(tesk_engine PRIVATE tree.cpp)\n",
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
    # Ways around the rules: other file kinds, macros, files in no layer.
    ("an upward include in a .hpp, .cc and .inc file",
     {"engine/low/a.hpp": '#include "engine/high/high.h"\n', "engine/low/b.cc": '#include "../high/high.h"\n',
      "engine/low/c.inc": "#include <engine/high/high.h>\n"},
     ["engine/low/a.hpp:1: engine/low may not include engine/high/high.h",
      "engine/low/b.cc:1: engine/low may not include engine/high/high.h",
      "engine/low/c.inc:1: engine/low may not include engine/high/high.h"]),
    ("an upward include through a macro the tree defines as a path",
     {"engine/low/up.cpp": '#define HIGH_H "engine/high/high.h"\n#include HIGH_H\n'},
     ["engine/low/up.cpp:2: engine/low may not include engine/high/high.h"]),
    ("an include through a macro the tree defines otherwise",
     {"engine/low/up.cpp": "#define PATH(x) #x\n#include PATH(engine/high/high.h)\n",
      "engine/low/cm.cpp": "#include HIGH_HEADER\n",
      "engine/low/extra/CMakeLists.txt": 'target_compile_definitions(tesk_low PRIVATE HIGH_HEADER="engine/high/high.h")\n'},
     ["engine/low/cm.cpp:1: engine/low includes through HIGH_HEADER, which the tree does not define as a path",
      "engine/low/up.cpp:2: engine/low includes through PATH, which the tree does not define as a path"]),
    ("an include through a library's macro", {"engine/low/ft.cpp": "#include FT_FREETYPE_H\n"}, []),
    ("an include of a file in no layer",
     {"engine/low/t.cpp": '#include "tests/support/helper.h"\n#include "engine/loose.h"\n',
      "tests/support/helper.h": "#pragma once\n", "engine/loose.h": "#pragma once\n"},
     ["engine/low/t.cpp:1: engine/low may not include tests/support/helper.h (in no layer)",
      "engine/low/t.cpp:2: engine/low may not include engine/loose.h (in no layer)"]),
    # Ways around the link rules.
    ("an upward link through an ALIAS target",
     {"engine/high/CMakeLists.txt": "tesk_add_library(tesk_high LINK tesk_low tesk_base)\nadd_library(tesk::high ALIAS tesk_high)\n",
      "engine/low/extra/CMakeLists.txt": "target_link_libraries(tesk_low PRIVATE tesk::high)\n"},
     ["engine/low/extra/CMakeLists.txt: engine/low may not link tesk::high (of engine/high)"]),
    ("an upward link through generator expressions and a variable",
     {"engine/low/extra/CMakeLists.txt": "add_library(lowobj OBJECT $<TARGET_OBJECTS:tesk_high>)\n",
      "engine/low/more/CMakeLists.txt": "set(UP tesk_high)\ntarget_link_libraries(tesk_low PRIVATE $<LINK_ONLY:${UP}>)\n"},
     ["engine/low/extra/CMakeLists.txt: engine/low may not link tesk_high (of engine/high)",
      "engine/low/more/CMakeLists.txt: engine/low may not link tesk_high (of engine/high)"]),
    ("an upward link of a library not named tesk_",
     {"engine/high/extra/CMakeLists.txt": "add_library(highcode STATIC x.cpp)\n",
      "engine/low/extra/CMakeLists.txt": "target_link_libraries(tesk_low PRIVATE highcode)\n"},
     ["engine/low/extra/CMakeLists.txt: engine/low may not link highcode (of engine/high)"]),
    ("sources added to the library of another folder",
     {"engine/high/extra/CMakeLists.txt": "target_sources(tesk_low PRIVATE high_extra.cpp)\n"},
     ["engine/high/extra/CMakeLists.txt: engine/high may not add sources to tesk_low (of engine/low)"]),
    ("another folder's sources compiled into a library",
     {"engine/high/high.cpp": '#include "engine/high/high.h"\n',
      "engine/low/extra/CMakeLists.txt": "target_sources(tesk_low PRIVATE ${PROJECT_SOURCE_DIR}/engine/high/high.cpp)\n",
      "engine/low/more/CMakeLists.txt": "file(GLOB UP ${PROJECT_SOURCE_DIR}/engine/high/*.cpp)\n"},
     ["engine/low/extra/CMakeLists.txt: engine/low may not compile engine/high/high.cpp (of engine/high)",
      "engine/low/more/CMakeLists.txt: engine/low may not compile engine/high/high.cpp (of engine/high)"]),
    ("a folder building a program of a folder below it",
     {"engine/low/tool/README.md": "# engine/low/tool\n\nMay use: `engine/low`.\n",
      "engine/low/tool/main.cpp": '#include "engine/low/low.h"\n',
      "engine/low/extra/CMakeLists.txt": "add_executable(lowtool ${CMAKE_SOURCE_DIR}/engine/low/tool/main.cpp)\n"}, []),
    ("an environment variable read through a name not written out",
     {"engine/low/low.cpp": 'const char *name = "TESK_" "LOW";\nconst char *v = std::getenv(name);\n'
                            'QString f(const char *name);\n'},
     ["engine/low/low.cpp:2: reads a variable whose name is not written out (name)"]),
    ("an environment variable read through a helper or a constant",
     {"engine/low/low.cpp": 'QString folderFromEnvironment(const char *name) { return qEnvironmentVariable(name); }\n'
                            'const char kLowVariable[] = "TESK_LOW";\nQString v = qEnvironmentVariable(kLowVariable);\n',
      "engine/low/README.md": "# engine/low\n\nTESK_LOW turns it on.\n\nMay use: Qt Core; `base`.\n"}, []),
    # One library of three folders with a direction inside.
    ("one library's folders, each including only the folders below it", LIBRARY, []),
    ("includes against the direction inside one library",
     {**LIBRARY, "engine/resources/color.cpp": '#include "engine/pdf/pdf.h"\n',
      "engine/structure/tree.cpp": '#include "../pdf/pdf.h"\n#include <engine/resources/color.h>\n'},
     ["engine/resources/color.cpp:1: engine/resources may not include engine/pdf/pdf.h",
      "engine/structure/tree.cpp:1: engine/structure may not include engine/pdf/pdf.h",
      "engine/structure/tree.cpp:2: engine/structure may not include engine/resources/color.h"]),
    ("a folder of one library allowed another of it that it does not include",
     {**LIBRARY, "engine/structure/README.md": "# engine/structure\n\nMay use: `engine/resources`, `base`.\n"},
     ["engine/structure/README.md: engine/structure may use engine/resources, but nothing of it is included"]),
    ("a folder allowed a lower folder of a library links the library",
     {**LIBRARY, "engine/high/README.md": "# engine/high\n\nMay use: `engine/low`, `engine/resources`, `base`.\n",
      "engine/high/color_use.cpp": '#include "engine/resources/color.h"\n',
      "engine/high/CMakeLists.txt": "tesk_add_library(tesk_high LINK tesk_low tesk_base tesk_engine)\n"}, []),
    ("a link of a library by a folder allowed none of its folders",
     {**LIBRARY, "engine/low/CMakeLists.txt": "tesk_add_library(tesk_low LINK tesk_base tesk_engine Qt6::Core)\n"},
     ["engine/low/CMakeLists.txt: engine/low may not link tesk_engine (of engine/pdf)"]),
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
