"""Signs patches with osslsigncode and runs them under the emulator, as a publisher and a user would.

    check_signed_patches.py --emulator WINE --patcher EXE --patchtool EXE --writer EXE

Patches made by patchtool build and diff, which end on the 8-byte boundary, and one that the
container writer leaves off it are each signed with a throwaway certificate made by openssl here.
The signature must verify with that certificate as the trusted root, the signed patch must print
exactly what the unsigned one prints and leave exactly the same files, and patchtool list must
show the same records and the certificate table. A signed patch carries its checksum block and is
checked like an unsigned one: patchtool check finds it intact, and a payload byte changed after
signing is refused before the archive is touched. Signed patches changed afterwards, and containers
that signing did not leave directly before the certificate table, must be refused as carrying no
patch. A signed patcher is still taken by patchtool build as a patcher.

Patches made from a patcher unsigned, signed and signed twice (a nested signature), by build and by
diff, are each an unsigned copy of the bare patcher with their own PE checksum and nothing after the
image but the container, and sign cleanly. A patch named with --name and --version carries them in
its version information, and differs from an unnamed one only there and in its checksum. Exits 77
(skipped) when osslsigncode, openssl or pefile is missing.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import pefile
except ImportError:
    pefile = None

ARGS = None
SKIPPED = 77
PROMPT = "Press Any Key..."
NOT_FOUND = "Can't find patch data\n" + PROMPT
SECURITY_DIRECTORY = 4


def run(command, cwd, stdin=b""):
    result = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, check=False)
    if result.returncode != 0:
        output = (result.stdout + result.stderr).decode(errors="replace")
        raise AssertionError("%s exited with %d:\n%s" % (command, result.returncode, output))
    return result.stdout.decode(errors="replace").replace("\r\n", "\n")


def run_tool(tool, *arguments, cwd):
    return run([ARGS.emulator, tool, *arguments], cwd)


def security_entry_position(data):
    """File position of the security entry of the optional header's data directory."""
    (pe_header,) = struct.unpack_from("<I", data, 0x3C)
    (magic,) = struct.unpack_from("<H", data, pe_header + 24)
    directories = pe_header + 24 + (112 if magic == 0x20B else 96)
    return directories + 8 * SECURITY_DIRECTORY


def security_entry(data):
    return struct.unpack_from("<II", data, security_entry_position(data))


def checksum_position(data):
    (pe_header,) = struct.unpack_from("<I", data, 0x3C)
    return pe_header + 24 + 64


def without_checksum(data):
    data = bytearray(data)
    struct.pack_into("<I", data, checksum_position(data), 0)
    return bytes(data)


def with_security_entry(data, position, size):
    data = bytearray(data)
    struct.pack_into("<II", data, security_entry_position(data), position, size)
    return bytes(data)


def snapshot(directory):
    """{relative name: bytes} of every file below `directory`; directories map to None."""
    contents = {}
    for root, folders, files in os.walk(directory):
        for name in folders:
            contents[os.path.relpath(os.path.join(root, name), directory) + "/"] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                contents[os.path.relpath(path, directory)] = data.read()
    return contents


def differing(files, expected):
    """The names whose contents differ between two snapshots, or that only one holds."""
    return sorted(name for name in files.keys() | expected.keys() if files.get(name) != expected.get(name))


