/*
 * Keeps the list of personalities the IDE runs with and their help traits, and answers questions
 * about it from two sides: host code through a method table, and the script's F1 command through
 * InspectorHelp. SetPersonalities fills the shared list and has to run first, since look-ups on an
 * empty list find nothing. The table's routines and InspectorHelp all search it by name through
 * Find. The list holds a counted reference to each trait and nothing is ever removed, so traits
 * live as long as the process. There is no locking around the list.
 */
#include "standin/bds/Personalities.h"

#include <windows.h>

#include "delphi/HostString.h"
#include "delphi/PersonalityServices.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "standin/bds/Transcript.h"

namespace bds {
namespace {

using namespace personality;

// A help trait: answers the trait identifiers it was made for; HelpTopic names its personality.
class THelpTrait : public TIntfObject {
public:
    THelpTrait(std::wstring Prefix, std::vector<TGUID> Iids) : Prefix_(std::move(Prefix)), Iids_(std::move(Iids))
    {
        face_ = {Table(), this};
    }
    // One face serves all the identifiers given at construction as well as IID_IInterface; any
    // other identifier gets null.
    TIntfFace* QueryFace(const TGUID& Iid) override
    {
        if (Iid == IID_IInterface) return &face_;
        for (const TGUID& I : Iids_)
            if (I == Iid) return &face_;
        return nullptr;
    }
    void* Intf() { return &face_; }

private:
    // Self is the face, not the object, so FromFace leads back to the THelpTrait that holds the
    // prefix. Prefix "Delphi" and keyword "Caption" give "Delphi: Caption".
    static void HelpTopic(void* Self, const wchar_t* Keyword, wchar_t** Result)
    {
        std::wstring T = FromFace<THelpTrait>(Self)->Prefix_ + L": " + UStrView(Keyword).Str();
        Rtl_UStrFromPWCharLen(Result, T.c_str(), int(T.size()));
    }
    static const void* const* Table()
    {
        // The position in this array is the method's slot. The assertion makes sure HelpTopic
        // lands on kHelpTopic, right after the standard entries.
        static const void* const T[] = {BREVANTO_INTF_STD_ENTRIES, RegisterEntry<&HelpTopic>()};
        static_assert(sizeof T / sizeof T[0] == kHelpTopic + 1);
        return T;
    }
    std::wstring Prefix_;
    std::vector<TGUID> Iids_;
    TIntfFace face_;
};

struct TTrait {
    TGUID Iid;
    void* Intf; // a counted reference
};
struct TPersonalityEntry {
    std::wstring Name;
    std::vector<TTrait> Traits;
};
std::vector<TPersonalityEntry> g_personalities;

// Ignores case and takes a null name as empty. The pointer leads into the vector, so it must not
// be kept across a push_back on g_personalities.
TPersonalityEntry* Find(const wchar_t* Name)
{
    for (TPersonalityEntry& P : g_personalities)
        if (CompareStringOrdinal(P.Name.c_str(), -1, Name ? Name : L"", -1, TRUE) == CSTR_EQUAL) return &P;
    return nullptr;
}

std::wstring GuidText(const TGUID& G)
{
    wchar_t B[40];
    // The text is 38 characters long, which with the terminator fits the buffer of 40.
    swprintf(B, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(G.D1), G.D2, G.D3, G.D4[0], G.D4[1],
             G.D4[2], G.D4[3], G.D4[4], G.D4[5], G.D4[6], G.D4[7]);
    return B;
}

void AddTrait(void*, const wchar_t* Name, const TGUID* Iid, void* Trait)
{
    TPersonalityEntry* P = Find(UStrView(Name).Str().c_str());
    // An unknown personality or a null trait is dropped without a transcript line.
    if (!P || !Trait) return;
    IntfAddRef(Trait);
    // A second trait with the same identifier is added behind the first, and GetTrait and
    // InspectorHelp stop at the first match, so the earlier one stays in force.
    P->Traits.push_back({*Iid, Trait});
    TranscriptLine(L"trait added: " + P->Name + L" " + GuidText(*Iid));
}

void GetTrait(void*, const wchar_t* Name, const TGUID* Iid, void** Result)
{
    // Result may come in holding an interface. It is released and set to null first, so a miss
    // leaves null; a hit adds a reference for the caller.
    if (*Result) IntfRelease(*Result);
    *Result = nullptr;
    if (TPersonalityEntry* P = Find(UStrView(Name).Str().c_str()))
        for (const TTrait& T : P->Traits)
            if (T.Iid == *Iid) {
                IntfAddRef(T.Intf);
                *Result = T.Intf;
                return;
            }
}

bool PersonalityExists(void*, const wchar_t* Name) { return Find(UStrView(Name).Str().c_str()) != nullptr; }
void NoService(void*) {}

void* NewTrait(const wchar_t* Prefix, std::vector<TGUID> Iids)
{
    auto* T = new THelpTrait(Prefix, std::move(Iids));
    // This is the reference the TTrait entry owns, which is why SetPersonalities adds none.
    T->AddRef();
    return T->Intf();
}

}  // namespace

void SetPersonalities(const std::vector<std::wstring>& Selected)
{
    for (const std::wstring& S : Selected) {
        // Names are matched without regard to case and unknown ones are skipped. Delphi's trait is
        // listed under IID_DelphiHelpTrait alone, so InspectorHelp, which compares the listed
        // identifiers, finds nothing for Delphi until AddTrait lists one under IID_HelpTrait.
        if (CompareStringOrdinal(S.c_str(), -1, L"Delphi", -1, TRUE) == CSTR_EQUAL)
            g_personalities.push_back({kDelphi, {{IID_DelphiHelpTrait, NewTrait(L"Delphi", {IID_DelphiHelpTrait, IID_HelpTrait})}}});
        else if (CompareStringOrdinal(S.c_str(), -1, L"CBuilder", -1, TRUE) == CSTR_EQUAL)
            g_personalities.push_back({kCBuilder, {{IID_HelpTrait, NewTrait(L"C++Builder", {IID_HelpTrait})}}});
    }
}

const void* const* PersonalityServicesTable()
{
    static const void* const* T = [] {
        static const void* Table[kPersonalityExists + 1];
        const void* Std[] = {BREVANTO_INTF_STD_ENTRIES};
        for (int I = 0; I < 3; ++I) Table[I] = Std[I];
        // Slots without an implementation get a routine that does nothing, so a call to one
        // doesn't go through a null pointer.
        for (int I = 3; I <= kPersonalityExists; ++I) Table[I] = RegisterEntry<&NoService>();
        Table[kAddTrait] = RegisterEntry<&AddTrait>();
        Table[kGetTrait] = RegisterEntry<&GetTrait>();
        Table[kPersonalityExists] = RegisterEntry<&PersonalityExists>();
        return Table;
    }();
    return T;
}

std::wstring InspectorHelp(const std::wstring& Keyword)
{
    // The order is fixed, Delphi before C++Builder, whatever order SetPersonalities was given.
    for (const wchar_t* Name : {kDelphi, kCBuilder}) {
        TPersonalityEntry* P = Find(Name);
        if (!P) continue;
        for (const TTrait& T : P->Traits)
            if (T.Iid == IID_HelpTrait) {
                wchar_t* K = nullptr;
                wchar_t* R = nullptr;
                Rtl_UStrFromPWCharLen(&K, Keyword.c_str(), int(Keyword.size()));
                IntfCall<void(void*, const wchar_t*, wchar_t**)>(T.Intf, kHelpTopic, T.Intf, K, &R);
                std::wstring Topic = UStrView(R).Str();
                Rtl_UStrClr(&K);
                Rtl_UStrClr(&R);
                return Topic;
            }
        return L""; // the first personality there is the one asked
    }
    return L"";
}

}  // namespace bds
