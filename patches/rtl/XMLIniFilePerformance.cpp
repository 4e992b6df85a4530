// "RTL.XmlIniFile": every TXmlIniFile the IDE creates is an instance of a class derived at run time
// from the host's, whose operations work on the DOM child lists directly and, when a key or a
// section is deleted, also delete the blank text that indented it (restored at finalization).
// "RTL.XmlWriter": the project writer builds the whole document in a memory stream and hands it to
// its real output stream with one WriteBuffer, instead of many small writes (permanent). A short
// write raises EWriteError as WriteBuffer does; the writer gets its own stream back in every case.
#include "patches/rtl/RtlPatches.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/IniValues.h"
#include "delphi/ProjectWriter.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlStringExports.h"
#include "delphi/XmlIntf.h"
#include "delphi/XmlNodeCalls.h"
#include "engine/Hooking.h"
#include "engine/ClassTables.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

// Installs two independent patches. The first swaps the NewInstance slot of the host's ini class,
// so new objects get a derived class whose virtual methods are the Ini functions here; these find
// a section element under the root, then a key element by its Name attribute, and read or change
// the DOM in place. The second diverts the project writer's entry to a version that swaps the
// writer's stream for a memory stream during the call. Node pointers returned by the find and add
// helpers carry one reference, which the caller releases.
const wchar_t kIniId[] = L"RTL.XmlIniFile";
const wchar_t kWriterId[] = L"RTL.XmlWriter";

// ---- RTL.XmlIniFile -----------------------------------------------------------------------------------

namespace I = tinifile_slot;
using namespace xmlcall;

void* HostIniClass = nullptr;          // the host class whose NewInstance slot is replaced
const void* BaseNewInstance = nullptr; // the base object's NewInstance
TDerivedClass* ReplacementClass = nullptr; // built once, never freed: instances outlive finalization
// Made together with the class and kept, because FinalizeIni needs it again when it puts the slot
// back.
void* NewInstanceEntry = nullptr;

// A host string is a null pointer when empty; otherwise its length stands in the record in front
// of the characters.
int ULen(const wchar_t* S) { return S ? StrRec(S)->Length : 0; }
// Reads the object's field directly and takes no reference, so the result must not be released.
void* RootOf(void* Self) { return *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + xmlini::kNodeOffset); }

// The caller frees the returned tag with SysFreeString.
BSTR SectionTagName(const wchar_t* Section) { return inivalue::SectionTag(Section, ULen(Section)); }
// A null string gives an empty BSTR, not a null one. The length is passed explicitly, so embedded
// NULs survive.
BSTR ToBstr(const wchar_t* S) { return SysAllocStringLen(S ? S : L"", UINT(ULen(S))); }
// An exact, case-sensitive comparison. With both lengths 0 memcmp is skipped, as either pointer
// may then be null.
bool Same(const wchar_t* A, int La, const wchar_t* B, int Lb) { return La == Lb && (!La || !std::memcmp(A, B, size_t(La) * 2)); }

// A null or empty text has length 0 and counts as blank.
bool IsBlankText(BSTR S)
{
    for (UINT I = 0, N = SysStringLen(S); I < N; ++I)
        if (S[I] > 32) return false;
    return true;
}

// The "Name" attribute of an element child; VT_NULL when missing.
void NameOf(void* Node, VARIANT* V)
{
    // Allocated on the first call and kept for the life of the process, so it must not be freed
    // after use.
    static const BSTR kName = SysAllocString(L"Name");
    VariantInit(V);
    // Any other node type leaves V as VT_EMPTY, which the callers reject just as they do VT_NULL.
    if (NodeType(Node) == ntElement) Attribute(Node, kName, V);
}

// Key matching as variants: a missing (Null) attribute matches nothing; otherwise its text.
bool VariantIs(VARIANT* V, const wchar_t* Key)
{
    if (V->vt == VT_NULL || V->vt == VT_EMPTY) return false;
    // The conversion happens in place, so V then owns the new string and the caller's VariantClear
    // still releases everything.
    if (V->vt != VT_BSTR && FAILED(VariantChangeType(V, V, 0, VT_BSTR))) return false;
    return Same(V->bstrVal, int(SysStringLen(V->bstrVal)), Key ? Key : L"", ULen(Key));
}

