#!/usr/bin/env python3
"""Microsoft-decorated names for the exported classes of a g++-built DLL.

A host built with Microsoft's compiler links a class's members by Microsoft's decorated names,
which g++ does not produce. This tool reads the classes as clang parses them for both ABIs from
one source file and writes module-definition lines that export every public member of each
class under its Microsoft name as an alias of the g++ function (`?Name@Class@@... = _ZN...`).
Microsoft's constructors return `this` and g++'s do not, so each constructor is aliased onto a
shim declared in the source: a thiscall `construct(Class*, parameters...)` in the shim namespace.

  msvc_aliases.py aliases --clang CLANG --source FILE --class NAME... --shims NAMESPACE
                  --library DLL --aliases OUT --host-def OUT [--exports LIST --all-exports OUT]
                  [--depfile OUT] -- FLAGS...
      OUT of --aliases: a module definition of the aliases, linked into the DLL beside its own;
      OUT of --host-def: one of the Microsoft names alone, for a host's import library;
      OUT of --all-exports: the DLL's export list LIST followed by the Microsoft names.
  msvc_aliases.py imports --nm LLVM_NM --host-def DEF [--host-def DEF...] OBJECT...
      Fails when an object imports a decorated name that none of the libraries exports.
"""
import argparse
import json
import subprocess
import sys

MSVC_TARGET = "i686-pc-windows-msvc"
GNU_TARGET = "i686-w64-windows-gnu"


def fail(message):
    sys.exit("msvc_aliases: " + message)


def ast_records(clang, target, source, flags, name):
    """The top-level declarations named `name` in `source`, as clang's JSON AST for `target`."""
    cmd = [clang, "--target=" + target, "-fsyntax-only", *flags, "-Xclang", "-ast-dump=json",
           "-Xclang", "-ast-dump-filter=" + name, source]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        fail("clang failed for %s:\n%s" % (target, run.stderr))
    decoder = json.JSONDecoder()
    text, at, found = run.stdout, 0, []
    while at < len(text):
        if text[at] != "{":
            # clang's "Dumping NAME:" lines between the documents
            at = text.find("\n", at) + 1 or len(text)
            continue
        doc, at = decoder.raw_decode(text, at)
        if doc.get("name") == name:
            found.append(doc)
    return found


def class_members(record):
    """(key, kind, mangled name, parameter types) of the public members a host can call."""
    if any(b.get("isVirtual") for b in record.get("bases", [])):
        fail("%s has a virtual base: its destructor names differ" % record["name"])
    access = "public" if record.get("tagUsed") == "struct" else "private"
    members = []
    for decl in record.get("inner", []):
        if decl["kind"] == "AccessSpecDecl":
            access = decl["access"]
            continue
        if decl["kind"] not in ("CXXConstructorDecl", "CXXDestructorDecl", "CXXMethodDecl"):
            continue
        if access != "public" or decl.get("isImplicit") or decl.get("explicitlyDeleted"):
            continue
        params = [p["type"]["qualType"] for p in decl.get("inner", []) if p["kind"] == "ParmVarDecl"]
        key = (decl["name"], decl["loc"]["offset"])
        members.append((key, decl["kind"], decl["mangledName"], params))
    return members


def one_class(clang, target, source, flags, name):
    records = [r for r in ast_records(clang, target, source, flags, name)
               if r["kind"] == "CXXRecordDecl" and r.get("completeDefinition")]
    if len(records) != 1:
        fail("%s: expected one definition of class %s, found %d" % (source, name, len(records)))
    return class_members(records[0])


def shims(clang, source, flags, namespace):
    """Parameter types -> g++ name of every `construct` in the shim namespace."""
    found = {}
    for ns in ast_records(clang, GNU_TARGET, source, flags, namespace):
        for decl in ns.get("inner", []):
            if decl["kind"] == "FunctionDecl" and decl["name"] == "construct":
                params = tuple(p["type"]["qualType"] for p in decl.get("inner", [])
                               if p["kind"] == "ParmVarDecl")
                found[params] = decl["mangledName"]
    return found


