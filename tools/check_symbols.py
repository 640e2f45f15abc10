#!/usr/bin/env python3
"""Keeps the codec's libraries inside namespace tolvo.

Lists every symbol that a static library defines (`nm --defined-only`), or that a shared
library exports (`nm -D --defined-only`), and fails (exit 1, one line per symbol, demangled
beside the raw name) on any of ours that lies outside `tolvo::`. What the compiler makes for the standard library (template instances in std::
and __gnu_cxx::) and for the translation unit itself (static initialisers, destructor
thunks) is not ours; a vtable, type name, guard variable or thunk is ours when the thing
it belongs to lies in tolvo::.

  tools/check_symbols.py LIB.a|LIB.so...  check the libraries
  tools/check_symbols.py --self-test  check that the classifier finds what it must find
"""
import re
import subprocess
import sys

# Special-name prefixes of the Itanium C++ ABI put before an encoded name: vtable, VTT,
# typeinfo, typeinfo name, thread-local init and wrapper, guard variable, reference
# temporary, transaction clone, and the thunks (Th<offset>_, Tv<offset>_<offset>_,
# Tc...), construction vtables (TC<type><offset>_) are read below.
SPECIAL = re.compile(r"^(?:TV|TT|TI|TS|TH|TW|GV|GR|GTt|Th n?\d+_|Tv n?\d+_n?\d+_)"
                     .replace(" ", ""))
# A name in namespace tolvo: a nested name (N, with optional cv- and ref-qualifiers) or a
# local name (Z) whose function is in tolvo.
OURS = re.compile(r"^Z*N[rVKRO]*5tolvo")
# The standard library's names: the St/Sa/Sb/Ss/Si/So/Sd abbreviations and __gnu_cxx.
STANDARD = re.compile(r"^Z*(?:N[rVKRO]*)?(?:S[tabsiod]|9__gnu_cxx|10__cxxabiv1)")
# What the compiler names for a translation unit or a constant pool.
GENERATED = re.compile(r"^(?:_GLOBAL__sub_I_|_GLOBAL__I_|__tcf_\d+|\.L|__cxx_global_var_init"
                       r"|CSWTCH\.\d+$|C\.\d+\.\d+$"
                       r"|_GLOBAL_OFFSET_TABLE_|__dso_handle|DW\.ref\.)")

# What the linker itself defines in a shared library (the ends of its sections, its
# initialisation and finalisation functions).
LINKER_DEFINED = {"_init", "_fini", "__bss_start", "_edata", "_end"}


def is_shared(library: str) -> bool:
    """Whether a library file is an ELF shared object (not an archive)."""
    with open(library, "rb") as file:
        header = file.read(18)
    # e_type ET_DYN (3), little-endian as on every machine we build for.
    return header[:4] == b"\x7fELF" and header[16:18] == b"\x03\x00"


def is_foreign(symbol: str, shared: bool = False) -> bool:
    """Whether a defined symbol is ours and outside namespace tolvo; `shared` for the
    exported symbols of a shared library."""
    if GENERATED.match(symbol):
        return False
    if shared and symbol in LINKER_DEFINED:
        return False
    if not symbol.startswith("_Z"):
        return True  # a C name: nothing of ours may have one
    rest = symbol[2:]
    # A construction vtable names two types; the one built is the second.
    if rest.startswith("TC"):
        return not ("5tolvo" in rest)
    # Static (internal linkage) names carry an L before their name.
    rest = SPECIAL.sub("", rest, count=1)
    if rest.startswith("L"):
        rest = rest[1:]
    # The type information of a compound type (a function, a pointer, a reference, a
    # qualified type) belongs to the types it is made of.
    if symbol[2:4] in ("TI", "TS") and rest[:1] in ("F", "P", "R", "O", "K", "V", "A", "M"):
        return False
    if OURS.match(rest):
        return False
    if STANDARD.match(rest):
        return False
    return True


def defined_symbols(library: str) -> list[str]:
    dynamic = ["-D"] if is_shared(library) else []
    out = subprocess.run(["nm", *dynamic, "--defined-only", "--format=posix", library],
                         check=True, capture_output=True, text=True).stdout
    symbols = []
    for line in out.splitlines():
        fields = line.split()
        # "member.o:" headers and "name type value size" rows.
        if len(fields) >= 2 and not line.endswith(":"):
            symbols.append(fields[0])
    return symbols