// The first element child of the root tagged SectionTagName(Section) (one reference), and its index.
void* FindSectionNode(void* Self, const wchar_t* Section, int* Index = nullptr)
{
    void* Root = RootOf(Self);
    if (!Root) return nullptr;
    BSTR Tag = SectionTagName(Section);
    const int Lt = int(SysStringLen(Tag));
    void* List = ChildNodes(Root);
    void* Found = nullptr;
    for (int I = 0, N = Count(List); I < N && !Found; ++I) { // the count taken once
        void* C = Item(List, I);
        // Nodes that are not elements leave Name null, which fails the test below and is harmless
        // to SysFreeString.
        BSTR Name = NodeType(C) == ntElement ? NodeName(C) : nullptr;
        if (Name && Same(Name, int(SysStringLen(Name)), Tag, Lt)) {
            // The reference that came with the item passes to the caller; each child that does not
            // match is released at once.
            Found = C;
            if (Index) *Index = I;
        } else {
            Release(C);
        }
        SysFreeString(Name);
    }
    Release(List);
    SysFreeString(Tag);
    return Found;
}

void* FindOrAddSectionNode(void* Self, const wchar_t* Section)
{
    // Found or newly added, the caller receives one reference to release.
    if (void* S = FindSectionNode(Self, Section)) return S;
    BSTR Tag = SectionTagName(Section);
    void* S = AddChild(RootOf(Self), Tag);
    SysFreeString(Tag);
    return S;
}

// The first key element of Section for Key (one reference) and its index; StringOnly: the
// attribute must be a string and match exactly (read string), else it matches as a variant.
void* FindKeyNode(void* Section, const wchar_t* Key, bool StringOnly, int* Index = nullptr)
{
    void* List = ChildNodes(Section);
    void* Found = nullptr;
    for (int I = 0, N = Count(List); I < N && !Found; ++I) {
        void* C = Item(List, I);
        VARIANT V;
        NameOf(C, &V);
        // A Name attribute held as the number 5 matches the key "5" only when StringOnly is false.
        // IniReadString asks for the strict form, while IniWriteString and IniDeleteKey use the
        // converting one.
        bool Match = StringOnly ? (V.vt == VT_BSTR || V.vt == 0x100 /* varString */) && VariantIs(&V, Key)
                                : VariantIs(&V, Key);
        if (Match) {
            Found = C;
            if (Index) *Index = I;
        } else {
            Release(C);
        }
        VariantClear(&V);
    }
    Release(List);
    return Found;
}

// An element is never blank text here, even an empty one, so tidying cannot remove a neighbouring
// key.
bool IsBlankTextAt(void* List, int Index)
{
    void* C = Item(List, Index);
    bool R = false;
    if (NodeType(C) == ntText) {
        BSTR T = Text(C);
        R = IsBlankText(T);
        SysFreeString(T);
    }
    Release(C);
    return R;
}

// Deletes child Index of Parent and the blank text (up to two nodes) that indented it; a parent
// left with nothing but blank text is emptied.
void RemoveChildTidy(void* Parent, int Index)
{
    if (Index < 0) return;
    // Take [blank, key, blank] and Index 1. Deleting the key leaves [blank, blank], deleting
    // position 0 leaves [blank], and position -1 is skipped; the single blank left is then
    // cleared, so the parent ends up empty. Deleting from the higher index down keeps the lower
    // positions valid.
    void* List = ChildNodes(Parent);
    Delete(List, Index);
    if (Index - 1 >= 0 && IsBlankTextAt(List, Index - 1)) Delete(List, Index - 1);
    if (Index - 2 >= 0 && IsBlankTextAt(List, Index - 2)) Delete(List, Index - 2);
    if (Count(List) == 1 && IsBlankTextAt(List, 0)) ClearList(List);
    Release(List);
}

void StoreText(wchar_t** Result, BSTR B) { Rtl_UStrFromPWCharLen(Result, B, int(SysStringLen(B))); }

