#!/usr/bin/env python3
"""Checks the JSON files of the program against the schemas in schemas/.

    check_schemas.py SOURCE_DIR PROGRAM           # the examples and example runs
    check_schemas.py SOURCE_DIR --outputs DIR     # the files a self-test left in DIR

The first form checks every schema against the draft 2020-12 meta-schema, the
bundled examples, and everything the program writes or prints when it runs on
copies of the examples in a temporary folder: the example batch, comparisons with
context columns, a review register, fingerprints and an allowance, a review
register after an explanation and with its signed sign-off, a register whose job
resolved differences, the inspect, suggest-rules and version commands.
It also requires each schema to refuse a few files with typical mistakes, so that
no schema passes everything. The second form checks the files of a --self-test
output folder. Needs Debian's python3-jsonschema. Prints each fault and exits 1.
"""
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("check_schemas: python3-jsonschema is missing (bash scripts/setup.sh)", file=sys.stderr)
    sys.exit(1)


class Checker:
    def __init__(self, schema_dir):
        self.schema_dir = schema_dir
        self.store = {}
        self.faults = []
        self.checked = 0
        for path in sorted(schema_dir.glob("*.schema.json")):
            schema = json.loads(path.read_text(encoding="utf-8"))
            jsonschema.Draft202012Validator.check_schema(schema)
            # The schemas refer to each other by file name, relative to their folder.
            schema["$id"] = path.as_uri()
            self.store[path.as_uri()] = schema
        try:
            import referencing
        except ImportError:  # jsonschema before 4.18, as Debian 12 has it
            self.registry = None
        else:
            self.registry = referencing.Registry().with_resources(
                (uri, referencing.Resource.from_contents(schema))
                for uri, schema in self.store.items())

    def validator(self, name):
        uri = (self.schema_dir / f"{name}.schema.json").as_uri()
        if self.registry is not None:
            return jsonschema.Draft202012Validator(self.store[uri], registry=self.registry)
        resolver = jsonschema.RefResolver(uri, self.store[uri], store=self.store)
        return jsonschema.Draft202012Validator(self.store[uri], resolver=resolver)

    def errors(self, name, document):
        return sorted(self.validator(name).iter_errors(document), key=lambda e: list(e.path))

    def check(self, name, document, where):
        self.checked += 1
        for error in self.errors(name, document):
            at = "/".join(str(part) for part in error.path)
            self.faults.append(f"{where}: not a valid {name} at /{at}: {error.message}")

    def check_file(self, name, path):
        self.check(name, read_json(path.read_text(encoding="utf-8")), str(path))

    def check_text(self, name, text, where):
        try:
            document = read_json(text)
        except ValueError as error:
            self.faults.append(f"{where}: not JSON: {error}")
            return
        self.check(name, document, where)

    def refuses(self, name, document, why):
        if not self.errors(name, document):
            self.faults.append(f"the {name} schema accepts {why}")


def read_json(text):
    # The program writes non-finite reals as NaN, Infinity and -Infinity.
    constants = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}
    return json.loads(text, parse_constant=constants.__getitem__)


def run(program, folder, *arguments, statuses=(0,)):
    done = subprocess.run([program, *arguments], cwd=folder, capture_output=True, text=True,
                          env=dict(os.environ, QUELLBROOK_DATA_DIR=str(folder / "user_data")))
    if done.returncode not in statuses:
        raise SystemExit(f"check_schemas: {' '.join(arguments)} ended with {done.returncode}:\n"
                         f"{done.stderr}")
    return done.stdout


# A report folder's JSON files: evidence.json always, used_config.json where the
# command line or the window wrote one, fingerprints.json when they were asked for.
def check_report_folder(checker, folder):
    checker.check_file("evidence", folder / "evidence.json")
    for name, schema in (("used_config.json", "rule_file"), ("fingerprints.json", "fingerprints")):
        if (folder / name).exists():
            checker.check_file(schema, folder / name)


