# The reference point for the matching kernel: OpenCV's brute-force matcher (float32, squared L2,
# all cores) on random descriptors of the kernel benchmark's counts and dimension. Prints one
# JSON object with the best of a few timed runs, counted in subtract-square-add terms per second.
import json
import sys
import time

import cv2
import numpy

sources, targets, dimension = (int(a) for a in sys.argv[1:4])
random = numpy.random.default_rng(1)
train = random.uniform(0.0, 0.02, (sources, dimension)).astype(numpy.float32)
query = random.uniform(0.0, 0.02, (targets, dimension)).astype(numpy.float32)
matcher = cv2.BFMatcher(cv2.NORM_L2SQR, crossCheck=False)
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    matches = matcher.match(query, train)
    best = min(best, time.perf_counter() - start)
assert len(matches) == targets
print(json.dumps({"seconds": best, "terms_per_second": sources * targets * dimension / best,
                  "threads": cv2.getNumThreads()}))
