#!/usr/bin/python3
"""Fixity and provenance in rashost's --report and info --json.

  fixity.py RASHOST FILTER WORKDIR

A batch of the samples and of pictures of every kind (tiff.py's) into each
output format, with a report: its first line names the run, rashost's
version and the command; each file's line refers to the run, starts at an
RFC 3339 UTC time, names the PRONOM identifiers of both formats and gives
the SHA-256 of the input and of the output (against hashlib, as sha256sum
would) and the pixel digest, which must be the SHA-256 of the output's
pixels as Pillow decodes them to RGBA (PAM: read here), and the same for every format.
rashost info --json gives the same input SHA-256 and pixel digest.

Exit status 0 when all holds, 1 otherwise, 77 without Pillow.
"""
import hashlib
import io
import json
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    from PIL import Image
except ImportError:
    print("skipped: Pillow (python3-pil) is missing")
    sys.exit(77)
import tiff

RASHOST, FILTER, WORK = map(os.path.abspath, sys.argv[1:4])
ENV = dict(os.environ, RAS_FILTER=FILTER)
FORMATS = {"tiff": "fmt/353", "png": "fmt/13", "pam": "fmt/405", "ras": "x-fmt/184"}
failures = []


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    if os.path.exists(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    os.chdir(WORK)
    os.makedirs("in")
    rng = random.Random(7)
    inputs = [os.path.join(tiff.SAMPLES, n) for n in sorted(os.listdir(tiff.SAMPLES)) if n.endswith(".ras")]
    for kind in ("bits", "pal1", "pal4", "pal8short", "gray", "gray4", "rgb", "rgba", "padlast"):
        path = "in/%s.ras" % kind
        with open(path, "wb") as f:
            f.write(tiff.made(kind, 19, 7, rng))
        inputs.append(path)
    digests = {}
    for fmt, pronom in FORMATS.items():
        # --alpha keeps a varying pad byte where the format has alpha; Sun
        # raster output then has it first, which Pillow does not read.
        alpha = ["--alpha"] if fmt != "ras" else []
        r = subprocess.run([RASHOST, "convert", "-o", fmt, "--format", fmt, "--report", fmt + ".json"]
                           + alpha + inputs, capture_output=True, env=ENV)
        if r.returncode:
            failures.append("%s: batch: %s" % (fmt, r.stderr.decode().strip()))
            continue
        lines = [json.loads(l) for l in open(fmt + ".json")]
        head, entries = lines[0], lines[1:]
        if set(head) != {"run", "rashost", "command", "started"} or head["command"][1:3] != ["convert", "-o"]:
            failures.append("%s: the run's line: %s" % (fmt, head))
        if len(entries) != len(inputs):
            failures.append("%s: %d lines for %d inputs" % (fmt, len(entries), len(inputs)))
        for e in entries:
            name = e["input"]
            why = []
            if e["run"] != head["run"]:
                why.append("run %s, not the run's %s" % (e["run"], head["run"]))
            if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", e["started"] or ""):
                why.append("started %r" % e["started"])
            if e["inputFormat"] != "x-fmt/184" or e["outputFormat"] != pronom:
                why.append("formats %s, %s" % (e["inputFormat"], e["outputFormat"]))
            if e["inputSha256"] != sha(name):
                why.append("inputSha256 is not the input's SHA-256")
            if e["outputSha256"] != sha(e["output"]):
                why.append("outputSha256 is not the output's SHA-256")
            if fmt != "ras" or "rgba" not in name:
                with open(e["output"], "rb") as f:
                    data = f.read()
                if fmt == "pam":  # which Pillow does not read
                    rgba = tiff.pam(data)[3]
                else:
                    with Image.open(io.BytesIO(data)) as im:
                        rgba = im.convert("RGBA").tobytes()
                pixels = hashlib.sha256(rgba).hexdigest()
                if e["pixelsSha256"] != pixels:
                    why.append("pixelsSha256 is not that of the output's pixels")
            if fmt != "ras":  # the same pixels in each format with alpha
                if digests.setdefault(name, e["pixelsSha256"]) != e["pixelsSha256"]:
                    why.append("another pixel digest than in %s" % FORMATS)
            if why:
                failures.append("%s: %s: %s" % (fmt, name, "; ".join(why)))
    # info --json: the same digests (the pad byte kept as alpha with --alpha).
    for name in inputs:
        r = subprocess.run([RASHOST, "info", "--json", "--alpha", name], capture_output=True, env=ENV)
        info = json.loads(r.stdout)
        if info["sha256"] != sha(name) or info["pixelsSha256"] != digests.get(name):
            failures.append("info --json %s: sha256 %s, pixelsSha256 %s" % (name, info["sha256"], info["pixelsSha256"]))

    for f in failures:
        print("FAIL: " + f)
    print("fixity: %d inputs, %d failures" % (len(inputs), len(failures)))
    return 1 if failures else 0


sys.exit(main())