def check_example_runs(checker, source, program):
    examples = source / "examples"
    for path in sorted(examples.glob("order_rules*.json")):
        checker.check_file("rule_file", path)
    for path in sorted(examples.glob("invoice_rules*.json")):
        checker.check_file("rule_file", path)
    for path in sorted(examples.glob("payment_rules*.json")):
        checker.check_file("rule_file", path)
    for path in sorted(examples.glob("orders_batch*.json")):
        checker.check_file("batch_manifest", path)

    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)
        for path in examples.iterdir():
            if path.suffix in (".csv", ".xlsx", ".json", ".sqlite"):
                shutil.copy(path, work)
            elif path.is_dir():
                shutil.copytree(path, work / path.name)

        # A date window, a scope and a side of several files.
        run(program, work, "--batch", "orders_batch_depth.json", statuses=(0, 1))
        for job in sorted(p for p in (work / "orders_batch_depth_output").iterdir() if p.is_dir()):
            check_report_folder(checker, job)
        printed = run(program, work, "compare", "orders_erp.csv", "--right", "shipments_by_day",
                      "--rules", "order_rules_depth.json", "--out", "depth", "--json",
                      statuses=(1,))
        checker.check_text("compare_output", printed, "compare --json (depth)")

        # Invoice lines against a ledger's totals per account and month.
        printed = run(program, work, "compare", "invoice_lines.csv", "ledger_totals.csv",
                      "--rules", "invoice_rules_groups.json", "--out", "groups", "--json",
                      statuses=(1,))
        checker.check_text("compare_output", printed, "compare --json (groups)")
        check_report_folder(checker, work / "groups")

        run(program, work, "--batch", "orders_batch.json", statuses=(0, 1))
        output = work / "orders_batch_output"
        checker.check_file("batch_summary", output / "batch_summary.json")
        for job in sorted(p for p in output.iterdir() if p.is_dir()):
            check_report_folder(checker, job)

        # A register that the jobs of a batch share: one run kept per job.
        rules = read_json((work / "order_rules.json").read_text(encoding="utf-8"))
        rules["register"] = "batch.register.json"
        (work / "shared_rules.json").write_text(json.dumps(rules), encoding="utf-8")
        manifest = read_json((work / "orders_batch.json").read_text(encoding="utf-8"))
        manifest.update(config="shared_rules.json", output_root="shared_output")
        (work / "shared_batch.json").write_text(json.dumps(manifest), encoding="utf-8")
        run(program, work, "--batch", "shared_batch.json", statuses=(0, 1))
        checker.check_file("batch_summary", work / "shared_output" / "batch_summary.json")
        checker.check_file("register", work / "batch.register.json")

        # Context columns, field statistics, a register (with fingerprints) and,
        # on the second run, reviewed records.
        reconcile = ["compare", "orders_erp.csv", "orders_warehouse.xlsx", "--right-sheet",
                     "Shipments", "--rules", "order_rules_reconcile.json", "--register",
                     "monthly.register.json", "--json"]
        for run_number in (1, 2):
            folder = f"reconcile_{run_number}"
            printed = run(program, work, *reconcile, "--out", folder, statuses=(1,))
            checker.check_text("compare_output", printed, f"compare --json ({folder})")
            check_report_folder(checker, work / folder)
            checker.check_file("register", work / "monthly.register.json")
        run(program, work, "explain", "--register", "monthly.register.json", "--key", "so-10043",
            "--field", "QTY", "--reason", "Short shipment", "--who", "check", "--expires",
            "2030-12-31")
        checker.check_file("register", work / "monthly.register.json")
        printed = run(program, work, *reconcile, "--out", "reconcile_3", "--pass-when-explained",
                      statuses=(1,))
        check_report_folder(checker, work / "reconcile_3")

        # A side read from a database, in a rule file and in a batch job.
        printed = run(program, work, "compare", "orders_warehouse.xlsx", "--rules",
                      "order_rules_database.json", "--out", "database", "--json", statuses=(1,))
        checker.check_text("compare_output", printed, "compare --json (database)")
        check_report_folder(checker, work / "database")
        checker.check_file("rule_file", work / "database" / "used_config.json")
        manifest = read_json((work / "orders_batch.json").read_text(encoding="utf-8"))
        manifest["jobs"][0]["left"] = {"database": {"driver": "sqlite",
                                                    "connection": "orders_erp.sqlite",
                                                    "query": "SELECT * FROM orders"}}
        manifest["output_root"] = "database_output"
        (work / "database_batch.json").write_text(json.dumps(manifest), encoding="utf-8")
        checker.check_file("batch_manifest", work / "database_batch.json")
        run(program, work, "--batch", "database_batch.json", statuses=(0, 1))
        checker.check_file("batch_summary", work / "database_output" / "batch_summary.json")

        # A signed sign-off of that run, and a register whose job resolved differences
        # (the same orders compared with themselves the month after).
        key = work / "close.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", str(key)],
                       check=True, capture_output=True)
        key.chmod(0o600)
        subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-out",
                        str(work / "close.pub.pem")], check=True, capture_output=True)
        run(program, work, "sign-off", "--register", "monthly.register.json", "--by",
            "schema check", "--note", "checked", "--key", "close.pem")
        run(program, work, "verify-sign-off", "--register", "monthly.register.json", "--key",
            "close.pub.pem")
        checker.check_file("register", work / "monthly.register.json")
        closing = ["--key", "Order ID", "--register", "closing.register.json"]
        run(program, work, "compare", "orders_left.csv", "orders_right.csv", *closing, "--out",
            "closing_1", statuses=(1,))
        run(program, work, "compare", "orders_left.csv", "orders_left.csv", *closing, "--out",
            "closing_2")
        check_report_folder(checker, work / "closing_2")
        checker.check_file("register", work / "closing.register.json")
        if '"resolved_run"' not in (work / "closing.register.json").read_text(encoding="utf-8"):
            checker.faults.append("closing.register.json: no resolved difference to check")

        # Read options, and an allowance that lets differences pass.
        printed = run(program, work, "compare", "orders_erp.csv", "orders_erp_europe.csv",
                      "--rules", "order_rules_europe.json", "--out", "europe", "--json")
        checker.check_text("compare_output", printed, "compare --json (europe)")
        check_report_folder(checker, work / "europe")
        checker.check_file("rule_file", work / "europe" / "used_config.json")
        printed = run(program, work, "compare", "orders_left.csv", "orders_right.csv", "--key",
                      "Order ID", "--allowed-differences", "9", "--fingerprints", "--out",
                      "allowed", "--json")
        checker.check_text("compare_output", printed, "compare --json (allowed)")
        check_report_folder(checker, work / "allowed")

        # Payments matched against invoices as sets.
        printed = run(program, work, "compare", "payments.csv", "invoices_open.csv", "--rules",
                      "payment_rules_balance.json", "--out", "balance", "--json", statuses=(1,))
        checker.check_text("compare_output", printed, "compare --json (balance)")
        check_report_folder(checker, work / "balance")

        for arguments in (["orders_erp_europe.csv", "--encoding", "windows-1252", "--delimiter",
                           ";", "--header-row", "3", "--comment", "#"],
                          ["orders_warehouse.xlsx", "--sheet", "Shipments"]):
            printed = run(program, work, "inspect", *arguments, "--json")
            checker.check_text("inspect_output", printed, f"inspect {arguments[0]} --json")
        printed = run(program, work, "suggest-rules", "orders_left.csv", "orders_right.csv")
        checker.check_text("rule_file", printed, "suggest-rules")
        checker.check_text("version_output", run(program, work, "version", "--json"),
                           "version --json")


