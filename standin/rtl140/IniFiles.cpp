// IniFiles.TCustomIniFile of the stand-in run-time library: the file name, the abstract string,
// section and key operations, and the integer and boolean operations built on the string ones.
#include "Rtl.h"

#include "delphi/IniValues.h"

#include <cwchar>

using namespace rtl;
namespace I = tinifile_slot;

// Supplies the part of an ini-file class that does not depend on where the values are kept.
// Strings, sections and keys are left abstract for a descendant. Integers are read and written as
// text through the string slots, booleans go through the integer slots, and ValueExists searches
// the names that ReadSection delivers. These calls go through the object's own method table, so an
// override in a descendant also serves the operations built on it.
extern "C" HOST_REGISTER void* SysTStringListCreate(const void* ClassOrSelf, uint32_t Alloc);
extern "C" TVmtImage<tstrings_slot::StringListCount> TStringListVmt;

namespace {

TCustomIniFileRec* Ini(void* Self) { return static_cast<TCustomIniFileRec*>(Self); }

void ReadString(void* Self, const wchar_t* Section, const wchar_t* Ident, const wchar_t* Default, wchar_t** Result)
{
    // Virtual takes a byte offset, hence the slot number times 4, the size of a pointer here.
    HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*, wchar_t**)>(Virtual(Self, 4 * I::ReadString), Self,
                                                                                     Section, Ident, Default, Result);
}
void WriteString(void* Self, const wchar_t* Section, const wchar_t* Ident, const wchar_t* Value)
{
    HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(Virtual(Self, 4 * I::WriteString), Self, Section,
                                                                          Ident, Value);
}

int ReadInteger(void* Self, const wchar_t* Section, const wchar_t* Ident, int Default)
{
    wchar_t* Text = nullptr;
    // Asks with a nil default, so the integer default never has to be turned into text.
    ReadString(Self, Section, Ident, nullptr, &Text);
    int R = Default;
    // ParseInt gets R by reference; the reset makes Default the result whatever a failed parse
    // left in R.
    if (!inivalue::ParseInt(Text, R)) R = Default;
    UStrRelease(Text);
    return R;
}

void WriteInteger(void* Self, const wchar_t* Section, const wchar_t* Ident, int Value)
{
    const inivalue::TIntText T = inivalue::IntText(Value);
    wchar_t* Text = nullptr;
    // The digits sit in a local buffer, while the string slot expects a run-time string, so one is
    // made for the call and released after it.
    UStrFromChars(&Text, T.Text, T.Length);
    WriteString(Self, Section, Ident, Text);
    UStrRelease(Text);
}

bool ReadBool(void* Self, const wchar_t* Section, const wchar_t* Ident, bool Default)
{
    // Any non-zero number is true: 2 and -1 both count. With ReadInteger above, text that is no
    // number yields the default as 0 or 1.
    return HostCall<int(void*, const wchar_t*, const wchar_t*, int)>(Virtual(Self, 4 * I::ReadInteger), Self, Section, Ident,
                                                                     int(Default)) != 0;
}

void WriteBool(void* Self, const wchar_t* Section, const wchar_t* Ident, bool Value)
{
    HostCall<void(void*, const wchar_t*, const wchar_t*, int)>(Virtual(Self, 4 * I::WriteInteger), Self, Section, Ident,
                                                               Value ? 1 : 0);
}

// ValueExists: the key is among ReadSection's names.
bool ValueExists(void* Self, const wchar_t* Section, const wchar_t* Ident)
{
    // The list is a temporary owned by this function; ReadSection fills it and Free disposes of
    // it.
    void* List = SysTStringListCreate(TStringListVmt.Ref(), 1);
    HostCall<void(void*, const wchar_t*, void*)>(Virtual(Self, 4 * I::ReadSection), Self, Section, List);
    // IndexOf is called virtually, so the list's own comparison decides whether two key names
    // match.
    bool R = VCall<int(void*, const wchar_t*)>(List, tstrings_slot::IndexOf, Ident) >= 0;
    Free(List);
    return R;
}

} // namespace

extern "C" HOST_REGISTER void SysTCustomIniFileDestroy(void* Self, uint32_t Outermost)
{
    BeginDestroy(Self, Outermost);
    wchar_t* Name = Ini(Self)->FileName;
    // The field is cleared before the release, so the object holds no pointer to a string that may
    // be gone.
    Ini(Self)->FileName = nullptr;
    UStrRelease(Name);
    EndDestroy(Self, Outermost);
}

// constructor TCustomIniFile.Create(const FileName: string)
extern "C" HOST_REGISTER void* SysTCustomIniFileCreate(const void* ClassOrSelf, uint32_t Alloc, const wchar_t* FileName)
{
    void* Self = BeginCreate(ClassOrSelf, Alloc);
    UStrSet(&Ini(Self)->FileName, FileName);
    EndCreate(Self, Alloc);
    return Self;
}

RTL_CLASS(TCustomIniFileVmt, I::Count, sizeof(TCustomIniFileRec), &TObjectVmtCell, "TCustomIniFile");
RTL_EXPORT_CLASS(RtlVmt_TCustomIniFile, TCustomIniFileVmt);
extern "C" TVmtImage<0> TObjectVmt;

void rtl::InitIniFileClasses()
{
    Inherit(TCustomIniFileVmt, TObjectVmt);
    TCustomIniFileVmt.H.Root[RTL_ROOT(vmt::Destroy)] = RTL_PROC(SysTCustomIniFileDestroy);
    // Marks the whole table abstract first; the assignments below must follow, or they would be
    // overwritten. A descendant has to fill the slots that remain.
    for (int S = 0; S < I::Count; ++S) TCustomIniFileVmt.Slots[S] = kAbstract;
    TCustomIniFileVmt.Slots[I::ReadInteger] = RegisterEntry<&ReadInteger>();
    TCustomIniFileVmt.Slots[I::WriteInteger] = RegisterEntry<&WriteInteger>();
    TCustomIniFileVmt.Slots[I::ReadBool] = RegisterEntry<&ReadBool>();
    TCustomIniFileVmt.Slots[I::WriteBool] = RegisterEntry<&WriteBool>();
    TCustomIniFileVmt.Slots[I::ValueExists] = RegisterEntry<&ValueExists>();
}