def demangle(names: list[str]) -> list[str]:
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                         capture_output=True, text=True).stdout
    return out.splitlines()


def check(libraries: list[str]) -> list[str]:
    findings = []
    for library in libraries:
        shared = is_shared(library)
        foreign = sorted({s for s in defined_symbols(library) if is_foreign(s, shared)})
        for raw, readable in zip(foreign, demangle(foreign)):
            findings.append(f"{library}: {readable} ({raw})")
    return findings


def self_test() -> int:
    cases = {
        # ours, inside tolvo
        "_ZN5tolvo7TBitmapC2Ev": False,                       # constructor
        "_ZNK5tolvo7TBitmap5WidthEv": False,                  # const member
        "_ZN5tolvo12_GLOBAL__N_19SomethingEv": False,         # anonymous namespace in tolvo
        "_ZTVN5tolvo7TBitmapE": False,                        # vtable
        "_ZTIN5tolvo7TBitmapE": False,                        # typeinfo
        "_ZTSN5tolvo7TBitmapE": False,                        # typeinfo name
        "_ZGVZN5tolvo3FooEvE5cache": False,                   # guard of a local static
        "_ZZN5tolvo3FooEvE5cache": False,                     # local static
        "_ZThn8_N5tolvo7TBitmapD1Ev": False,                  # non-virtual thunk
        "_ZN5tolvo3MaxIiEET_S1_S1_": False,                   # function template
        "_ZL5countN5tolvo1TE": True,                          # static global, outside tolvo
        # the standard library's instances
        "_ZNSt6vectorIN5tolvo1TESaIS1_EE17_M_realloc_insertEv": False,
        "_ZSt16__introsort_loopIPhlN9__gnu_cxx5__ops15_Iter_less_iterEEvT_S4_T0_T1_": False,
        "_ZNKSt4hashIN5tolvo1TEEclERKS1_": False,
        "_ZN9__gnu_cxx13new_allocatorIiE8allocateEm": False,
        "_GLOBAL__sub_I_bitmap.cpp": False,
        "CSWTCH.510": False,                                  # a switch's lookup table
        "C.38.0": False,                                      # a constant's pool entry
        "_ZTIPFPKN5tolvo12TGIFSubImageERS1_E": False,         # typeinfo of a function pointer
        "_ZZZN5tolvo3FooEvENKUlDsE_clEDsE7kDigits": False,    # a static in a lambda
        "__tcf_0": False,
        # ours, outside tolvo
        "_ZN7TBitmapC2Ev": True,                              # a global class
        "_Z11RowBytesForii": True,                            # a global function
        "_ZTV7TBitmap": True,                                 # a global class's vtable
        "_ZN12_GLOBAL__N_19SomethingEv": True,                # a global anonymous namespace
        "_ZN6render4DrawEv": True,                            # another namespace
        "RemoveAndExit": True,                                # a C name
        "_ZL7kTablesv": True,                                 # a static function
    }
    failures = [f"{name}: expected {'foreign' if want else 'ours'}"
                for name, want in cases.items() if is_foreign(name) != want]
    # The linker's own names are expected in a shared library only.
    shared_cases = {"_edata": False, "_end": False, "_init": False, "_endless": True,
                    "_ZN7TBitmapC2Ev": True, "_ZN5tolvo7TBitmapC2Ev": False}
    failures += [f"{name} (shared): expected {'foreign' if want else 'ours'}"
                 for name, want in shared_cases.items() if is_foreign(name, True) != want]
    failures += [f"{name} (static): expected foreign"
                 for name in LINKER_DEFINED if not is_foreign(name)]
    for line in failures:
        print("self-test:", line)
    if not failures:
        print(f"check_symbols self-test passed ({len(cases) + len(shared_cases)} names)")
    return 1 if failures else 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if not sys.argv[1:]:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    findings = check(sys.argv[1:])
    for line in findings:
        print(line)
    if findings:
        print(f"check_symbols: {len(findings)} symbol(s) outside namespace tolvo", file=sys.stderr)
        return 1
    print(f"check_symbols: every symbol of {len(sys.argv) - 1} librar"
          f"{'y' if len(sys.argv) == 2 else 'ies'} lies in namespace tolvo")
    return 0


if __name__ == "__main__":
    sys.exit(main())