def check_self_test(checker, folder):
    checker.check_file("self_test", folder / "portable_acceptance.json")
    checker.check_file("rule_file", folder / "batch_rules.json")
    checker.check_file("batch_manifest", folder / "batch.json")
    for path in sorted((folder / "profiles").glob("*.json")):
        checker.check_file("profile", path)
    checker.check_file("evidence", folder / "single_report" / "evidence.json")
    output = folder / "batch_output"
    checker.check_file("batch_summary", output / "batch_summary.json")
    for job in sorted(p for p in output.iterdir() if p.is_dir()):
        check_report_folder(checker, job)


def check_refusals(checker):
    rule = {"name": "ID", "left": "id", "right": "id", "type": "text"}
    amount = {"name": "AMOUNT", "left": "a", "right": "a", "type": "number", "tolerance": 0.01}
    rules = {"schema_version": 1, "keys": [rule], "fields": [amount]}
    cases = [
        ("rule_file", {**rules, "schema_version": 2}, "another schema_version"),
        ("rule_file", {**rules, "keys": []}, "a rule set without a KEY rule"),
        ("rule_file", {**rules, "keys": [{**rule, "tolerance": 0.5}]}, "a KEY rule with a tolerance"),
        ("rule_file", {**rules, "fields": [{**amount, "type": "Decimal"}]}, "an unknown type"),
        ("rule_file", {**rules, "fields": [{**amount, "tolerence": 1}]}, "a misspelt rule member"),
        ("rule_file", {**rules, "left": {"encoding": "ebcdic"}}, "an unknown encoding"),
        ("rule_file", {**rules, "options": {"trim_strings": "yes"}}, "an option that is a text"),
        ("rule_file", {**rules, "left": {"database": {"driver": "sqlite", "connection": "a.db",
                                                      "table": "t", "query": "SELECT 1"}}},
         "a database side with both a table and a query"),
        ("rule_file", {**rules, "left": {"database": {"driver": "oracle", "connection": "x",
                                                      "table": "t"}}}, "an unknown driver"),
        ("profile", rules, "a rule file without its profile member"),
        ("batch_manifest", {"config": "rules.json", "jobs": []}, "a batch without jobs"),
        ("batch_manifest", {"jobs": [{"left": "a.csv", "right": "b.csv"}]},
         "a batch without a rule file"),
        ("evidence", {"passed": True}, "evidence without its members"),
        ("fingerprints", {"files": [], "version": "1.0.0"}, "fingerprints without a schema_version"),
        ("register", {"entries": []}, "a register without its version"),
        ("register", {"schema_version": 1, "entries": []}, "another file's version member"),
        ("register", {"register_version": 3, "sign_offs": [{"facts": {"by": "A. Lee"}}]},
         "a sign-off without its facts"),
        ("register", {"register_version": 3, "last_run": {
            "when": "2026-10-31T09:00:00+00:00", "fingerprints": [], "records": [
                {"status": "DIFFERENT", "key": "k", "field": "f", "left_value": "1",
                 "right_value": "2", "first_seen": "31.10.2026"}]}},
         "a first-seen day that is no date"),
        ("compare_output", {"schema_version": 1, "verdict": "MAYBE"}, "an unknown verdict"),
    ]
    for name, document, why in cases:
        checker.refuses(name, document, why)


def main(argv):
    if len(argv) != 3 and not (len(argv) == 4 and argv[2] == "--outputs"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source = pathlib.Path(argv[1]).resolve()
    checker = Checker(source / "schemas")
    if argv[2] == "--outputs":
        check_self_test(checker, pathlib.Path(argv[3]))
    else:
        check_refusals(checker)
        check_example_runs(checker, source, str(pathlib.Path(argv[2]).resolve()))
    for fault in checker.faults:
        print(fault, file=sys.stderr)
    if checker.faults:
        return 1
    print(f"check_schemas: {checker.checked} files valid against {len(checker.store)} schemas")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
