"""Times the torch forward pass of a BERT sentence encoder on one thread, on request.

  bench_viewer_torch.py MODEL_DIR INPUT_JSON [INPUT_JSON ...]
      -> prints the BLAS core in use on the first line; then, for every line
         "CASE REPEATS" read from standard input, the milliseconds of CPU
         per pass of input CASE (counted from 0) over REPEATS passes

Uses the reference forward pass of the viewer's tests on the same weights
and token ids that the C++ benchmark runs, padded to each batch's longest.
The benchmark asks in turn with its own passes, so that both sides see the
same state of a shared machine.
"""
import ctypes
import ctypes.util
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "viewer"))

import json  # noqa: E402

import torch  # noqa: E402
from bert_reference import Bert  # noqa: E402


def blas_core():
    """The kernel OpenBLAS picked for this processor, when torch runs on OpenBLAS."""
    for name in ("libblas.so.3", "libopenblas.so.0"):
        try:
            lib = ctypes.CDLL(name)
            fn = lib.openblas_get_corename
        except (OSError, AttributeError):
            continue
        fn.restype = ctypes.c_char_p
        threads = lib.openblas_get_num_threads() if hasattr(lib, "openblas_get_num_threads") else "?"
        return f"openblas:{fn().decode()}:threads={threads}"
    return "reference-blas"


def main():
    torch.set_num_threads(1)
    model = Bert(sys.argv[1])
    inputs = []
    for path in sys.argv[2:]:
        with open(path) as f:
            inp = json.load(f)
        model.encode(inp["ids"], inp["type_ids"], inp["mask"])  # warm up
        inputs.append(inp)
    print(blas_core(), flush=True)
    for line in sys.stdin:
        case, repeats = (int(v) for v in line.split())
        inp = inputs[case]
        start = time.process_time()
        for _ in range(repeats):
            model.encode(inp["ids"], inp["type_ids"], inp["mask"])
        print(f"{(time.process_time() - start) * 1000 / repeats:.4f}", flush=True)


if __name__ == "__main__":
    main()
