"""The configuration schema against the bundled example, the fuzz corpus and small broken files.

Usage: schema_test.py SOURCE_DIR (CTest passes the project's source folder).
Needs python3-jsonschema, which scripts/setup installs for /usr/bin/python3.
"""

import copy
import json
import pathlib
import sys
import unittest

import jsonschema

SOURCE_DIR = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else ".")
SCHEMA_PATH = SOURCE_DIR / "schema" / "VelquorPlants.schema.json"
CORPUS_DIR = SOURCE_DIR / "fuzz" / "corpus" / "config"

# The corpus entries meant as valid configurations. The rule: the module prepares the plant that
# the entry's first byte picks, and reads every value as it is written, leaning on none of its
# leniencies (a missing key, a type outside the eleven, a number given as a string or with a
# fraction where an integer is read, a key given twice, a NUL in a name, Min above Max, a
# description count other than "Number of plants"). Every other entry is an edge case of the
# reader and must be refused, by the JSON parse or by the schema.
VALID_CORPUS = ("example", "second_of_three", "valid_one_plant")


class DuplicateKey(ValueError):
    pass


def strict_object(pairs):
    keys = [key for key, _ in pairs]
    for key in keys:
        if keys.count(key) > 1:
            raise DuplicateKey(f'key "{key}" given twice')
    return dict(pairs)


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def load_strict(text):
    """Standard JSON as the module parses it, but refusing what a schema cannot see once the text
    is a tree: a key given twice (the module keeps the later value)."""
    return json.loads(text, object_pairs_hook=strict_object, parse_constant=reject_constant)


def minimal():
    return {
        "Plants": {
            "Number of plants": 1,
            "Descriptions": [{
                "Name": "Heater",
                "Channels": [{
                    "Name": "Heater",
                    "Points": [
                        {"Name": "T1", "Type": "Temperature", "Min": 20, "Max": 120.5},
                        {"Name": "L1", "Type": "Level", "Min": 0, "Max": 100},
                    ],
                }],
            }],
        }
    }


PLANTS = ("Plants",)
DESCRIPTION = PLANTS + ("Descriptions", 0)
CHANNEL = DESCRIPTION + ("Channels", 0)
REAL_POINT = CHANNEL + ("Points", 0)
INT_POINT = CHANNEL + ("Points", 1)


def node(document, path):
    for step in path:
        document = document[step]
    return document


def setting(path, key, value):
    def change(document):
        node(document, path)[key] = value
    return change


def removing(path, key):
    def change(document):
        del node(document, path)[key]
    return change


def renaming(path, old, new):
    def change(document):
        target = node(document, path)
        target[new] = target.pop(old)
    return change


def more_plants(count, descriptions):
    def change(document):
        plants = document["Plants"]
        plants["Number of plants"] = count
        plants["Descriptions"] = [copy.deepcopy(plants["Descriptions"][0])
                                  for _ in range(descriptions)]
    return change


# (what is broken, change to the minimal file, path of the value the schema must blame)
BROKEN = [
    ("type in lower case", setting(REAL_POINT, "Type", "temperature"), REAL_POINT + ("Type",)),
    ("type outside the eleven", setting(REAL_POINT, "Type", "Weight"), REAL_POINT + ("Type",)),
    ("\"Flow Speed\" with a capital S", setting(REAL_POINT, "Type", "Flow Speed"),
     REAL_POINT + ("Type",)),
    ("key in the wrong case", renaming(REAL_POINT, "Min", "min"), REAL_POINT),
    ("key with other spacing", renaming(PLANTS, "Number of plants", "Number Of Plants"), PLANTS),
    ("unknown key", setting(CHANNEL, "Comment", "spare"), CHANNEL),
    ("Max missing", removing(INT_POINT, "Max"), INT_POINT),
    ("Min as a string", setting(REAL_POINT, "Min", "5"), REAL_POINT + ("Min",)),
    ("Max beyond a double", setting(REAL_POINT, "Max", float("inf")), REAL_POINT + ("Max",)),
    ("integer type with a fraction", setting(INT_POINT, "Min", 0.5), INT_POINT + ("Min",)),
    ("integer type beyond 32 bits", setting(INT_POINT, "Max", 2147483648), INT_POINT + ("Max",)),
    ("integer type below 32 bits", setting(INT_POINT, "Min", -2147483649), INT_POINT + ("Min",)),
    ("no points", setting(CHANNEL, "Points", []), CHANNEL + ("Points",)),
    ("no channels", setting(DESCRIPTION, "Channels", []), DESCRIPTION + ("Channels",)),
    ("channels as an object", setting(DESCRIPTION, "Channels", {}), DESCRIPTION + ("Channels",)),
    ("empty point name", setting(REAL_POINT, "Name", ""), REAL_POINT + ("Name",)),
    ("NUL in a channel name", setting(CHANNEL, "Name", "Tank\u0000hidden"), CHANNEL + ("Name",)),
    ("line feed in a point name", setting(INT_POINT, "Name", "L\n1"), INT_POINT + ("Name",)),
    ("plant without a name", removing(DESCRIPTION, "Name"), DESCRIPTION),
    ("number of plants as a string", setting(PLANTS, "Number of plants", "1"),
     PLANTS + ("Number of plants",)),
    ("number of plants with a fraction", setting(PLANTS, "Number of plants", 1.9),
     PLANTS + ("Number of plants",)),
    ("number of plants 0", setting(PLANTS, "Number of plants", 0), PLANTS + ("Number of plants",)),
    ("more plants than a logger can ask for", more_plants(11, 11),
     PLANTS + ("Number of plants",)),
    ("fewer descriptions than plants", more_plants(3, 2), PLANTS + ("Descriptions",)),
    ("more descriptions than plants", more_plants(2, 3), PLANTS + ("Descriptions",)),
    ("no descriptions", setting(PLANTS, "Descriptions", []), PLANTS + ("Descriptions",)),
    ("no \"Plants\"", lambda document: document.pop("Plants"), ()),
]

