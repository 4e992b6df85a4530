#!/usr/bin/env python3
"""BrevantoCheck report against copies of the stand-in IDE's bin folder.

The tool runs from a folder of its own, with no IDE module on the path. Cases: the folder as built
(every patch ready), one byte of a compiler signature broken (that patch and the ones standing on it
missing, the anchor named, the file unchanged by the run), one editor call site broken, and the
compiler module absent; one byte of the icon writer's site broken.
Usage: report_test.py <BrevantoCheck.exe> <stand-in bin folder> <work folder>
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys

EXE, IDE_BIN, WORK = sys.argv[1:4]
COMPILER = ["Compiler.GetSymtabOfUnit", "Compiler.UnlinkImports", "Compiler.ResetUnits",
            "Compiler.KibitzCompilerImplUnitReset", "Compiler.UnitFreeAll", "Compiler.UnitFindByAlias"]
LANDED = COMPILER + ["Editor.FocusFix", "IDE.Editor.UndoSpeed", "IDE.Editor.ParanMatching",
                     "IDE.EditorControl.CnWizardsAV", "IDE.WriteStreamedSource", "IDE.Editor.DisableUndoProtect",
                     "IDE.Editor.CopyTrimTrailingBlanks", "IDE.EditorLineEndFont",
                     "IDE.StructureViewPerformance", "IDE.CodeTemplates",
                     "IDE.Collections.StrHash", "IDE.UsesList.Clear", "IDE.CheckAndWarn", "IDE.MSBObjects",
                     "IDE.AddToList", "IDE.DisablePackageCache", "IDE.CompToolbarSpeed",
                     "IDE.IntfCastReduction", "IDE.IntfCastReduction.MoreSpeed",
                     "IDE.VistaIconFix", "VCL.TBitBtnDoubleBufferDefault", "VCL.ListViewStreaming",
                     "IDE.GDIHandles.ToolBar", "IDE.GDIHandles.TabScroller", "IDE.GDIHandles.ImageList",
                     "IDE.ImageList.Write",
                     "Compiler.CompDirectivedHash", "Compiler.SymLookup", "ErrorInsight.SetKibitzedSinceCompiled",
                     "Compiler.InitEventHandlerAssignFix", "Compiler.KibitzIgnoreErrors", "Compiler.SkipBody",
                     "Compiler.MainUnitFinalize", "Compiler.Fixes",
                     "RTL.SystemOptimization", "RTL.FindHInstance", "RTL.FieldAddress",
                     "RTL.VariantsConvOptimization", "RTL.XMLDocOptimization",
                     "Compiler.FileSearchCache", "Compiler.KibitzGetValidSymbols", "Compiler.DirectorySearch",
                     "IDE.ObjectInspector.Focus", "IDE.ObjectInspector.InplaceEdit",
                     "IDE.VCLDesigner.GuidelinesHide", "VCL.ComponentDesignerRootStream",
                     "IDE.MethodExistsFix", "IDE.VisualInheritanceFix", "Editor.PublishedBlock",
                     "IDE.ObjectInspectorHelp", "IDE.Designer.FindItemParent",
                     "IDE.ClassCompletion.ClassOperatorIn", "Compiler.DbkGetFileIndex",
                     "IDE.WindowRestoreFix", "IDE.CompileProgess.PopupMode",
                     "IDE.SearchUmlautInFiles", "IDE.FileRemovalSwitchTextToFormFix", "IDE.RefactoringCmdsUpdate",
                     "Compiler.rlink32.MaxResCount", "bcc.stricmp", "bcc.ltolowerCalls", "bcc.DoKibitzProgress",
                     "Compiler.FileNameStringFunctions", "Compiler.Unit.RdName",
                     "Compiler.WarnLoadResString", "Compiler.MapFile.fprintf",
                     "Compiler.InitialLinkerBufferSize", "Compiler.ProcessMessages", "IDE.Compile.BProgress",
                     "ErrorInsight.LockCurrentDir",
                     "IDE.Designer.SmallErrorDlgs", "IDE.NewSelectDirectoryDialog",
                     "Compiler.Linker.GenericsMatch",
                     "Compiler.PrefetchToken", "Compiler.StrLenCalls", "Compiler.Generics.Inst",
                     "Compiler.Memory.Shrink", "Compiler.ReleaseUnusedMemory",
                     "Compiler.ReleaseUnusedMemory.IDE",
                     "Compiler.GetUnitOf", "Compiler.GetUnitOf.Imports",
                     "Compiler.FindPackage"]
NEED_IDE = ["Editor.FocusFix", "IDE.ObjectInspectorHelp"]  # patches of the running application or its services
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def winpath(p):
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def run(*args):
    env = dict(os.environ)
    env.pop("WINEPATH", None)  # nothing of the IDE or the build on the search path
    env.setdefault("WINEPREFIX", os.path.join(os.environ["BREVANTO_BUILD"], "wineprefix"))
    env["WINEDEBUG"] = "-all"
    p = subprocess.run(["wine", tool] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, timeout=120)
    return p.returncode, p.stdout.decode("utf-8").replace("\r", ""), p.stderr.decode("utf-8", "replace")


def report(folder):
    rc, out, err = run("report", winpath(folder))
    lines = out.strip().split("\n")
    states = {}
    for line in lines[:-1]:
        pid, _, state = line.partition(": ")
        states[pid] = state
    return rc, states, lines[-1] if lines else "", err


def file_offset(path, rva):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    for i in range(sections):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        if va <= rva < va + max(vsize, raw_size):
            return raw + rva - va
    raise RuntimeError("RVA 0x%x not in a section of %s" % (rva, path))


def break_byte(folder, module, pattern, at):
    """Flips one byte At bytes into the first match of pattern (found by the tool's own search)."""
    rc, out, err = run("find", winpath(os.path.join(folder, module)), *pattern.split())
    check(rc == 0, "find %s in %s: rc %d %s" % (pattern, module, rc, err))
    path = os.path.join(folder, module)
    off = file_offset(path, int(out.strip(), 16) + at)
    data = bytearray(open(path, "rb").read())
    data[off] ^= 0x01
    open(path, "wb").write(bytes(data))


def fresh_bin(name):
    folder = os.path.join(WORK, name)
    shutil.copytree(IDE_BIN, folder, ignore=shutil.ignore_patterns("*.txt", "*.log"))
    return folder


def digests(folder):
    return {f: hashlib.sha256(open(os.path.join(folder, f), "rb").read()).hexdigest() for f in sorted(os.listdir(folder))}


shutil.rmtree(WORK, ignore_errors=True)
tool_dir = os.path.join(WORK, "tool dir \u00e4")
os.makedirs(tool_dir)
tool = os.path.join(tool_dir, "BrevantoCheck.exe")
shutil.copy(EXE, tool)
# Warm the prefix (made by the build's wine-run on first use).
subprocess.run([os.environ["BREVANTO_WINE_RUN"], "cmd", "/c", "exit", "0"], stdin=subprocess.DEVNULL,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

# 1. As built: every landed patch ready (the focus hook needs the running application).
intact = fresh_bin("intact")
rc, states, summary, err = report(intact)
check(rc == 0, "intact: exit %d, stderr %s" % (rc, err))
for pid in LANDED:
    want = "needs the running IDE" if pid in NEED_IDE else "ready"
    check(states.get(pid) == want, "intact: %s is %r" % (pid, states.get(pid)))
# In unit-table order: the icon patch's unit loads before the compiler's, whose six come together.
order = list(states)
first = order.index(COMPILER[0]) if COMPILER[0] in order else -1
check(first >= 0 and order[first:first + 6] == COMPILER and order.index("IDE.VistaIconFix") < first,
      "unit-table order: %s" % order[:8])
ready = sum(1 for s in states.values() if s == "ready")
check(summary == "%d ready, 0 missing, %d need the IDE" % (ready, len(states) - ready), "summary " + summary)

# 2. One byte of UnlinkImports' signature: it and the four patches standing on it are missing, and so is
# the edit tracking, whose hook runs from the reset loop's replacement.
broken = fresh_bin("broken compiler")
break_byte(broken, "dcc140.dll", "53 56 57 8B F8 8B 35 ?? ?? ?? ?? 85 F6 74 65 66 8B 46 14", 15)
before = digests(broken)
rc, states, summary, err = report(broken)
check(rc == 1, "broken compiler: exit %d" % rc)
check(states.get("Compiler.UnlinkImports") == "missing: UnlinkImports", "UnlinkImports: %r" % states.get("Compiler.UnlinkImports"))
for pid in COMPILER[2:] + ["Compiler.Fixes"]:
    check(states.get(pid) == "missing: UnlinkImports", "%s: %r" % (pid, states.get(pid)))
for pid in [COMPILER[0]] + [p for p in LANDED[7:] if p not in NEED_IDE and p != "Compiler.Fixes"]:
    check(states.get(pid) == "ready", "broken compiler: %s is %r" % (pid, states.get(pid)))
check(summary.endswith(" 6 missing, %d need the IDE" % len(NEED_IDE)), "summary " + summary)
check(digests(broken) == before, "the report changed a module file")

# 3. The bracket matcher's first compare call: only that patch, its anchor named.
editor = fresh_bin("broken editor")
break_byte(editor, "boreditu.dll", "EB A8 0F BF C3 50 8B 55 E8 52 8B 4D D8 51 E8", 1)
rc, states, summary, err = report(editor)
check(rc == 1, "broken editor: exit %d" % rc)
check(states.get("IDE.Editor.ParanMatching") == "missing: first compare call",
      "ParanMatching: %r" % states.get("IDE.Editor.ParanMatching"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken editor: %s" % states)

# 3b. The icon writer's planes site: only the icon patch, its anchor named.
icons = fresh_bin("broken icons")
break_byte(icons, "coreide140.bpl", "8B 55 DC 0F B7 52 0C 66 89 54 46 04 8B 55 DC 0F B7 52 0E 66 89 54 46", 4)
rc, states, summary, err = report(icons)
check(rc == 1, "broken icons: exit %d" % rc)
check(states.get("IDE.VistaIconFix") == "missing: IconPlanesSite", "VistaIconFix: %r" % states.get("IDE.VistaIconFix"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken icons: %s" % states)

# 3b2. The compiler's inline pool search: only the address-owner patch, its anchor named (the imports
# patch has finds of its own).
owners = fresh_bin("broken owners")
break_byte(owners, "dcc140.dll", "80 7E 03 00 75 3A 85 ED 74 36 8B 1D", 0)
rc, states, summary, err = report(owners)
check(rc == 1, "broken owners: exit %d" % rc)
check(states.get("Compiler.GetUnitOf") == "missing: InlinePoolSearch", "GetUnitOf: %r" % states.get("Compiler.GetUnitOf"))
check(states.get("Compiler.GetUnitOf.Imports") == "ready", "GetUnitOf.Imports: %r" % states.get("Compiler.GetUnitOf.Imports"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken owners: %s" % states)

# 3c. The work-bitmap field byte of the image list's destructor: only that patch, the check named.
lists = fresh_bin("broken image list")
break_byte(lists, "vcl140.bpl", "8B 47 54 E8 ?? ?? ?? ?? 8B C7 E8 ?? ?? ?? ?? 8B 47 58 E8", 2)
rc, states, summary, err = report(lists)
check(rc == 1, "broken image list: exit %d" % rc)
check(states.get("IDE.GDIHandles.ImageList") == "missing: ImageListFreeSite field",
      "ImageList: %r" % states.get("IDE.GDIHandles.ImageList"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken image list: %s" % states)

# 3d. The symbol look-up's chain start: only the symbol tables, that anchor named.
symbols = fresh_bin("broken symbols")
break_byte(symbols, "dcc140.dll", "33 D2 8A D3 8B 4C 24 18 8B AC 91 ?? ?? 00 00 85 ED 0F 84", 16)
rc, states, summary, err = report(symbols)
check(rc == 1, "broken symbols: exit %d" % rc)
check(states.get("Compiler.SymLookup") == "missing: SymLookup chain start", "SymLookup: %r" % states.get("Compiler.SymLookup"))
check(states.get("Compiler.CompDirectivedHash") == "ready", "broken symbols: %s" % states.get("Compiler.CompDirectivedHash"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken symbols: %s" % states)

# 3d. The debug file look-up: only the file index, its routine named.
files = fresh_bin("broken file index")
break_byte(files, "dcc140.dll", "53 56 8B D8 8B F2 8B 4B 04 85 C9 74 0C 8B C3 8B D6 E8", 9)
rc, states, summary, err = report(files)
check(rc == 1, "broken file index: exit %d" % rc)
check(states.get("Compiler.DbkGetFileIndex") == "missing: GetFileIndex", "file index: %r" % states.get("Compiler.DbkGetFileIndex"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken file index: %s" % states)

# 3e. The package look-ups: only the package patch, the routine of the broken byte named.
packages = fresh_bin("broken package look-up")
break_byte(packages, "dcc140.dll", "53 56 57 55 83 C4 F8 89 04 24 33 C0 89 44 24 04 8B F2", 17)
rc, states, summary, err = report(packages)
check(rc == 1, "broken package look-up: exit %d" % rc)
check(states.get("Compiler.FindPackage") == "missing: FindContainingPackageElsewhere",
      "package look-up: %r" % states.get("Compiler.FindPackage"))
check(sum(1 for s in states.values() if s.startswith("missing")) == 1, "broken package look-up: %s" % states)

# 4. No compiler module: the six compiler patches name it.
nodcc = fresh_bin("no compiler")
os.remove(os.path.join(nodcc, "dcc140.dll"))
rc, states, summary, err = report(nodcc)
check(rc == 1, "no compiler: exit %d" % rc)
for pid in COMPILER + ["Compiler.CompDirectivedHash", "Compiler.SymLookup", "ErrorInsight.SetKibitzedSinceCompiled",
                     "Compiler.InitEventHandlerAssignFix", "Compiler.KibitzIgnoreErrors", "Compiler.SkipBody",
                     "Compiler.MainUnitFinalize", "Compiler.Fixes", "Compiler.DbkGetFileIndex",
                     "Compiler.FindPackage"]:
    check(states.get(pid) == "missing: dcc140.dll", "no compiler: %s is %r" % (pid, states.get(pid)))

# 5. Bad input: a folder that is not there, with a non-ASCII name, is named back as given.
rc, out, err = run("report", winpath(os.path.join(WORK, "nowhere \u00e9")))
check(rc == 2 and "nowhere \u00e9" in err, "missing folder: exit %d, stderr %r" % (rc, err))

shutil.rmtree(WORK, ignore_errors=True)
print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
