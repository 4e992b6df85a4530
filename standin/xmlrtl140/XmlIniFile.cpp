// Xmlinifile.TXmlIniFile of the stand-in xmlrtl140, as the host has it: a TCustomIniFile over the
// element children of one node (sections: elements tagged with the section name, blanks and
// backslashes as "_"; keys: elements of the same tag with a "Name" attribute; values: their text).
// Its operations look sections and keys up by walking the child lists each time and gather names
// through string lists; deleting a key or a section removes just the element, so the indentation
// before it stays behind as an empty line in the saved document.
#include "XmlLayers.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostString.h"
#include "delphi/IniValues.h"
#include "delphi/RtlImports.h"
#include "delphi/XmlNodeCalls.h"

#include <cstring>
#include <cwchar>

using namespace xmlcall;
namespace I = tinifile_slot;

namespace {

// Builds a Delphi class at load time and supplies its methods. DllMain runs BuildClass, which
// copies the parent's class table into a static block and puts the functions here into its slots;
// the constructor then gives an instance its node, and Destroy lets go of it. Integer and Boolean
// values are turned into text and pass through ReadString and WriteString, which search the node
// tree anew on each call. Callers bring counted Delphi strings and the XML side uses BSTRs, so
// text is converted between the two, and each kind is released by its own routine.
int ULen(const wchar_t* S) { return S ? StrRec(S)->Length : 0; }
// Returns the slot itself, so the same expression reads, stores and clears the node.
void*& NodeOf(void* Self) { return *reinterpret_cast<void**>(static_cast<uint8_t*>(Self) + xmlini::kNodeOffset); }

BSTR SectionTag(const wchar_t* Section) { return inivalue::SectionTag(Section, ULen(Section)); }
// A null Delphi string becomes an empty BSTR, not a null one.
BSTR ToBstr(const wchar_t* S) { return SysAllocStringLen(S ? S : L"", UINT(ULen(S))); }
void ToUStr(wchar_t** Result, BSTR B) { Rtl_UStrFromPWCharLen(Result, B, int(SysStringLen(B))); }
// Compares counted lengths first, then characters, case-sensitively. With length 0 memcmp is not
// called, so B may be null then.
bool SameBstr(BSTR A, const wchar_t* B, int Lb) { return int(SysStringLen(A)) == Lb && (!Lb || !std::memcmp(A, B, size_t(Lb) * 2)); }

// Allocated once and shared by the attribute calls, so none of them may free it.
const BSTR kName = SysAllocString(L"Name");

// FindNode: the first element child of Parent tagged Tag (one reference), with its index.
void* FindNode(void* Parent, BSTR Tag, int* Index = nullptr)
{
    if (!Parent) return nullptr;
    void* List = ChildNodes(Parent);
    void* Found = nullptr;
    // Stops at the first match, so of several elements with the same tag the first one counts.
    for (int I = 0, N = Count(List); I < N && !Found; ++I) {
        void* C = Item(List, I);
        BSTR Name = NodeType(C) == ntElement ? NodeName(C) : nullptr;
        if (Name && SameBstr(Name, Tag, int(SysStringLen(Tag)))) {
            Found = C;
            // The position counts all child nodes, text between elements included, because Delete
            // takes an index into the same list.
            if (Index) *Index = I;
        } else {
            // Item handed over a reference. A match keeps it for the caller to release; other
            // children give it back here.
            Release(C);
        }
        SysFreeString(Name);
    }
    Release(List);
    return Found;
}

void* FindSection(void* Self, const wchar_t* Section, int* Index = nullptr)
{
    BSTR Tag = SectionTag(Section);
    void* R = FindNode(NodeOf(Self), Tag, Index);
    SysFreeString(Tag);
    return R;
}

// The first child element whose "Name" attribute is the string Ident.
void* FindKey(void* Section, const wchar_t* Ident, int* Index = nullptr)
{
    void* List = ChildNodes(Section);
    void* Found = nullptr;
    for (int I = 0, N = Count(List); I < N && !Found; ++I) {
        void* C = Item(List, I);
        VARIANT V;
        VariantInit(&V);
        // For text and other nodes the variant stays empty and fails the test below.
        if (NodeType(C) == ntElement) Attribute(C, kName, &V);
        // Needs a real string, so an element without the attribute is passed over even when Ident
        // is empty.
        if (V.vt == VT_BSTR && SameBstr(V.bstrVal, Ident ? Ident : L"", ULen(Ident))) {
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

void ReadString(void* Self, const wchar_t* Section, const wchar_t* Ident, const wchar_t* Default, wchar_t** Result)
{
    void* S = FindSection(Self, Section);
    void* K = S ? FindKey(S, Ident) : nullptr;
    // Default serves only when the element is absent; a key with empty text yields an empty
    // string.
    if (K) {
        BSTR T = Text(K);
        ToUStr(Result, T);
        SysFreeString(T);
    } else {
        Rtl_UStrAsg(Result, Default);
    }
    Release(K);
    Release(S);
}

void WriteString(void* Self, const wchar_t* Section, const wchar_t* Ident, const wchar_t* Value)
{
    BSTR Tag = SectionTag(Section);
    void* S = FindNode(NodeOf(Self), Tag);
    if (!S) S = AddChild(NodeOf(Self), Tag);
    void* K = FindKey(S, Ident);
    if (!K) {
        // A key takes its section's tag and is told apart by the attribute: key Width in section
        // "My Form" is a My_Form element with Name="Width" inside the My_Form section.
        K = AddChild(S, Tag);
        VARIANT V;
        V.vt = VT_BSTR;
        V.bstrVal = ToBstr(Ident);
        SetAttribute(K, kName, &V);
        // The variant owns the string made by ToBstr, so this frees it.
        VariantClear(&V);
    }
    BSTR B = ToBstr(Value);
    SetText(K, B);
    SysFreeString(B);
    Release(K);
    Release(S);
    SysFreeString(Tag);
}

int ReadInteger(void* Self, const wchar_t* Section, const wchar_t* Ident, int Default)
{
    const inivalue::TIntText D = inivalue::IntText(Default);
    wchar_t *Def = nullptr, *Text = nullptr;
    // The default travels as text, so a missing key parses back to Default by the same path as a
    // stored number.
    Rtl_UStrFromPWCharLen(&Def, D.Text, D.Length);
    ReadString(Self, Section, Ident, Def, &Text);
    int R = Default;
    // Text that is no integer also gives Default, whatever the failed parse left in R.
    if (!inivalue::ParseInt(Text, R)) R = Default;
    Rtl_UStrClr(&Def);
    Rtl_UStrClr(&Text);
    return R;
}

void WriteInteger(void* Self, const wchar_t* Section, const wchar_t* Ident, int Value)
{
    const inivalue::TIntText T = inivalue::IntText(Value);
    wchar_t* Text = nullptr;
    Rtl_UStrFromPWCharLen(&Text, T.Text, T.Length);
    WriteString(Self, Section, Ident, Text);
    Rtl_UStrClr(&Text);
}

bool ReadBool(void* Self, const wchar_t* Section, const wchar_t* Ident, bool Default)
{
    wchar_t* Text = nullptr;
    ReadString(Self, Section, Ident, nullptr, &Text);
    // No default text was passed, so null means that the key is missing or its text is empty; both
    // give Default.
    bool R = Text ? inivalue::IsTrue(Text, ULen(Text)) : Default;
    Rtl_UStrClr(&Text);
    return R;
}

void WriteBool(void* Self, const wchar_t* Section, const wchar_t* Ident, bool Value)
{
    wchar_t* Text = nullptr;
    Rtl_UStrFromPWCharLen(&Text, inivalue::BoolText(Value), inivalue::BoolTextLength(Value));
    WriteString(Self, Section, Ident, Text);
    Rtl_UStrClr(&Text);
}

void Add(void* Strings, const wchar_t* P, int Len)
{
    wchar_t* S = nullptr;
    Rtl_UStrFromPWCharLen(&S, P, Len);
    // Goes through the object's own class table, so whichever TStrings descendant is passed runs
    // its own Add.
    HostCall<int(void*, const wchar_t*)>(ClassView::Of(Strings).VirtualMethod(tstrings_slot::Add), Strings, S);
    Rtl_UStrClr(&S);
}
void ClearStrings(void* Strings) { HostCall<void(void*)>(ClassView::Of(Strings).VirtualMethod(tstrings_slot::Clear), Strings); }

// Each keyed child of the section: Name, or Name=Text with Values.
void Keys(void* Self, const wchar_t* Section, void* Strings, bool Values)
{
    void* S = FindSection(Self, Section);
    if (!S) return;
    void* List = ChildNodes(S);
    for (int I = 0, N = Count(List); I < N; ++I) {
        void* C = Item(List, I);
        VARIANT V;
        VariantInit(&V);
        if (NodeType(C) == ntElement) Attribute(C, kName, &V);
        // Empty means the child is no element, null that it has no such attribute; neither is a
        // key.
        if (V.vt != VT_NULL && V.vt != VT_EMPTY) {
            VariantChangeType(&V, &V, 0, VT_BSTR);
            if (!Values) {
                Add(Strings, V.bstrVal, int(SysStringLen(V.bstrVal)));
            } else {
                BSTR T = Text(C);
                const int Ln = int(SysStringLen(V.bstrVal)), Lt = int(SysStringLen(T));
                wchar_t* Line = nullptr;
                // Room for name, "=" and text: "Width" and "120" take 5 + 1 + 3 = 9 characters,
                // with "=" at index 5 and the text from index 6.
                Rtl_UStrSetLength(&Line, Ln + 1 + Lt);
                std::memcpy(Line, V.bstrVal, size_t(Ln) * 2);
                Line[Ln] = L'=';
                if (Lt) std::memcpy(Line + Ln + 1, T, size_t(Lt) * 2);
                Add(Strings, Line, Ln + 1 + Lt);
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

void ReadSection(void* Self, const wchar_t* Section, void* Strings)
{
    ClearStrings(Strings);
    Keys(Self, Section, Strings, false);
}

void ReadSections(void* Self, void* Strings)
{
    void* Root = NodeOf(Self);
    if (!Root) return;
    void* List = ChildNodes(Root);
    for (int I = 0, N = Count(List); I < N; ++I) {
        void* C = Item(List, I);
        if (NodeType(C) == ntElement) {
            BSTR Name = NodeName(C);
            // Tags are listed as stored, so section "My Form" appears as My_Form, and a tag that
            // occurs twice is listed twice.
            Add(Strings, Name, int(SysStringLen(Name)));
            SysFreeString(Name);
        }
        Release(C);
    }
    Release(List);
}

void ReadSectionValues(void* Self, const wchar_t* Section, void* Strings)
{
    // Holds back the list's change notifications until the matching EndUpdate, so clearing and
    // refilling show as one change.
    Rtl_TStrings_BeginUpdate(Strings);
    ClearStrings(Strings);
    Keys(Self, Section, Strings, true);
    Rtl_TStrings_EndUpdate(Strings);
}

// The element goes; the indentation before it stays.
void EraseSection(void* Self, const wchar_t* Section)
{
    int Index = -1;
    void* S = FindSection(Self, Section, &Index);
    if (!S) return;
    // Only the index is needed from here on. It stays valid because nothing alters the children
    // before Delete.
    Release(S);
    void* List = ChildNodes(NodeOf(Self));
    Delete(List, Index);
    Release(List);
}

void DeleteKey(void* Self, const wchar_t* Section, const wchar_t* Ident)
{
    void* S = FindSection(Self, Section);
    if (!S) return;
    int Index = -1;
    void* K = FindKey(S, Ident, &Index);
    if (K) {
        Release(K);
        void* List = ChildNodes(S);
        Delete(List, Index);
        Release(List);
    }
    Release(S);
}

// Writes change the node tree directly and no buffer is kept, so there is nothing to flush.
void UpdateFile(void*) {}

bool ValueExists(void* Self, const wchar_t* Section, const wchar_t* Ident)
{
    void* S = FindSection(Self, Section);
    void* K = S ? FindKey(S, Ident) : nullptr;
    // The element alone is not enough: it must also be a text element, so one that holds child
    // elements is not reported as a value.
    bool R = K && IsTextElement(K);
    Release(K);
    Release(S);
    return R;
}

} // namespace

// The class table: TCustomIniFile's header and slots, then the name.
extern "C" {
// Holds 88 bytes of class header, 4 bytes for each virtual slot and 32 bytes for the class name.
alignas(4) uint8_t XmlIniFileBlock[88 + 4 * I::Count + 32];
}
// A class reference points just past the header, at the first virtual slot. The 88 must agree with
// the offsets used in BuildClass.
asm(".globl _XmlVmt_TXmlIniFile\n.set _XmlVmt_TXmlIniFile, _XmlIniFileBlock+88\n");

namespace {

// A class header reaches its parent through a cell holding the class reference, so this cell must
// live as long as the class.
const void* IniParentCell = nullptr;
const void* InheritedDestroy = nullptr;

void Destroy(void* Self, uint32_t Outermost)
{
    // The node has to go first, since the inherited destructor may free the instance that holds
    // the slot.
    Clear(&NodeOf(Self));
    HostCall<void(void*, uint32_t)>(InheritedDestroy, Self, Outermost);
}

void BuildClass()
{
    HMODULE Rtl = GetModuleHandleW(L"rtl140.bpl");
    auto* Base = reinterpret_cast<const uint8_t*>(GetProcAddress(Rtl, "@Inifiles@TCustomIniFile@"));
    if (!Base) return;
    uint8_t* B = XmlIniFileBlock;
    // Copying first means that header entries not replaced below keep the parent's values.
    std::memcpy(B, Base - 88, 88 + 4 * I::Count);
    IniParentCell = Base;
    // Indexes count 4-byte entries from the block's start: H[8] is byte 32, H[10] byte 40 and
    // H[21] byte 84, which is 4 below the class reference.
    auto** H = reinterpret_cast<const void**>(B);
    H[0] = B + 88;                                        // self pointer
    H[8] = B + 88 + 4 * I::Count;                         // class name
    *reinterpret_cast<int32_t*>(B + 36) = int32_t(xmlini::kInstanceSize);
    H[10] = &IniParentCell;                               // parent
    // Saved before the next line overwrites it; Destroy calls on to it.
    InheritedDestroy = H[21];
    H[21] = RegisterEntry<&Destroy>();                    // -4: Destroy
    // Must follow the parent's slot order, because the array is copied over the slots as a whole.
    // A misplaced entry would make callers reach a different method.
    const void* Ops[I::Count] = {
        RegisterEntry<&ReadString>(),  RegisterEntry<&WriteString>(),       RegisterEntry<&ReadInteger>(),
        RegisterEntry<&WriteInteger>(), RegisterEntry<&ReadBool>(),        RegisterEntry<&WriteBool>(),
        RegisterEntry<&ReadSection>(), RegisterEntry<&ReadSections>(),      RegisterEntry<&ReadSectionValues>(),
        RegisterEntry<&EraseSection>(), RegisterEntry<&DeleteKey>(),       RegisterEntry<&UpdateFile>(),
        RegisterEntry<&ValueExists>()};
    std::memcpy(B + 88, Ops, sizeof Ops);
    uint8_t* Name = B + 88 + 4 * I::Count;
    // A Delphi short string: a length byte, then 11 characters with no terminator, 12 of the 32
    // bytes reserved.
    Name[0] = 11;
    std::memcpy(Name + 1, "TXmlIniFile", 11);
}

} // namespace

// constructor TXmlIniFile.Create(const Node: IXMLNode): the instance from the class's own
// NewInstance, the node stored after the file name.
extern "C" HOST_REGISTER void* Xmlinifile_TXmlIniFile_Create(const void* ClassOrSelf, uint32_t Alloc, void* Node)
{
    void* Self = const_cast<void*>(ClassOrSelf);
    // A zero low byte means that an existing instance was passed, as when a descendant's
    // constructor calls this one; it is then neither allocated nor finished here.
    if (Alloc & 0xFF) Self = HostCall<void*(const void*)>(ClassView(ClassOrSelf).RootMethod(vmt::NewInstance), ClassOrSelf);
    // The instance holds its own reference, which Destroy gives up.
    AddRef(Node);
    NodeOf(Self) = Node;
    if (Alloc & 0xFF) HostCall<void(void*)>(ClassView::Of(Self).RootMethod(vmt::AfterConstruction), Self);
    return Self;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD Reason, LPVOID)
{
    // The class table must be filled before anyone creates an instance. BuildClass only looks
    // rtl140.bpl up and does not load it, so that package must already be in the process.
    if (Reason == DLL_PROCESS_ATTACH) BuildClass();
    return TRUE;
}
