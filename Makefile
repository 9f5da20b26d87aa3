# SPDX-License-Identifier: Apache-2.0
# Thin wrapper around the scripts, so that the usual words work.
.PHONY: all check demo bench clean

all:
	cmake --preset default && cmake --build --preset default

check:
	scripts/test.sh

demo:
	scripts/demo.sh

bench:
	bench/run.sh

clean:
	rm -rf build build-asan build-fuzz
