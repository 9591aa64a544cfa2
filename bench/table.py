# Runs the measurements of bench/run.sh and prints them as one table: the matching kernels
# against OpenCV's matcher at 76,800 sources x 4,000 targets x 484 values (colour, half
# resolution 5), each the best of three, then whole default runs timed by /usr/bin/time beside
# OpenCV's time for the default colour run's matching alone (76,800 sources x 1,000 targets).
# Ratios are within this run.
import json
import os
import subprocess
import sys

build = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
sources, targets, dimension = 76800, 4000, 484

kernels = json.loads(subprocess.run(
    [os.path.join(build, "bench", "bench_Corvane"), "--benchmark_filter=MatchingKernel<1, 5>",
     "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout)
opencv = json.loads(subprocess.run(
    [sys.executable, os.path.join(here, "bfmatcher.py"), str(sources), str(targets),
     str(dimension)], check=True, capture_output=True, text=True).stdout)

print(f"Matching, {sources:,} sources x {targets:,} targets x {dimension} values "
      "(scalar kernel: 240 targets)")
print(f"{'kernel':<34}{'terms/s':>12}{'x BFMatcher':>14}")
reference = opencv["terms_per_second"]
best = {}
for b in kernels["benchmarks"]:
    if b.get("run_type") == "aggregate":
        continue
    name = b["run_name"]
    if b.get("error_occurred"):
        best[name] = None
    elif best.get(name) is None or best[name][1] < b["terms"]:
        best[name] = (b["label"], b["terms"])
for name, result in best.items():
    if result is None:
        print(f"{name:<34}{'not supported by this CPU':>26}")
        continue
    label, rate = result
    print(f"{'Corvane ' + label + ' (double)':<34}{rate:>12.3g}{rate / reference:>14.2f}")
print(f"{'OpenCV BFMatcher (float32, L2SQR)':<34}{reference:>12.3g}{1.0:>14.2f}")

# The default colour run keeps 76,800 source and 1,000 target descriptors of 484 values.
opencvRun = json.loads(subprocess.run(
    [sys.executable, os.path.join(here, "bfmatcher.py"), str(sources), "1000", str(dimension)],
    check=True, capture_output=True, text=True).stdout)

print()
print("Whole run, defaults, bench/data/scene-640x480.png vs scene-shifted-640x480.png")
print(f"{'run':<34}{'wall s':>8}{'cpu/wall':>10}{'peak RSS MB':>13}  result")
data = os.path.join(here, "data")
for name, extra in (("colour", []), ("gray (--noColor)", ["--noColor"])):
    run = subprocess.run(
        ["/usr/bin/time", "-f", "%e %U %S %M", os.path.join(build, "Corvane"), "--in",
         os.path.join(data, "scene-640x480.png"), os.path.join(data, "scene-shifted-640x480.png")]
        + extra, check=True, capture_output=True, text=True)
    wall, user, system, rss = run.stderr.split()[-4:]
    cpu = (float(user) + float(system)) / float(wall)
    print(f"{name:<34}{float(wall):>8.2f}{cpu:>10.2f}{int(rss) / 1024:>13.0f}  "
          f"{run.stdout.strip()}")
    if not extra:
        colourWall = float(wall)
print(f"{'OpenCV BFMatcher, matching alone':<34}{opencvRun['seconds']:>8.2f}"
      f"{'':>10}{'':>13}  76,800 x 1,000 x {dimension}")
print(f"whole colour run / OpenCV's matching alone: {colourWall / opencvRun['seconds']:.2f}")
