# SPDX-License-Identifier: Apache-2.0
"""The fabric file format's JSON Schema against the simulator that reads the files.

    schema_test.py QORD_SIM SCHEMA EXAMPLES_DIR

Every example must validate and load; then each file of a table must be accepted, or refused,
by both the schema and `qord-sim --check`, so the published schema cannot drift from what the
simulator reads. Prints "N passed, N failed".
"""
import json
import pathlib
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    sys.exit("schema_test: the jsonschema module is missing; install python3-jsonschema")

BOARD = '{"frame": 1, "cages": [%s]}'
LINK_END = '{"frame": 1, "cage": 1, "chip": 0, "port": 4}'

# (name, file text, valid?)
CASES = [
    ("empty object", "{}", True),
    ("comments anywhere", '{"_c": [1], "frames": [{"_c": 0, "frame": 4095, "cages": [{"cage": 255, "_x": {}}]}]}', True),
    ("board with every key", '{"frames": [' + BOARD % (
        '{"cage": 1, "chips": 16, "power": "off", "dca1": {"cur1": 65535, "temp": 255}, '
        '"switch_temps": [1, 2, 3, 4], "attention": {"supported": false, "state": 2}, '
        '"identify": {"indicators": [{"location": "U78A9.001.1012345-P1-C1", "ring": 3}]}}') + "]}", True),
    ("link, errbits in hex", '{"links": [{"from": %s, "to": %s, "errbits": "0x1A", "status": 4294967295}]}'
     % (LINK_END, LINK_END), True),
    ("device type as a number", '{"devices": [{"frame": 1, "cage": 1, "type": 7, "pid": "0x2a", "plane": 1}]}', True),
    ("console", '{"consoles": [{"ip": "10.0.0.255", "start": -1, "version": "qord-2.4.1-3\\n"}]}', True),
    ("CEC and images", '{"cecs": [{"id": "cec-1", "frame": 3, "cage": 1, "ucode": "20240115", "state": "off"}], '
     '"ucode_images": ["1"]}', True),
    ("diagnostic for any test", '{"diagnostics": [{"frame": 1, "cage": 1, "chip": 7, "port": 7, "test": "any", "result": 24}]}', True),
    ("fault list, by number", '{"faults": {"241": [{"returncode": -9, "on": "127.0.0.12"}, {"silent": true}]}}', True),
    ("fault: false flags do not count", '{"faults": {"EXT_LINK_TABLE": {"not_ready": false, "empty": true, "times": 1}}}', True),
    ("console faults of each kind", '{"consoles": [{"ip": "127.0.3.7", "fault": {"silent": true}}, '
     '{"ip": "127.0.3.8", "fault": {"refuse": true, "_why": "down"}}, '
     '{"ip": "127.0.3.9", "fault": [{"delay_ms": 500, "times": 1}, {"returncode": 9}]}]}', True),
    ("fault: raw bytes with separators", '{"faults": {"DCA_LEDSUPPORT": {"raw": "78:56-34 12\\n01", "delay_ms": 5}}}', True),

    ("unknown top-level key", '{"frame": []}', False),
    ("misspelt board key", '{"frames": [' + BOARD % '{"cage": 1, "powr": "on"}' + "]}", False),
    ("frames not an array", '{"frames": {}}', False),
    ("frame beyond 12 bits", '{"frames": [{"frame": 4096, "cages": []}]}', False),
    ("frame without cages", '{"frames": [{"frame": 1}]}', False),
    ("negative cage", '{"frames": [' + BOARD % '{"cage": -1}' + "]}", False),
    ("power neither on nor off", '{"frames": [' + BOARD % '{"cage": 1, "power": "standby"}' + "]}", False),
    ("three switch temperatures", '{"frames": [' + BOARD % '{"cage": 1, "switch_temps": [1, 2, 3]}' + "]}", False),
    ("indicator without location", '{"frames": [' + BOARD % '{"cage": 1, "identify": {"indicators": [{"ring": 0}]}}' + "]}", False),
    ("link without far end", '{"links": [{"from": %s}]}' % LINK_END, False),
    ("chip beyond 4 bits", '{"links": [{"from": %s, "to": {"frame": 1, "cage": 1, "chip": 16, "port": 0}}]}' % LINK_END, False),
    ("errbits not hex", '{"links": [{"from": %s, "to": %s, "errbits": "0x1g"}]}' % (LINK_END, LINK_END), False),
    ("device without type", '{"devices": [{"frame": 1, "cage": 1}]}', False),
    ("unknown device type", '{"devices": [{"frame": 1, "cage": 1, "type": "HUB"}]}', False),
    ("address out of range", '{"consoles": [{"ip": "127.0.0.256"}]}', False),
    ("host name for an address", '{"consoles": [{"ip": "localhost"}]}', False),
    ("version of 31 bytes", '{"version": "%s"}' % ("v" * 31), False),
    ("CEC id with a comma", '{"cecs": [{"id": "1,2", "frame": 1, "cage": 1, "ucode": "1"}]}', False),
    ("CEC without level", '{"cecs": [{"id": "1", "frame": 1, "cage": 1}]}', False),
    ("image timestamp of 9", '{"ucode_images": ["202401151"]}', False),
    ("diagnostic chip 8", '{"diagnostics": [{"frame": 1, "cage": 1, "chip": 8, "port": 0, "result": 1}]}', False),
    ("unknown test name", '{"diagnostics": [{"frame": 1, "cage": 1, "chip": 0, "port": 0, "test": "ring", "result": 1}]}', False),
    ("unknown message type", '{"faults": {"EXT_LINK_TABLES": {"silent": true}}}', False),
    ("message type 256", '{"faults": {"256": {"silent": true}}}', False),
    ("rule that names no fault", '{"faults": {"EXT_POWER_ON": {"times": 2}}}', False),
    ("two replies at once", '{"faults": {"EXT_LINK_TABLE": {"not_ready": true, "returncode": 1}}}', False),
    ("not ready on power on", '{"faults": {"EXT_POWER_ON": {"not_ready": true}}}', False),
    ("empty on a diagnostic", '{"faults": {"EXT_LINE_TEST": {"empty": true}}}', False),
    ("not ready on a list", '{"faults": {"DCA_LEDLIST": [{"silent": true}, {"not_ready": true}]}}', False),
    ("raw with an odd digit", '{"faults": {"QR_INTERNAL": {"raw": "785"}}}', False),
    ("delay beyond ten minutes", '{"faults": {"QR_SYS_SCRIPT": {"delay_ms": 600001}}}', False),
    ("console fault with a listen address", '{"consoles": [{"ip": "127.0.3.7", "fault": {"silent": true, "on": "127.0.3.7"}}]}', False),
    ("console fault not ready", '{"consoles": [{"ip": "127.0.3.7", "fault": {"not_ready": true}}]}', False),
    ("refuse with a delay", '{"consoles": [{"ip": "127.0.3.7", "fault": {"refuse": true, "delay_ms": 5}}]}', False),
    ("refuse in an array", '{"consoles": [{"ip": "127.0.3.7", "fault": [{"refuse": true}]}]}', False),
    ("refuse false", '{"consoles": [{"ip": "127.0.3.7", "fault": {"refuse": false}}]}', False),
    ("refuse under faults", '{"faults": {"EXT_RPM_VERSION": {"refuse": true}}}', False),
    ("times 0", '{"faults": {"QR_SYS_SCRIPT": {"silent": true, "times": 0}}}', False),
]


def main():
    sim, schema_path, examples = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    schema = json.loads(schema_path.read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL: " + what)

    def sim_accepts(path):
        r = subprocess.run([sim, "--check", "--fabric", str(path)], capture_output=True, text=True, timeout=60)
        return r.returncode == 0, r.stderr.strip()

    files = sorted(examples.glob("*.json"))
    check(files, "no example in %s" % examples)
    for f in files:
        errors = [e.message for e in validator.iter_errors(json.loads(f.read_text()))]
        check(not errors, "%s: expected valid, got %s" % (f.name, errors[:3]))
        ok, err = sim_accepts(f)
        check(ok, "%s: expected qord-sim --check to accept it, got %s" % (f.name, err))

    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "case.json"
        for name, text, valid in CASES:
            path.write_text(text)
            errors = [e.message for e in validator.iter_errors(json.loads(text))]
            check((not errors) == valid, "%s: expected the schema to %s it, got %s" % (
                name, "accept" if valid else "refuse", errors[:3] or "no error"))
            ok, err = sim_accepts(path)
            check(ok == valid, "%s: expected qord-sim --check to %s it, got %s" % (
                name, "accept" if valid else "refuse", err or "status 0"))

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
