/*
 * Scans text without shared state: splits a command line into arguments that keep their quotes,
 * strips quotes or directories from single strings, and derives a cache key from generated source.
 */
#include "dotnet/SerializerArguments.h"

namespace {

bool IsBlank(wchar_t C) { return C <= 32; }

} // namespace

bool SplitArguments(std::vector<std::wstring>& List, std::wstring_view Line, bool SkipFirst)
{
    std::size_t I = 0;
    bool First = true;
    while (true) {
        while (I < Line.size() && IsBlank(Line[I])) ++I;
        if (I >= Line.size()) break;
        const std::size_t Start = I;
        if (Line[I] == L'"') {
            // Without a closing quote the argument takes the rest of the line.
            const std::size_t Close = Line.find(L'"', I + 1);
            I = Close == std::wstring_view::npos ? Line.size() : Close + 1;
        } else {
            // Quotes inside an argument just toggle: /out:"a b".dll stays whole, while "a b"c
            // splits after the closing quote.
            bool Quoted = false;
            while (I < Line.size() && (Quoted || !IsBlank(Line[I]))) {
                if (Line[I] == L'"') Quoted = !Quoted;
                ++I;
            }
        }
        if (!(First && SkipFirst)) List.emplace_back(Line.substr(Start, I - Start));
        First = false;
    }
    return List.size() >= 2;
}

std::wstring Unquote(std::wstring_view A)
{
    // The size test keeps a lone quote from serving as both ends.
    if (A.size() >= 2 && A.front() == L'"' && A.back() == L'"') return std::wstring(A.substr(1, A.size() - 2));
    return std::wstring(A);
}

std::wstring_view FileNamePart(std::wstring_view Path)
{
    const std::size_t Slash = Path.find_last_of(L"\\/");
    return Slash == std::wstring_view::npos ? Path : Path.substr(Slash + 1);
}

std::wstring SerializerKey(std::string_view Head)
{
    // Cut first, so a marker or parenthesis beyond the limit yields no key.
    Head = Head.substr(0, kSerializerKeyHead);
    const std::string_view Namespace = "namespace Microsoft.Xml.Serialization.GeneratedAssembly";
    const std::string_view Write = " void Write";
    const std::size_t N = Head.find(Namespace);
    if (N == std::string_view::npos) return L"";
    // Starts behind the namespace, so an earlier " void Write" is ignored.
    const std::size_t W = Head.find(Write, N + Namespace.size());
    if (W == std::string_view::npos) return L"";
    const std::size_t From = W + Write.size();
    const std::size_t Paren = Head.find('(', From);
    if (Paren == std::string_view::npos) return L"";
    // " void Write3_Order(" leaves "3_Order" here and returns "7.0.3_Order".
    std::string_view Name = Head.substr(From, Paren - From);
    while (!Name.empty() && static_cast<unsigned char>(Name.front()) <= 32) Name.remove_prefix(1);
    while (!Name.empty() && static_cast<unsigned char>(Name.back()) <= 32) Name.remove_suffix(1);
    if (Name.empty() || Name.size() > kSerializerKeyMaxName) return L"";
    for (char C : Name)
        if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_')) return L"";
    return L"7.0." + std::wstring(Name.begin(), Name.end());
}