# Edge cases that are good configurations: the schema must not refuse them.
ACCEPTED = [
    ("the minimal file", lambda document: None),
    ("\"$schema\" for editors",
     lambda document: document.update({"$schema": "./VelquorPlants.schema.json"})),
    ("\"Flow speed\" with its space", setting(REAL_POINT, "Type", "Flow speed")),
    ("integer type at the 32-bit ends",
     lambda document: node(document, INT_POINT).update({"Min": -2147483648, "Max": 2147483647})),
    ("integer bound written as 10.0", setting(INT_POINT, "Max", 10.0)),
    ("real bounds at the largest doubles",
     lambda document: node(document, REAL_POINT).update(
         {"Min": -1.7976931348623157e308, "Max": 1.7976931348623157e308})),
    ("negative and fractional real bounds",
     lambda document: node(document, REAL_POINT).update({"Min": -40.25, "Max": -0.5})),
    ("names in any script, with quotes and symbols",
     setting(REAL_POINT, "Name", "TI-101 \"Kessel\" Wasser \u00fcber 100 \u00b0C / \u6e29\u5ea6")),
    ("ten plants", more_plants(10, 10)),
]


def errors_of(validator, document):
    return sorted(validator.iter_errors(document), key=lambda error: list(error.absolute_path))


def describe(errors):
    return "; ".join(f"{list(error.absolute_path)}: {error.message}" for error in errors)


class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        schema = json.loads(SCHEMA_PATH.read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)

    def assertValid(self, document, what):
        errors = errors_of(self.validator, document)
        self.assertEqual(errors, [], f"{what}: {describe(errors)}")

    def test_the_bundled_example_is_valid(self):
        example = SOURCE_DIR / "examples" / "VelquorPlants.txt"
        self.assertValid(load_strict(example.read_text(encoding="utf-8")), str(example))

    def test_the_corpus_entries_meant_as_valid_pass(self):
        for name in VALID_CORPUS:
            with self.subTest(entry=name):
                text = (CORPUS_DIR / name).read_bytes()[1:].decode("utf-8")
                self.assertValid(load_strict(text), name)

    def test_every_other_corpus_entry_is_refused(self):
        others = sorted(path for path in CORPUS_DIR.iterdir() if path.name not in VALID_CORPUS)
        self.assertGreater(len(others), 0)
        for path in others:
            with self.subTest(entry=path.name):
                try:
                    document = load_strict(path.read_bytes()[1:].decode("utf-8"))
                except ValueError:
                    continue  # not JSON, or a key given twice
                self.assertNotEqual(
                    errors_of(self.validator, document), [],
                    f"{path} passes the schema: list it in VALID_CORPUS if it is meant to be "
                    "a valid configuration, or tighten the schema")

    def test_a_key_given_twice_is_refused_before_the_schema(self):
        with self.assertRaises(DuplicateKey):
            load_strict('{"Plants":{"Number of plants":0,"Number of plants":1}}')

    def test_broken_files_are_refused_at_the_broken_value(self):
        for what, change, blamed in BROKEN:
            with self.subTest(case=what):
                document = minimal()
                change(document)
                errors = errors_of(self.validator, document)
                self.assertIn(blamed, [tuple(error.absolute_path) for error in errors],
                              f"{what}: {describe(errors) or 'accepted'}")

    def test_good_edge_cases_are_accepted(self):
        for what, change in ACCEPTED:
            with self.subTest(case=what):
                document = minimal()
                change(document)
                self.assertValid(document, what)

    def test_each_of_the_eleven_types_is_accepted_with_its_kind(self):
        integer_types = ("Concentration", "Level", "Quantity", "Volume")
        real_types = ("Temperature", "Pressure", "Viscosity", "Turbidity", "Conductivity",
                      "Flow speed", "pH")
        for type_name in integer_types + real_types:
            with self.subTest(type=type_name):
                document = minimal()
                node(document, REAL_POINT).update({"Type": type_name, "Min": 1, "Max": 9})
                self.assertValid(document, type_name)
                node(document, REAL_POINT)["Max"] = 9.5
                refused = bool(errors_of(self.validator, document))
                self.assertEqual(refused, type_name in integer_types,
                                 f"{type_name} with Max 9.5")


if __name__ == "__main__":
    unittest.main(verbosity=2)