void IniReadString(void* Self, const wchar_t* Section, const wchar_t* Ident, const wchar_t* Default, wchar_t** Result)
{
    void* S = FindSectionNode(Self, Section);
    void* K = S ? FindKeyNode(S, Ident, true) : nullptr;
    if (K) {
        BSTR T = Text(K);
        StoreText(Result, T);
        SysFreeString(T);
    } else {
        // A missing section and a missing key both end here.
        Rtl_UStrAsg(Result, Default);
    }
    // K, or both K and S, can still be null at this point.
    Release(K);
    Release(S);
}

void IniWriteString(void* Self, const wchar_t* Section, const wchar_t* Ident, const wchar_t* Value)
{
    void* S = FindOrAddSectionNode(Self, Section);
    // A missing key gives a new element below; an existing one only has its text replaced.
    void* K = FindKeyNode(S, Ident, false);
    if (!K) {
        // A key element carries the same tag as its section; the key's own name is stored only in
        // the Name attribute.
        BSTR Tag = SectionTagName(Section);
        K = AddChild(S, Tag);
        SysFreeString(Tag);
        static const BSTR kName = SysAllocString(L"Name");
        VARIANT V;
        V.vt = VT_BSTR;
        // V owns this string, so the VariantClear below frees it.
        V.bstrVal = ToBstr(Ident);
        SetAttribute(K, kName, &V);
        VariantClear(&V);
    }
    BSTR B = ToBstr(Value);
    xmlcall::SetText(K, B);
    SysFreeString(B);
    Release(K);
    Release(S);
}

int IniReadInteger(void* Self, const wchar_t* Section, const wchar_t* Ident, int Default)
{
    // The default travels as text through IniReadString. A missing key therefore returns the
    // default's own digits, which parse back to the same number.
    const inivalue::TIntText D = inivalue::IntText(Default);
    wchar_t *Def = nullptr, *Text = nullptr;
    Rtl_UStrFromPWCharLen(&Def, D.Text, D.Length);
    IniReadString(Self, Section, Ident, Def, &Text);
    int V = Default;
    if (!inivalue::ParseInt(Text, V)) V = Default; // any conversion error gives the default
    Rtl_UStrClr(&Def);
    Rtl_UStrClr(&Text);
    return V;
}

void IniWriteInteger(void* Self, const wchar_t* Section, const wchar_t* Ident, int Value)
{
    const inivalue::TIntText T = inivalue::IntText(Value);
    wchar_t* Text = nullptr;
    Rtl_UStrFromPWCharLen(&Text, T.Text, T.Length);
    IniWriteString(Self, Section, Ident, Text);
    Rtl_UStrClr(&Text);
}

bool IniReadBool(void* Self, const wchar_t* Section, const wchar_t* Ident, bool Default)
{
    wchar_t* Text = nullptr;
    IniReadString(Self, Section, Ident, nullptr, &Text);
    // Text is null for a missing key and also for a key with empty text, so both give Default.
    bool R = Text ? inivalue::IsTrue(Text, ULen(Text)) : Default;
    Rtl_UStrClr(&Text);
    return R;
}

void IniWriteBool(void* Self, const wchar_t* Section, const wchar_t* Ident, bool Value)
{
    wchar_t* Text = nullptr;
    Rtl_UStrFromPWCharLen(&Text, inivalue::BoolText(Value), inivalue::BoolTextLength(Value));
    IniWriteString(Self, Section, Ident, Text);
    Rtl_UStrClr(&Text);
}

// Makes a temporary host string and passes it to the list's virtual Add, so a list class with its
// own Add keeps its behaviour.
void AddTo(void* Strings, const wchar_t* P, int Len)
{
    wchar_t* S = nullptr;
    Rtl_UStrFromPWCharLen(&S, P, Len);
    HostCall<int(void*, const wchar_t*)>(ClassView::Of(Strings).VirtualMethod(tstrings_slot::Add), Strings, S);
    Rtl_UStrClr(&S);
}
void ClearStrings(void* Strings) { HostCall<void(void*)>(ClassView::Of(Strings).VirtualMethod(tstrings_slot::Clear), Strings); }