class SignedPatches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="signed-patches-")
        # Removed even when the set-up below fails, which skips tearDownClass.
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.game = os.path.join(cls.work, "game")
        run_tool(ARGS.patchtool, "sample", cls.game, cwd=cls.work)
        cls.key = os.path.join(cls.work, "key.pem")
        cls.certificate = os.path.join(cls.work, "certificate.pem")
        run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", cls.key, "-out", cls.certificate,
             "-days", "2", "-subj", "/CN=Throwaway patch signer"],
            cls.work,
        )
        payloads = os.path.join(cls.game, "payloads")
        cls.entries = ["%s=%s" % (entry, os.path.join(payloads, entry + ".bin")) for entry in ("3", "7", "1207")]
        cls.count = 0

        # The patcher as its publisher may have signed it: once, and again with a nested signature.
        cls.patchers = {"unsigned": ARGS.patcher}
        signed = os.path.join(cls.work, "signed-patcher.exe")
        twice = os.path.join(cls.work, "twice-signed-patcher.exe")
        cls.sign_file(ARGS.patcher, signed)
        cls.sign_file(signed, twice, "-nest")
        cls.patchers.update({"signed": signed, "signed twice": twice})

    @classmethod
    def sign_file(cls, unsigned, signed, *options):
        run(["osslsigncode", "sign", "-certs", cls.certificate, "-key", cls.key, "-h", "sha256", *options, "-in",
             unsigned, "-out", signed], cls.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def new_name(self):
        SignedPatches.count += 1
        return self.path("patch%d.exe" % self.count)

    def build(self, entries):
        output = self.new_name()
        run_tool(ARGS.patchtool, "build", "-o", output, "--patcher", ARGS.patcher, *entries, cwd=self.work)
        return output

    def diff(self):
        output = self.new_name()
        modified = os.path.join(self.game, "modified")
        run_tool(ARGS.patchtool, "diff", self.game, modified, "-o", output, "--patcher", ARGS.patcher, cwd=self.work)
        return output

    def write_unpadded(self, entries):
        output = self.new_name()
        run_tool(ARGS.writer, ARGS.patcher, output, *entries, cwd=self.work)
        return output

    def listed(self, patch):
        """What patchtool list shows of `patch`, apart from the file's name and size."""
        shown = json.loads(run_tool(ARGS.patchtool, "list", "--json", patch, cwd=self.work))
        del shown["file"], shown["fileSize"]
        return shown

    def write(self, data):
        output = self.new_name()
        with open(output, "wb") as out:
            out.write(data)
        return output

    def read(self, path):
        with open(path, "rb") as data:
            return data.read()

    def sign(self, unsigned):
        signed = unsigned.replace(".exe", "-signed.exe")
        self.sign_file(unsigned, signed)
        return signed

    def verified(self, patch, trusted):
        """What osslsigncode verify says of `patch`, which must carry no checksum warning."""
        command = ["osslsigncode", "verify", "-in", patch] + (["-CAfile", self.certificate] if trusted else [])
        result = subprocess.run(command, cwd=self.work, capture_output=True, check=False)
        said = (result.stdout + result.stderr).decode(errors="replace")
        for warning in ("calculated pe checksum", "invalid pe checksum", "mismatch"):
            self.assertNotIn(warning, said.lower(), said)
        return result.returncode, said

    def make(self, verb, patcher, *options):
        """A patch made by `verb` from `patcher`: its name and what patchtool said on standard error."""
        output = self.new_name()
        if verb == "build":
            arguments = ["build", "-o", output, "--patcher", patcher, *options, *self.entries]
        else:
            arguments = ["diff", self.game, os.path.join(self.game, "modified"), "-o", output, "--patcher", patcher,
                         *options]
        result = subprocess.run([ARGS.emulator, ARGS.patchtool, *arguments], cwd=self.work, capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return output, result.stderr.decode(errors="replace").replace("\r\n", "\n")

    def apply(self, patch):
        """Runs `patch` in a fresh copy of the sample archive: what it printed and the files it left."""
        folder = self.path("run%d" % SignedPatches.count)
        SignedPatches.count += 1
        shutil.copytree(self.game, folder)
        printed = run([ARGS.emulator, patch], folder, b"\n")
        return printed, snapshot(folder)

    def expect_signed_like_unsigned(self, unsigned):
        signed = self.sign(unsigned)
        run(["osslsigncode", "verify", "-CAfile", self.certificate, "-in", signed], self.work)
        # Signing pads the file to the 8-byte boundary before it places the certificate table.
        table_position, _ = security_entry(self.read(signed))
        self.assertEqual(table_position, (os.path.getsize(unsigned) + 7) // 8 * 8)

        printed, files = self.apply(unsigned)
        self.assertTrue(printed.endswith("Success!\n" + PROMPT), printed)
        signed_printed, signed_files = self.apply(signed)
        self.assertEqual(signed_printed, printed)
        self.assertEqual(differing(signed_files, files), [])

        listed = self.listed(unsigned)
        self.assertEqual(listed["certificateSize"], 0)
        listed["certificateSize"] = security_entry(self.read(signed))[1]
        self.assertEqual(self.listed(signed), listed)
        return signed

    def expect_refused(self, patch):
        printed, files = self.apply(patch)
        self.assertEqual(printed, NOT_FOUND)
        self.assertEqual(differing(files, snapshot(self.game)), [])

    def test_patchtool_patches_need_no_padding(self):
        for patch in (self.diff(), self.build(self.entries)):
            with self.subTest(patch=os.path.basename(patch)):
                self.assertEqual(os.path.getsize(patch) % 8, 0)
                signed = self.expect_signed_like_unsigned(patch)

        # Anything changed after signing leaves no place where a container is looked for.
        data = self.read(signed)
        position, size = security_entry(data)
        listed = run_tool(ARGS.patchtool, "list", signed, cwd=self.work)
        self.assertIn("signed: certificate table of {:,} bytes\n".format(size), listed)
        self.assertIn("3 records", listed)
        self.expect_refused(self.write(data + b"!"))
        self.expect_refused(self.write(with_security_entry(data, len(data) + 8, size)))
        self.expect_refused(self.write(with_security_entry(data, position, size - 8)))

    def test_signed_patch_is_checked_like_an_unsigned_one(self):
        signed = self.sign(self.build(self.entries))
        checked = run_tool(ARGS.patchtool, "check", signed, cwd=self.work)
        self.assertTrue(checked.endswith("': intact\n"), checked)
        self.assertEqual(self.listed(signed)["checksums"]["state"], "intact")

        data = bytearray(self.read(signed))
        table = struct.unpack_from("<I", data, security_entry(data)[0] - 16)[0]
        first_payload = struct.unpack_from("<I", data, table + 8)[0]
        data[first_payload] ^= 0x20
        damaged = self.write(bytes(data))
        printed, files = self.apply(damaged)
        self.assertEqual(printed, "Can't read patch data\n" + PROMPT)
        self.assertEqual(differing(files, snapshot(self.game)), [])
        result = subprocess.run([ARGS.emulator, ARGS.patchtool, "check", damaged], cwd=self.work, capture_output=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the payload of record 0 differs from its checksum", result.stdout)

    def test_container_off_the_boundary_is_padded(self):
        # A loose-file payload whose length leaves the patch 3 bytes short of the boundary.
        end = os.path.getsize(ARGS.patcher) + 3 * 16 + 24
        end += sum(os.path.getsize(entry.split("=", 1)[1]) for entry in self.entries)
        odd = self.path("odd.bin")
        with open(odd, "wb") as out:
            out.write(b"\xA5" * (8 + 5 - end % 8))
        patch = self.write_unpadded(self.entries[:2] + ["1208=" + odd])
        self.assertEqual(os.path.getsize(patch) % 8, 5)
        self.expect_signed_like_unsigned(patch)

    def test_signed_patcher_is_still_a_patcher(self):
        # Signing leaves the section table, and with it the patcher's marker, as it was.
        patcher = self.path("patcher.exe")
        shutil.copyfile(ARGS.patcher, patcher)
        signed = self.sign(patcher)
        output = self.new_name()
        run_tool(ARGS.patchtool, "build", "-o", output, "--patcher", signed, *self.entries, cwd=self.work)
        printed, _ = self.apply(output)
        self.assertTrue(printed.endswith("Success!\n" + PROMPT), printed)

    def test_patches_of_any_patcher_are_unsigned_with_their_own_checksum(self):
        bare = self.read(ARGS.patcher)
        for kind, patcher in self.patchers.items():
            for verb in ("build", "diff"):
                with self.subTest(patcher=kind, verb=verb):
                    patch, said = self.make(verb, patcher)
                    data = self.read(patch)
                    self.assertEqual(security_entry(data), (0, 0))
                    # The bare patcher's bytes but for the checksum, then the container alone.
                    self.assertEqual(without_checksum(data[: len(bare)]), without_checksum(bare))
                    image = pefile.PE(data=data)
                    self.assertEqual(image.get_overlay_data_start_offset(), len(bare))
                    self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum())
                    dropped = "certificate table of" in said and "is left out, so sign the patch itself" in said
                    self.assertEqual(dropped, kind != "unsigned", said)
                    self.assertLessEqual(len(said.splitlines()), 1, said)

                    status, verdict = self.verified(patch, trusted=False)
                    self.assertNotEqual(status, 0)
                    self.assertIn("No signature found", verdict)
                    signed = self.sign(patch)
                    status, verdict = self.verified(signed, trusted=True)
                    self.assertEqual(status, 0, verdict)
                    signed_image = pefile.PE(signed)
                    self.assertEqual(signed_image.OPTIONAL_HEADER.CheckSum, signed_image.generate_checksum())

                    listed = self.listed(patch)
                    self.assertEqual(listed["certificateSize"], 0)
                    listed["certificateSize"] = security_entry(self.read(signed))[1]
                    self.assertEqual(self.listed(signed), listed)

    def test_named_patch_differs_only_in_its_names_and_checksum(self):
        plain, _ = self.make("build", self.patchers["signed"])
        named, _ = self.make("build", self.patchers["signed"], "--name", "Night Fix \u00e9t\u00e9", "--version",
                             "2.10.3")
        signed = self.sign(named)
        expected = {
            "FileDescription": "Night Fix \u00e9t\u00e9",
            "ProductName": "Night Fix \u00e9t\u00e9",
            "FileVersion": "2.10.3",
            "ProductVersion": "2.10.3",
            "OriginalFilename": os.path.basename(named),
        }
        for patch in (named, signed):
            with self.subTest(patch=os.path.basename(patch)):
                image = pefile.PE(patch)
                strings = {}
                for info in image.FileInfo[0]:
                    if info.Key == b"StringFileInfo":
                        for table in info.StringTable:
                            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
                self.assertEqual({key: strings.get(key) for key in expected}, expected)
                fixed = image.VS_FIXEDFILEINFO[0]
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (2 << 16 | 10, 3 << 16))
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (2 << 16 | 10, 3 << 16))
                self.assertEqual(image.OPTIONAL_HEADER.CheckSum, image.generate_checksum())
                shown = self.listed(patch)["versionInfo"]
                self.assertEqual(shown["productName"], expected["ProductName"])
                self.assertEqual(shown["productVersion"], "2.10.3")
                self.assertEqual(shown["originalFilename"], os.path.basename(named))

        # Only the version resource and the checksum changed; every length stayed.
        plain_data, named_data = self.read(plain), self.read(named)
        self.assertEqual(len(plain_data), len(named_data))
        image = pefile.PE(named)
        version = [e for e in image.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 16][0]
        data_entry = version.directory.entries[0].directory.entries[0].data.struct
        start = image.get_offset_from_rva(data_entry.OffsetToData)
        allowed = set(range(start, start + data_entry.Size)) | set(range(checksum_position(named_data),
                                                                          checksum_position(named_data) + 4))
        changed = {i for i, (a, b) in enumerate(zip(plain_data, named_data)) if a != b}
        self.assertTrue(changed)
        self.assertEqual(changed - allowed, set())
        self.assertIn("version information: name \"Night Fix", run_tool(ARGS.patchtool, "list", named, cwd=self.work))
        own = self.listed(plain)["versionInfo"]
        self.assertEqual((own["productName"], own["originalFilename"]), ("Patcher", "patcher.exe"))

    def test_trailer_away_from_the_table_is_not_found(self):
        patch = self.read(self.write_unpadded(self.entries))
        # Eight zero bytes are more than alignment padding; a byte that is not zero is no padding.
        for tail in (b"\0" * 8, b"\1"):
            self.expect_refused(self.sign(self.write(patch + tail)))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--emulator", "--patcher", "--patchtool", "--writer"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    missing = [tool for tool in ("osslsigncode", "openssl") if shutil.which(tool) is None]
    if pefile is None:
        missing.append("python3-pefile")
    if missing:
        print("skipped: %s not installed (scripts/install-dependencies.sh all installs it)" % " and ".join(missing))
        return SKIPPED
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
