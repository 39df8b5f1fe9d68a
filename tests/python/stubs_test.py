"""The stubs (velquor/_velquor.pyi) name exactly what the extension module defines: every class
with its public members, every function; and every public name of velquor is one of them or of
its Python modules."""

import ast
import inspect
import pathlib

import velquor
from velquor import _velquor


def stub_names():
    stub = pathlib.Path(_velquor.__file__).with_name("_velquor.pyi")
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    classes, functions = {}, set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign):
                    members.add(item.target.id)
            # A subclass has its stub bases' members too.
            for base in node.bases:
                if isinstance(base, ast.Name) and base.id in classes:
                    members |= classes[base.id]
            classes[node.name] = {name for name in members if not name.startswith("_")}
        elif isinstance(node, ast.FunctionDef):
            functions.add(node.name)
    return classes, functions


def test_the_stubs_name_what_the_module_defines():
    classes, functions = stub_names()
    runtime = {name: value for name, value in vars(_velquor).items()
               if not name.startswith("__")}
    assert set(classes) | functions == set(runtime)
    for name, members in classes.items():
        kind = runtime[name]
        assert inspect.isclass(kind), name
        if issubclass(kind, Exception):
            # Attributes set on each instance that the library raises.
            continue
        defined = {member for member in dir(kind) if not member.startswith("_")}
        assert members == defined, name
    for name in functions:
        assert callable(runtime[name]), name


def test_the_exception_classes_derive_as_the_library_s():
    assert issubclass(velquor.ConfigurationSyntaxError, velquor.ConfigurationError)
    assert issubclass(velquor.PlantRefusedError, velquor.ConfigurationError)
    for kind in (velquor.ConfigurationError, velquor.DecodeError, velquor.CaptureError):
        assert issubclass(kind, velquor.Error)
    assert issubclass(velquor.Packet, velquor.DecodedPacket)


def test_every_public_name_of_the_package_is_there():
    assert sorted(velquor.__all__) == sorted(set(velquor.__all__))
    for name in velquor.__all__:
        assert hasattr(velquor, name), name
    classes, functions = stub_names()
    assert set(classes) | {name for name in functions if not name.startswith("_")} <= \
        set(velquor.__all__)
