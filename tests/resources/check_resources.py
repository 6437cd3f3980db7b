"""Checks the resources of a built Windows executable as users receive it.

    check_resources.py EXE VERSION [--icon ICO] [--run EMULATOR]

Reads EXE as a PE file and checks its manifest, version information and headers. With --icon, EXE must carry
one icon group with the four sizes, holding the images of ICO. With --run, EXE is a patcher: it is
started under EMULATOR with a container appended, to show that the resources leave the end of the
file to the container.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
ICON_SIZES = [16, 32, 48, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}

ARGS = None


def resources_of(pe, type_id):
    """{resource id: bytes of its first language} for one resource type."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        raise AssertionError("the executable has no resource section")
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != type_id:
            continue
        for name_entry in type_entry.directory.entries:
            key = name_entry.id if name_entry.id is not None else str(name_entry.name)
            data_entry = name_entry.directory.entries[0].data.struct
            found[key] = pe.get_data(data_entry.OffsetToData, data_entry.Size)
    return found


def png_pixels(data):
    """(width, height, raw scanlines) of an 8-bit RGBA PNG; fails on anything malformed."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("no PNG signature")
    pos = 8
    chunks = []
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if len(body) != length or zlib.crc32(kind + body) != crc:
            raise ValueError("chunk %r is cut short or fails its CRC" % kind)
        chunks.append((kind, body))
        pos += 12 + length
    if chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise ValueError("IHDR must come first and IEND last")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlace")
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    if len(raw) != height * (1 + 4 * width):
        raise ValueError("image data has %d bytes for %dx%d" % (len(raw), width, height))
    return width, height, raw


def dib_alpha(data):
    """(width, height, alpha values) of a 32-bit icon DIB; fails on anything malformed."""
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data)
    if size != 40 or planes != 1 or bits != 32 or compression != 0:
        raise ValueError("not an uncompressed 32-bit BITMAPINFOHEADER")
    if height != 2 * width:
        raise ValueError("icon DIB height must count the AND mask too")
    mask_bytes = ((width + 31) // 32) * 4 * width
    if len(data) != 40 + 4 * width * width + mask_bytes:
        raise ValueError("DIB has %d bytes for %dx%d" % (len(data), width, width))
    return width, width, data[40 + 3 : 40 + 4 * width * width : 4]


class IconTest(unittest.TestCase):
    def setUp(self):
        if not ARGS.icon:
            self.skipTest("no icon asked for")
        self.pe = pefile.PE(ARGS.exe)
        self.groups = resources_of(self.pe, RT_GROUP_ICON)
        self.images = resources_of(self.pe, RT_ICON)

    def group_entries(self):
        self.assertEqual(len(self.groups), 1, "one icon group, so the shell cannot pick another")
        group = next(iter(self.groups.values()))
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind), (0, 1))
        self.assertEqual(len(group), 6 + 14 * count)
        return [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]

    def test_group_has_exactly_the_four_sizes_in_32_bits(self):
        entries = self.group_entries()
        sizes = sorted(width or 256 for width, *_ in entries)
        self.assertEqual(sizes, ICON_SIZES)
        for width, height, colours, _, planes, bits, _, _ in entries:
            self.assertEqual(width, height)
            self.assertEqual((colours, planes, bits), (0, 1, 32))

    def test_each_image_is_present_and_well_formed(self):
        for width, _, _, _, _, _, byte_count, image_id in self.group_entries():
            size = width or 256
            with self.subTest(size=size):
                self.assertIn(image_id, self.images)
                image = self.images[image_id]
                self.assertEqual(len(image), byte_count)
                if size == 256:
                    self.assertEqual(image[:8], PNG_SIGNATURE, "the 256 px image is stored as PNG")
                    w, h, raw = png_pixels(image)
                    alpha = [raw[row * (1 + 4 * w) + 1 + 4 * x + 3] for row in range(h) for x in range(w)]
                else:
                    w, h, alpha = dib_alpha(image)
                self.assertEqual((w, h), (size, size))
                # A real alpha channel: a transparent background around an opaque picture.
                self.assertIn(0, alpha)
                self.assertIn(255, alpha)

    def test_images_are_those_of_the_icon_file(self):
        with open(ARGS.icon, "rb") as f:
            ico = f.read()
        _, _, count = struct.unpack_from("<HHH", ico)
        expected = {}
        for i in range(count):
            width, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
            expected[width or 256] = ico[offset : offset + length]
        embedded = {width or 256: self.images[image_id] for width, *_, image_id in self.group_entries()}
        self.assertEqual(embedded.keys(), expected.keys())
        for size in expected:
            self.assertEqual(embedded[size], expected[size], "image %d differs from the icon file" % size)


class ManifestTest(unittest.TestCase):
    def setUp(self):
        manifests = resources_of(pefile.PE(ARGS.exe), RT_MANIFEST)
        self.assertEqual(list(manifests), [1], "the loader reads manifest 1 of an executable")
        self.root = ElementTree.fromstring(manifests[1])

    def elements(self, local_name):
        return [e for e in self.root.iter() if e.tag.rsplit("}", 1)[-1] == local_name]

    def test_runs_with_the_invoking_users_rights(self):
        levels = self.elements("requestedExecutionLevel")
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertEqual(levels[0].get("uiAccess"), "false")

    def test_is_long_path_aware(self):
        aware = self.elements("longPathAware")
        self.assertEqual([e.text.strip() for e in aware], ["true"])
        self.assertEqual(aware[0].tag, "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware")

    def test_names_windows_7_to_11(self):
        self.assertEqual({e.get("Id").lower() for e in self.elements("supportedOS")}, SUPPORTED_OS)


class VersionTest(unittest.TestCase):
    def setUp(self):
        self.pe = pefile.PE(ARGS.exe)
        parts = [int(p) for p in ARGS.version.split(".")]
        self.numbers = (parts + [0, 0, 0, 0])[:4]

    def strings(self):
        found = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    found.update({k.decode(): v.decode() for k, v in table.entries.items()})
        return found

    def test_fixed_version_is_the_project_version(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        for ms, ls in ((fixed.FileVersionMS, fixed.FileVersionLS), (fixed.ProductVersionMS, fixed.ProductVersionLS)):
            self.assertEqual([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF], self.numbers)

    def test_strings_name_the_product_and_its_version(self):
        strings = self.strings()
        self.assertEqual(strings.get("ProductName"), "Patcher")
        self.assertEqual(strings.get("FileVersion"), ARGS.version)
        self.assertEqual(strings.get("ProductVersion"), ARGS.version)
        self.assertEqual(strings.get("OriginalFilename"), os.path.basename(ARGS.exe))
        self.assertTrue(strings.get("FileDescription"))


class HeaderTest(unittest.TestCase):
    """The PE headers as a current Windows console program has them, and nothing past the image."""

    def setUp(self):
        self.pe = pefile.PE(ARGS.exe)

    def test_claims_windows_7_and_a_terminal_server(self):
        optional = self.pe.OPTIONAL_HEADER
        self.assertEqual((optional.MajorSubsystemVersion, optional.MinorSubsystemVersion), (6, 1))
        self.assertEqual((optional.MajorOperatingSystemVersion, optional.MinorOperatingSystemVersion), (6, 1))
        self.assertEqual(optional.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        flags = pefile.DLL_CHARACTERISTICS
        for flag in ("TERMINAL_SERVER_AWARE", "DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"):
            self.assertTrue(optional.DllCharacteristics & flags["IMAGE_DLLCHARACTERISTICS_" + flag], flag)

    def test_carries_no_time_and_its_own_checksum(self):
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)
        self.assertEqual(self.pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp, 0)
        self.assertEqual(self.pe.OPTIONAL_HEADER.CheckSum, self.pe.generate_checksum())

    def test_ends_with_its_image(self):
        # No symbol table, no link to debugging information: what follows the image is a
        # container's or a signature's alone.
        self.assertEqual((self.pe.FILE_HEADER.PointerToSymbolTable, self.pe.FILE_HEADER.NumberOfSymbols), (0, 0))
        self.assertEqual([s.Name.rstrip(b"\0") for s in self.pe.sections if s.Name.startswith(b"/")], [])
        self.assertNotIn(b".gnu_debuglink", [s.Name.rstrip(b"\0") for s in self.pe.sections])
        self.assertIsNone(self.pe.get_overlay())


class ContainerTest(unittest.TestCase):
    """The container is found at the very end of the file, after the PE image and its resources."""

    def setUp(self):
        if not ARGS.run:
            self.skipTest("not a patcher")

    def run_copy(self, appended):
        with tempfile.TemporaryDirectory() as folder:
            exe = os.path.join(folder, "patch.exe")
            shutil.copyfile(ARGS.exe, exe)
            with open(exe, "ab") as f:
                f.write(appended)
            result = subprocess.run(
                [ARGS.run, exe], cwd=folder, input=b"\n", stdout=subprocess.PIPE, timeout=120, check=True
            )
            return result.stdout.decode("ascii", "replace").replace("\r\n", "\n")

    def test_trailer_after_the_image_is_read(self):
        # Version 2 is refused only after the signature was found and the trailer head read.
        trailer = struct.pack("<IIII", 2, 0, 0, 0) + b"PATCHDAT"
        self.assertEqual(self.run_copy(trailer), "Can't read patch header\nPress Any Key...")

    def test_bare_patcher_has_no_container(self):
        self.assertEqual(self.run_copy(b""), "Can't find patch data\nPress Any Key...")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("version")
    parser.add_argument("--icon")
    parser.add_argument("--run")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