// Every keyed element child of the section: its name, or name=text.
void AddKeys(void* Self, const wchar_t* Section, void* Strings, bool Values)
{
    void* S = FindSectionNode(Self, Section);
    // A missing section adds nothing, which leaves the caller's cleared list empty.
    if (!S) return;
    void* List = ChildNodes(S);
    for (int I = 0, N = Count(List); I < N; ++I) {
        void* C = Item(List, I);
        VARIANT V;
        NameOf(C, &V);
        // Names that are not strings are converted in place, and a child whose name cannot be
        // converted is left out.
        if (V.vt != VT_NULL && V.vt != VT_EMPTY && (V.vt == VT_BSTR || SUCCEEDED(VariantChangeType(&V, &V, 0, VT_BSTR)))) {
            const int Ln = int(SysStringLen(V.bstrVal));
            if (!Values) {
                AddTo(Strings, V.bstrVal, Ln);
            } else {
                BSTR T = Text(C);
                const int Lt = int(SysStringLen(T));
                wchar_t* Line = nullptr;
                // For name "Width" and text "80" the length is 5 + 1 + 2 = 8, with '=' at index 5
                // and the text from index 6.
                Rtl_UStrSetLength(&Line, Ln + 1 + Lt);
                if (Ln) std::memcpy(Line, V.bstrVal, size_t(Ln) * 2);
                Line[Ln] = L'=';
                if (Lt) std::memcpy(Line + Ln + 1, T, size_t(Lt) * 2);
                AddTo(Strings, Line, Ln + 1 + Lt);
                Rtl_UStrClr(&Line);
                SysFreeString(T);
            }
        }
        VariantClear(&V);
        Release(C);
    }
    Release(List);
    Release(S);
}

void IniReadSection(void* Self, const wchar_t* Section, void* Strings)
{
    ClearStrings(Strings);
    AddKeys(Self, Section, Strings, false);
}

void IniReadSections(void* Self, void* Strings)
{
    void* Root = RootOf(Self);
    if (!Root) return;
    void* List = ChildNodes(Root);
    for (int I = 0, N = Count(List); I < N; ++I) {
        void* C = Item(List, I);
        if (NodeType(C) == ntElement) {
            BSTR Name = NodeName(C);
            // The tag is reported as it stands in the document; it is not turned back into the
            // name SectionTagName was given.
            AddTo(Strings, Name, int(SysStringLen(Name)));
            SysFreeString(Name);
        }
        Release(C);
    }
    Release(List);
}

void IniReadSectionValues(void* Self, const wchar_t* Section, void* Strings)
{
    Rtl_TStrings_BeginUpdate(Strings);
    // EndUpdate must match BeginUpdate even if Add raises, or the list would stay in its updating
    // state.
    HostTryFinally(
        [&] {
            ClearStrings(Strings);
            AddKeys(Self, Section, Strings, true);
        },
        [&] { Rtl_TStrings_EndUpdate(Strings); });
}

void IniEraseSection(void* Self, const wchar_t* Section)
{
    int Index = -1;
    void* S = FindSectionNode(Self, Section, &Index);
    if (!S) return;
    // ParentNode returns a counted reference, but the RootOf fallback does not, so only Parent is
    // released below.
    void* Parent = ParentNode(S);
    Release(S);
    RemoveChildTidy(Parent ? Parent : RootOf(Self), Index);
    Release(Parent);
}

void IniDeleteKey(void* Self, const wchar_t* Section, const wchar_t* Ident)
{
    void* S = FindSectionNode(Self, Section);
    if (!S) return;
    int Index = -1;
    if (void* K = FindKeyNode(S, Ident, false, &Index)) {
        // Only the index is needed from here on, and it stays valid because the child list has not
        // changed yet.
        Release(K);
        RemoveChildTidy(S, Index);
    }
    Release(S);
}

// The other operations change only the DOM in memory, and this one writes nothing out.
void IniUpdateFile(void*) {}

