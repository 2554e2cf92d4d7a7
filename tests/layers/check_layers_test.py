#!/usr/bin/env python3
"""Tests of check_layers.py on small trees it plants: an upward include, a
window reached from the main window, Qt or a picture library in the wrong place
and a folder of no layer all fail; includes down the layers pass."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check_layers.py")
sys.path.insert(0, HERE)
import check_layers  # noqa: E402


def plant(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


# (file, its text, expected finding or None when it must pass)
CASES = [
    # upward includes
    ("camera/sdk/Model.cpp", '#include "app/LumekApp.h"\n', "camera includes app/LumekApp.h from app"),
    ("platform/Sync.cpp", '#include "imaging/ImageBuffer.h"\n', "platform includes imaging/ImageBuffer.h"),
    ("imaging/Ops.h", '#include "camera/sdk/CameraPipe.h"\n', "imaging includes camera/sdk/CameraPipe.h"),
    ("app/Settings.cpp", '#include "capture/Session.h"\n', "app includes capture/Session.h"),
    ("capture/Session.cpp", '#include "measure/Shape.h"\n', "capture includes measure/Shape.h"),
    ("measure/Shape.cpp", '  #  include "measure/gui/Toolbox.h"\n', "measure includes measure/gui/Toolbox.h"),
    ("app/gui/MainFrame.cpp", '#include "capture/gui/LiveFrame.h"\n', "app-gui includes capture/gui/LiveFrame.h"),
    ("capture/gui/LiveFrame.cpp", '#include "measure/gui/Chart.h"\n', "capture-gui includes measure/gui/Chart.h"),
    ("imaging/gui/QtCanvas.cpp", '#include "app/gui/MainFrame.h"\n', "imaging-gui includes app/gui/MainFrame.h"),
    ("driver/CamDrv.cpp", '#include "camera/sdk/CameraPipe.h"\n', "driver includes camera/sdk/CameraPipe.h"),
    ("camera/sdk/CameraPipe.cpp", '#include "driver/CamDrv.h"\n', "camera includes driver/CamDrv.h from driver"),
    ("driver/public/Codes.h", '#include "platform/Sync.h"\n', "driver-api includes platform/Sync.h"),
    ("sim/SimCamera.cpp", '#include "app/LumekApp.h"\n', "sim includes app/LumekApp.h"),
    ("sim/SimCamera.h", '#include "camera/sdk/CameraPipe.h"\n', "sim includes camera/sdk/CameraPipe.h"),
    ("sim/SimModels.cpp", '#include "camera/device/CameraKind.h"\n', "sim includes camera/device/CameraKind.h"),
    ("sim/net/SimNet.cpp", '#include "camera/net/NetProtocol.h"\n', "sim includes camera/net/NetProtocol.h"),
    ("camera/sdk/Model.cpp", '#include "sim/SimCamera.h"\n', "camera includes sim/SimCamera.h from sim"),
    ("app/LumekApp.cpp", '#include "app/programs/Main.h"\n', "a program's or a tool's own header"),
    # other rules
    ("imaging/ImageOps.cpp", "#include <QImage>\n", "Qt header <QImage> outside a gui/ folder"),
    ("imaging/PictureFiles.h", "#include <png.h>\n", "<png.h> in a header"),
    ("export/Avi.cpp", "int x;\n", "belongs to no layer"),
    ("camera/sdk/Model.cpp", '#include "../../app/LumekApp.h"\n', "by a relative path"),
    # down the layers: fine
    ("app/LumekApp.cpp", '#include "camera/device/CameraKind.h"\n#include "res/ResourceFormat.h"\n', None),
    ("measure/Shape.cpp", '#include "capture/Session.h"\n#include "platform/Sync.h"\n', None),
    ("measure/gui/Chart.cpp", '#include "capture/gui/LiveFrame.h"\n#include <QWidget>\n', None),
    ("capture/gui/LiveFrame.cpp", '#include "measure/Shape.h"\n#include "app/gui/MainFrame.h"\n', None),
    ("app/gui/MainFrame.cpp", '#include "imaging/gui/QtCanvas.h"\n', None),
    ("camera/sdk/CameraPipe.cpp", '#include "driver/public/Codes.h"\n', None),
    ("driver/CamDrv.cpp", '#include "driver/public/Codes.h"\n#include "platform/Sync.h"\n', None),
    ("imaging/PngFile.cpp", "#include <png.h>\n", None),
    ("sim/SimCamera.h", '#include "camera/sdk/CommandBlock.h"\n#include "driver/public/Codes.h"\n', None),
    ("sim/DataSetWriter.h", '#include "camera/thermo/DataSet.h"\n#include "imaging/ImageBuffer.h"\n', None),
    ("sim/programs/camsim.cpp", '#include "camera/device/CameraKind.h"\n', None),
    ("app/programs/Main.cpp", '#include "measure/gui/Chart.h"\n#include <QApplication>\n', None),
    ("res/tools/Tool.cpp", '#include "imaging/PictureFiles.h"\n', None),
    ("imaging/Ops.cpp", '#include "Local.h"\n#include <vector>\n// #include "app/x.h" in a comment\n', None),
]


class LayerCheckTest(unittest.TestCase):
    def test_each_case(self):
        for rel, text, finding in CASES:
            with self.subTest(file=rel, text=text.strip()), tempfile.TemporaryDirectory() as root:
                plant(root, {rel: text})
                problems = check_layers.check_tree(root)
                if finding is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(finding in p for p in problems), problems)
                    self.assertTrue(all(p.startswith(rel) for p in problems), problems)

    def test_script_fails_on_a_planted_upward_include_and_names_its_line(self):
        with tempfile.TemporaryDirectory() as root:
            plant(root, {
                "platform/Sync.h": "#pragma once\n",
                "camera/sdk/Model.cpp": '#include "platform/Sync.h"\n',
                "tests/app/Test.cpp": '#include "app/gui/MainFrame.h"\n',  # tests are not checked
                "out/CMakeCache.txt": "",  # a build folder inside the sources
                "out/gen/moc_x.cpp": '#include "measure/gui/Chart.h"\n',
            })
            clean = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(clean.returncode, 0, clean.stdout + clean.stderr)
            plant(root, {"imaging/ImageBuffer.h": '#pragma once\n\n#include "app/LumekApp.h"\n'})
            bad = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(bad.returncode, 1)
            self.assertIn("imaging/ImageBuffer.h:3: imaging includes app/LumekApp.h", bad.stdout)

    def test_every_layer_stands_on_known_layers_without_a_cycle(self):
        for name, (_, under) in check_layers.LAYERS.items():
            for u in under:
                self.assertIn(u, check_layers.LAYERS)
                self.assertNotIn(name, check_layers.below(u), f"{name} and {u} include each other")


if __name__ == "__main__":
    unittest.main()
