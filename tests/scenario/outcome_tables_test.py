#!/usr/bin/env python3
"""The outcome tables agree wherever an outcome is named: every module
outcome of include/versegrab.h (VERSEGRAB_OUTCOMES) has a row in the scenario
family cases/outcomes.case, rows in the host guide's outcome table with the
header's result and message box, and an exit status of scripts/lookup (the
same one the guide gives), and every outcome only a batch has
(host/lookup/batch_outcomes.h) has a row in the batch table of docs/cd-and-music.md
and a count name. No table names an outcome the others do not know."""

import importlib.machinery
import importlib.util
import os
import pathlib
import re
import unittest

import run_cases

ROOT = pathlib.Path(__file__).resolve().parents[2]


def macro_body(path, name):
    """The text of the #define of name in path, its continuation lines joined."""
    lines = path.read_text().split("\n")
    for i, line in enumerate(lines):
        if line.startswith(f"#define {name}("):
            body = []
            for line in lines[i:]:
                body.append(line.rstrip("\\").strip())
                if not line.endswith("\\"):
                    return " ".join(body)
    raise AssertionError(f"{path}: no #define {name}")


# The host guide's words for the header's BOX values.
BOX_WORDS = {"VERSEGRAB_BOX_NONE": "none", "VERSEGRAB_BOX_DURING_PAGE": "one or more",
             "VERSEGRAB_BOX_ANY": "any"}


def module_outcomes():
    """(id, name, result, box) of every row of the header's table."""
    body = macro_body(ROOT / "include" / "versegrab.h", "VERSEGRAB_OUTCOMES")
    return re.findall(r'ROW\(\s*(\w+)\s*,\s*"([^"]+)"\s*,\s*(-?\d+)\s*,\s*(\w+)', body)


def batch_outcomes():
    """(id, summary, JSON, count) of every row of the batch's own table."""
    body = macro_body(ROOT / "host" / "lookup" / "batch_outcomes.h", "HOST_BATCH_OUTCOMES")
    return re.findall(r'ROW\(\s*(\w+)\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"\s*,\s*"([^"]*)"', body)


def lookup_exit_statuses():
    """scripts/lookup's OUTCOME_EXIT, from the script itself."""
    path = str(ROOT / "scripts" / "lookup")
    loader = importlib.machinery.SourceFileLoader("lookup_script", path)
    spec = importlib.util.spec_from_loader("lookup_script", loader)
    script = importlib.util.module_from_spec(spec)
    loader.exec_module(script)
    return script.OUTCOME_EXIT


def guide_table(page, heading, first_column):
    """The rows of the first table under heading in the guide docs/page whose
    header starts with first_column: each a dict of header -> cell
    (backquotes removed)."""
    lines = (ROOT / "docs" / page).read_text().split("\n")
    start = lines.index(heading)
    for i in range(start + 1, len(lines)):
        if lines[i].startswith("#"):
            break
        if lines[i].startswith(f"| {first_column} |"):
            header = [cell.strip() for cell in lines[i].strip("|").split("|")]
            rows = []
            for line in lines[i + 2:]:
                if not line.startswith("|"):
                    return rows
                cells = [cell.strip().strip("`") for cell in line.strip("|").split("|")]
                rows.append(dict(zip(header, cells)))
            return rows
    raise AssertionError(f"docs/{page}: no table starting '| {first_column} |' under {heading}")


class OutcomeTables(unittest.TestCase):
    def setUp(self):
        self.rows = module_outcomes()
        self.module = sorted({name for _, name, _, _ in self.rows})
        self.assertTrue(self.module, "no rows in VERSEGRAB_OUTCOMES")
        self.batch = batch_outcomes()
        self.assertTrue(self.batch, "no rows in HOST_BATCH_OUTCOMES")

    def test_every_module_outcome_has_a_scenario_row(self):
        path = os.path.join(ROOT, "tests", "scenario", "cases", "outcomes.case")
        _, rows, _ = run_cases.split_family(path, run_cases.parse_case_file(path))
        named = {row["outcome"] for row in rows.values()}
        self.assertEqual(self.module, sorted(named))

    def test_every_module_outcome_has_a_guide_row_and_exit_status(self):
        rows = guide_table("host-guide.md", "## Outcomes", "case")
        statuses = lookup_exit_statuses()
        header = {name: (result, BOX_WORDS[box]) for _, name, result, box in self.rows}
        self.assertEqual(self.module, sorted({row["outcome"] for row in rows}))
        self.assertEqual(self.module, sorted(statuses))
        for row in rows:
            with self.subTest(case=row["case"]):
                self.assertEqual(str(statuses[row["outcome"]]), row["`scripts/lookup`"])
                self.assertEqual(header[row["outcome"]],
                                 (row["result"], row["box during the page"]),
                                 "result and box as the header's row has them")

    def test_every_batch_outcome_has_a_guide_row_and_a_count_name(self):
        rows = {row["outcome"]: row for row in guide_table("cd-and-music.md",
                                                           "### A whole CD: `--tracks`",
                                                           "outcome")}
        self.assertEqual(sorted(summary for _, summary, _, _ in self.batch), sorted(rows))
        counts = [count for _, _, _, count in self.batch]
        for _, summary, json_name, count in self.batch:
            with self.subTest(outcome=summary):
                self.assertTrue(count, "no count name")
                self.assertEqual((json_name, count), (rows[summary]["JSON"],
                                                      rows[summary]["count"]))
        self.assertEqual(len(counts), len(set(counts)), "a count name twice")
        self.assertFalse(set(counts) & set(self.module), "a batch count named as a module outcome")


if __name__ == "__main__":
    unittest.main(verbosity=2)