bool IniValueExists(void* Self, const wchar_t* Section, const wchar_t* Ident)
{
    void* S = FindSectionNode(Self, Section);
    if (!S) return false;
    bool Found = false;
    void* List = ChildNodes(S);
    for (int I = 0, N = Count(List); I < N && !Found; ++I) {
        void* C = Item(List, I);
        // This test is narrower than the one in FindKeyNode: a child has to pass IsTextElement
        // before its name is looked at.
        if (IsTextElement(C)) {
            VARIANT V;
            NameOf(C, &V);
            Found = VariantIs(&V, Ident);
            VariantClear(&V);
        }
        Release(C);
    }
    Release(List);
    Release(S);
    return Found;
}

// The base object's instance allocation applied to the replacement class, whatever class it is
// called for (only the host class's own table holds this).
void* ReplacementNewInstance(const void*) { return HostCall<void*(const void*)>(BaseNewInstance, ReplacementClass->Ref()); }

struct TIniTargets {
    void* HostClass;
    const void* BaseNewInstance;
};

bool FindIniTargets(TFindContext& Ctx, TIniTargets& T)
{
    HMODULE Xml = Ctx.Need(Ctx.Module(xmlini::kModule), xmlini::kModule);
    HMODULE Rtl = Ctx.Need(Ctx.Module(rtlname::kRtl), rtlname::kRtl);
    if (!Xml || !Rtl) return false;
    T.HostClass = Ctx.Need(reinterpret_cast<void*>(GetProcAddress(Xml, xmlini::kClass)), L"TXmlIniFile class");
    const void* TObjectClass = Ctx.Need(reinterpret_cast<const void*>(GetProcAddress(Rtl, "@System@TObject@")), L"TObject class");
    if (T.HostClass && TObjectClass) {
        T.BaseNewInstance = ClassView(TObjectClass).RootMethod(vmt::NewInstance);
        // The replacement calls the base allocation directly, so the host class must not have one
        // of its own, which would be bypassed. Comparing the resolved addresses makes the search
        // fail in that case.
        Ctx.Need(GetActualAddr(ClassView(T.HostClass).RootMethod(vmt::NewInstance)) == GetActualAddr(T.BaseNewInstance),
                 L"TXmlIniFile NewInstance slot");
    }
    return Ctx.Complete();
}

void FindIni(TFindContext& Ctx)
{
    TIniTargets T{};
    FindIniTargets(Ctx, T);
}

void InstallIni()
{
    if (!RegisterPatch(kIniId, L"TXmlIniFile optimization/indention fix")) return;
    TProcessModules Ctx;
    TIniTargets T{};
    if (!FindIniTargets(Ctx, T)) return;
    BaseNewInstance = T.BaseNewInstance;
    // A second install reuses the class and entry already built.
    if (!ReplacementClass) { // derived from the host class before its slot changes
        ReplacementClass = new TDerivedClass(T.HostClass, "TXmlIniFile");
        // Position in this list is the virtual slot number, so the order must follow the host
        // class's slots exactly.
        const void* Ops[I::Count] = {
            RegisterEntry<&IniReadString>(),   RegisterEntry<&IniWriteString>(),   RegisterEntry<&IniReadInteger>(),
            RegisterEntry<&IniWriteInteger>(), RegisterEntry<&IniReadBool>(),      RegisterEntry<&IniWriteBool>(),
            RegisterEntry<&IniReadSection>(),  RegisterEntry<&IniReadSections>(),  RegisterEntry<&IniReadSectionValues>(),
            RegisterEntry<&IniEraseSection>(), RegisterEntry<&IniDeleteKey>(),     RegisterEntry<&IniUpdateFile>(),
            RegisterEntry<&IniValueExists>()};
        for (int S = 0; S < I::Count; ++S) ReplacementClass->OverrideVirtual(S, const_cast<void*>(Ops[S]));
        NewInstanceEntry = RegisterEntry<&ReplacementNewInstance>();
    }
    TPatchWrites W;
    W.Pointer(ClassView(T.HostClass).SlotAddr(vmt::NewInstance), NewInstanceEntry);
    // Set only after a successful commit; FinalizeIni takes a null value to mean there is nothing
    // to restore.
    if (CommitPatch(kIniId, W)) HostIniClass = T.HostClass;
}