def def_name(gnu_symbol):
    # i686 symbols carry a leading underscore that module definitions leave out.
    return gnu_symbol[1:] if gnu_symbol.startswith("_") else gnu_symbol


def aliases(args):
    shim_names = shims(args.clang, args.source, args.flags, args.shims)
    lines = []
    for name in args.classes:
        msvc = one_class(args.clang, MSVC_TARGET, args.source, args.flags, name)
        gnu = {key: (mangled, params) for key, _, mangled, params in
               one_class(args.clang, GNU_TARGET, args.source, args.flags, name)}
        if not msvc:
            fail("class %s has no public members to export" % name)
        for key, kind, mangled, params in msvc:
            if kind == "CXXConstructorDecl":
                want = tuple([name + " *"] + params)
                if want not in shim_names:
                    fail("no constructor shim %s::construct(%s) in %s"
                         % (args.shims, ", ".join(want), args.source))
                target = shim_names[want]
            else:
                if key not in gnu:
                    fail("%s::%s has no g++ counterpart" % (name, key[0]))
                target = gnu[key][0]
            if kind == "CXXDestructorDecl" and mangled.startswith("??_D"):
                # clang names the complete-object destructor ("??_D", returning void); without
                # virtual bases it is the base destructor, the one Microsoft's compiler calls and
                # exports ("??1", no return type).
                if not mangled.endswith("XXZ"):
                    fail("unexpected destructor name " + mangled)
                mangled = "??1" + mangled[4:-3] + "@XZ"
            lines.append((mangled, def_name(target)))
    if args.depfile:
        run = subprocess.run([args.clang, "--target=" + MSVC_TARGET, "-E", "-M", "-MT", args.aliases,
                              "-MF", args.depfile, *args.flags, args.source], capture_output=True, text=True)
        if run.returncode != 0:
            fail("clang could not list the headers:\n" + run.stderr)
    with open(args.aliases, "w") as out:
        out.write("EXPORTS\n")
        out.write("".join("    %s = %s\n" % pair for pair in lines))
    with open(args.host_def, "w") as out:
        out.write("LIBRARY %s\nEXPORTS\n" % args.library)
        out.write("".join("    %s\n" % msvc for msvc, _ in lines))
    if args.exports:
        with open(args.exports) as f:
            listed = f.read()
        with open(args.all_exports, "w") as out:
            out.write(listed if listed.endswith("\n") else listed + "\n")
            out.write("# Microsoft's names of the classes' members, aliases of the functions above\n")
            out.write("".join("%s\n" % msvc for msvc, _ in lines))


def imports(args):
    exported = set()
    for path in args.host_def:
        with open(path) as f:
            exported.update(line.strip() for line in f if line.startswith("    "))
    run = subprocess.run([args.nm, "--undefined-only", "--format=just-symbols", *args.objects],
                         capture_output=True, text=True)
    if run.returncode != 0:
        fail("llvm-nm failed:\n" + run.stderr)
    wanted = {s[len("__imp_"):] for s in run.stdout.split() if s.startswith("__imp_?")}
    missing = sorted(wanted - exported)
    if missing:
        fail("the host imports decorated names that %s do not export:\n  %s"
             % (" ".join(args.host_def), "\n  ".join(missing)))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    a = sub.add_parser("aliases")
    a.add_argument("--clang", required=True)
    a.add_argument("--source", required=True)
    a.add_argument("--class", dest="classes", action="append", required=True)
    a.add_argument("--shims", required=True)
    a.add_argument("--library", required=True)
    a.add_argument("--aliases", required=True)
    a.add_argument("--host-def", required=True)
    a.add_argument("--exports")
    a.add_argument("--all-exports")
    a.add_argument("--depfile")
    a.add_argument("flags", nargs="*")
    i = sub.add_parser("imports")
    i.add_argument("--nm", required=True)
    i.add_argument("--host-def", action="append", required=True)
    i.add_argument("objects", nargs="+")
    args = parser.parse_args()
    {"aliases": aliases, "imports": imports}[args.command](args)


if __name__ == "__main__":
    main()
