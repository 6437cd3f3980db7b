"""Builds the release package with CPack and checks what a user unpacks.

    check_package.py CPACK CPACK_CONFIG RESOURCE_CHECK VERSION ICON EMULATOR BUILT

The packaged executables are the very files the build left in BUILT and the tests ran, byte for
byte; the patcher in the package gets the resource checks (RESOURCE_CHECK, with VERSION, ICON and
EMULATOR) once more.
"""

import glob
import os
import subprocess
import sys
import tempfile
import zipfile


def main(cpack, config, resource_check, version, icon, emulator, built):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([cpack, "--config", config, "-B", folder], check=True, stdout=subprocess.DEVNULL)
        packages = glob.glob(os.path.join(folder, "*.zip"))
        if len(packages) != 1:
            print("expected one ZIP, found %s" % os.listdir(folder))
            return 1
        top = os.path.splitext(os.path.basename(packages[0]))[0]
        unpacked = os.path.join(folder, "unpacked")
        with zipfile.ZipFile(packages[0]) as package:
            if package.testzip() is not None:
                print("corrupt member in the package")
                return 1
            names = [n for n in package.namelist() if not n.endswith("/")]
            package.extractall(unpacked)
        outside = [n for n in names if not n.startswith(top + "/")]
        if outside:
            failures.append("files outside the folder %s: %s" % (top, outside))
        files = sorted(n[len(top) + 1 :] for n in names)
        root = os.path.join(unpacked, top)

        # The texts a user opens, each with words it must hold.
        texts = {
            "README.txt": (b"patchtool build", b"Press Any Key", b"double-clicking", b"patch.exe /?"),
            "JSON-CONTRACT.txt": (b'"schema": 1', b"--json"),
            "FILE-FORMATS.txt": (b"PATCHSUM", b"PTBACKUP"),
            "LICENSE.txt": (b"MIT License",),
            "THIRD-PARTY-NOTICES.txt": (b"mingw-w64", b"winpthreads", b"GCC Runtime Library Exception", b"xxHash",
                                        b"zlib licence", b"RapidJSON"),
        }
        for name, words in texts.items():
            if name not in files:
                failures.append("%s is missing" % name)
                continue
            with open(os.path.join(root, name), "rb") as f:
                text = f.read()
            if b"\n" in text.replace(b"\r\n", b""):
                failures.append("%s has line ends other than CRLF" % name)
            for needed in words:
                if needed not in text:
                    failures.append("%s does not mention %s" % (name, needed.decode()))

        # The Windows read-me, not the Linux one.
        if "README.txt" in files:
            with open(os.path.join(root, "README.txt"), "rb") as f:
                readme = f.read()
            for foreign in (b"./patch", b"chmod"):
                if foreign in readme:
                    failures.append("README.txt is not the Windows read-me: it mentions %s" % foreign.decode())

        for name in files:
            if name.lower().endswith(".exe"):
                with open(os.path.join(root, name), "rb") as f:
                    if f.read(2) != b"MZ":
                        failures.append("%s is not an executable" % name)

        for name in ("patcher.exe", "patchtool.exe"):
            if name in files:
                with open(os.path.join(root, name), "rb") as packed, open(os.path.join(built, name), "rb") as tested:
                    if packed.read() != tested.read():
                        failures.append("the packaged %s is not the one the build made and the tests ran" % name)

        if "patchtool.exe" not in files:
            failures.append("patchtool.exe is missing: the default patcher of 'patchtool build' lies beside it")
        if "patcher.exe" not in files:
            failures.append("patcher.exe is missing")
        else:
            check = [sys.executable, resource_check, os.path.join(root, "patcher.exe"), version]
            check += ["--icon", icon, "--run", emulator]
            if subprocess.run(check).returncode != 0:
                failures.append("the packaged patcher.exe fails the resource checks")

    for failure in failures:
        print(failure)
    if not failures:
        print("package holds %s" % ", ".join(files))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 8:
        sys.stderr.write("usage: check_package.py CPACK CPACK_CONFIG RESOURCE_CHECK VERSION ICON EMULATOR BUILT\n")
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