void FinalizeIni()
{
    // If the module has been unloaded, its class table is gone and must not be written.
    if (!HostIniClass || !GetModuleHandleW(xmlini::kModule)) return;
    // From here on new objects are plain host instances again, while those already created keep
    // the replacement class.
    ReplaceVmtField(HostIniClass, NewInstanceEntry, BaseNewInstance);
    HostIniClass = nullptr;
}

// ---- RTL.XmlWriter ------------------------------------------------------------------------------------

const void* CustomMemoryStreamClass = nullptr;
const void* MemoryStreamClass = nullptr;

// Returns a reference to the field itself, so the same helper both reads the stream and swaps it.
void*& WriterStream(void* Writer) { return *reinterpret_cast<void**>(static_cast<uint8_t*>(Writer) + projectwriter::kStreamOffset); }

void WriteWithNodeWriter(void* Writer, void* Node)
{
    // The method is read from the writer's own class, so a descendant's override is honoured.
    const void* NodeWriter = ClassView::Of(Writer).VirtualMethod(projectwriter::kNodeWriterSlot);
    HostCall<void(void*, void*)>(NodeWriter, Writer, Node);
}

HOST_REGISTER void BufferedProjectWrite(void* Writer, void* Node)
{
    void* Output = WriterStream(Writer);
    // Without a stream, or with one that already writes to memory, buffering would gain nothing,
    // so the node writer runs directly.
    if (!Output || ClassView::Of(Output).InheritsFrom(CustomMemoryStreamClass)) return WriteWithNodeWriter(Writer, Node);
    void* Buffer = Rtl_TObject_Create(MemoryStreamClass, 1);
    WriterStream(Writer) = Buffer;
    HostTryFinally(
        [&] {
            WriteWithNodeWriter(Writer, Node);
            auto* M = static_cast<TMemoryStreamRec*>(Buffer);
            // If the node writer raises, this line is not reached and Output receives nothing of
            // the half-built document. An empty document causes no write.
            if (M->Size > 0) Rtl_TStream_WriteBuffer(Output, M->Memory, M->Size);
        },
        [&] {
            // The writer gets its stream back before Buffer is freed, so it never points to a
            // destroyed object.
            WriterStream(Writer) = Output;
            Rtl_TObject_Free(Buffer);
        });
}

struct TWriterTargets {
    void* Write;
    const void* CustomMemoryStream;
    const void* MemoryStream;
};

bool FindWriterTargets(TFindContext& Ctx, TWriterTargets& T)
{
    // This export is looked up whether or not the run-time library is found, so one search can
    // note both as missing.
    T.Write = Ctx.Need(Ctx.Export(projectwriter::kModule, projectwriter::kWrite), L"TXmlWriter.Write");
    HMODULE Rtl = Ctx.Need(Ctx.Module(rtlname::kRtl), rtlname::kRtl);
    if (Rtl) {
        T.CustomMemoryStream = Ctx.Need(reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TCustomMemoryStream@")),
                                        L"TCustomMemoryStream class");
        T.MemoryStream = Ctx.Need(reinterpret_cast<const void*>(GetProcAddress(Rtl, "@Classes@TMemoryStream@")),
                                  L"TMemoryStream class");
    }
    return Ctx.Complete();
}

void FindWriter(TFindContext& Ctx)
{
    TWriterTargets T{};
    FindWriterTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kIniId, &FindIni}, {kWriterId, &FindWriter}};

void InstallWriter()
{
    if (!RegisterPatch(kWriterId, L"TXmlWriter I/O optimization")) return;
    TProcessModules Ctx;
    TWriterTargets T{};
    if (!FindWriterTargets(Ctx, T)) return;
    // Both classes must be known before the commit, because BufferedProjectWrite can be entered as
    // soon as the jump is in place.
    CustomMemoryStreamClass = T.CustomMemoryStream;
    MemoryStreamClass = T.MemoryStream;
    TPatchWrites W;
    W.EntryJump(T.Write, ProcPtr(&BufferedProjectWrite));
    CommitPatch(kWriterId, W);
}

} // namespace

namespace XMLIniFilePerformance {

void Install()
{
    // The two are registered and committed separately, so a failure to find one's targets does not
    // hold back the other.
    InstallIni();
    InstallWriter();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() { FinalizeIni(); }

} // namespace XMLIniFilePerformance
