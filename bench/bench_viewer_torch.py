"""Times the torch forward pass of a BERT sentence encoder on one thread.

  bench_viewer_torch.py MODEL_DIR INPUT_JSON REPEATS -> prints milliseconds per pass

Uses the reference forward pass of the viewer's tests on the same weights
and token ids that the C++ benchmark runs.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "viewer"))

import json  # noqa: E402

import torch  # noqa: E402
from bert_reference import Bert  # noqa: E402


def main():
    torch.set_num_threads(1)
    model = Bert(sys.argv[1])
    with open(sys.argv[2]) as f:
        inp = json.load(f)
    repeats = int(sys.argv[3])
    model.encode(inp["ids"], inp["type_ids"], inp["mask"])  # warm up
    best = None
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(repeats):
            model.encode(inp["ids"], inp["type_ids"], inp["mask"])
        ms = (time.perf_counter() - start) * 1000 / repeats
        best = ms if best is None else min(best, ms)
    print(f"{best:.3f}")


if __name__ == "__main__":
    main()
