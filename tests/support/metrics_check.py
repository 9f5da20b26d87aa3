#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads metrics expositions with both parsers of the Prometheus Python client.

Usage: metrics_check.py FILE...

Each FILE holds one exposition. It must parse with the Prometheus text parser and with the
OpenMetrics parser (which also requires the final "# EOF"), every sample must belong to a family
with a type, and no series may repeat. Prints one line per fault, naming the file, and exits 1 if
there was any; exits 77 when the client is not installed.
"""
import sys

try:
    from prometheus_client.openmetrics.parser import (
        text_string_to_metric_families as openmetrics_families,
    )
    from prometheus_client.parser import text_string_to_metric_families as text_families
except ImportError:
    print("metrics_check: python3-prometheus-client is not installed", file=sys.stderr)
    sys.exit(77)


def check(path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        return [f"{path}: not UTF-8: {e}"]
    faults = []
    for name, parse in (("text", text_families), ("openmetrics", openmetrics_families)):
        try:
            families = list(parse(text))
        except Exception as e:  # the parsers raise ValueError and others
            faults.append(f"{path}: {name} parser: {type(e).__name__}: {e}")
            continue
        seen = set()
        for fam in families:
            if fam.type != "gauge":
                faults.append(f"{path}: {name} parser: {fam.name} has type {fam.type}")
            for s in fam.samples:
                key = (s.name, tuple(sorted(s.labels.items())))
                if key in seen:
                    faults.append(f"{path}: {name} parser: repeated series {key}")
                seen.add(key)
    return faults


def main():
    faults = []
    for path in sys.argv[1:]:
        faults += check(path)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
