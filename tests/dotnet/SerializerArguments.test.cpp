// Command-line splitting and the serializer cache key.
#include "dotnet/SerializerArguments.h"

#include <gtest/gtest.h>

// Arguments keep their own quotes, so each case lists the pieces exactly as they stand in the
// line. In the second case the first piece is dropped, the closing quote ends its argument so that
// d stands apart, and the tab and \x01 separate like blanks.
TEST(SerializerArguments, Split)
{
    struct TCase {
        const wchar_t* Line;
        bool SkipFirst;
        std::vector<std::wstring> Args;
    } Cases[] = {
        {L"\"C:\\Win\\csc.exe\" /noconfig @\"C:\\T\\a b.cmdline\"", false,
         {L"\"C:\\Win\\csc.exe\"", L"/noconfig", L"@\"C:\\T\\a b.cmdline\""}},
        {L"  a\t\"b c\"d  e\x01", true, {L"\"b c\"", L"d", L"e"}},
        {L"/out:\"C:\\x y\\o.dll\" src.cs", false, {L"/out:\"C:\\x y\\o.dll\"", L"src.cs"}},
        {L"\"unclosed quote", false, {L"\"unclosed quote"}},
        {L"", false, {}},
    };
    for (const TCase& C : Cases) {
        std::vector<std::wstring> List;
        // The return value is not "something was found": the unclosed quote still yields its one
        // argument in List, yet the expected result is false, as it is for the empty line.
        EXPECT_EQ(SplitArguments(List, C.Line, C.SkipFirst), C.Args.size() >= 2) << C.Line;
        EXPECT_EQ(List, C.Args) << C.Line;
    }
    EXPECT_EQ(Unquote(L"\"a b\""), L"a b");
    // Quotes come off only as a pair. A lone quote is first and last character at once and must
    // not count as both.
    EXPECT_EQ(Unquote(L"\"a"), L"\"a");
    EXPECT_EQ(Unquote(L"\""), L"\"");
    EXPECT_EQ(FileNamePart(L"C:\\a/b\\csc.exe"), L"csc.exe");
}

TEST(SerializerArguments, Key)
{
    const std::string Ns = "namespace Microsoft.Xml.Serialization.GeneratedAssembly {\r\n";
    EXPECT_EQ(SerializerKey(Ns + "  public void Write1_Item (object o)"), L"7.0.1_Item");
    // 128 characters is the longest name accepted; the next line has one more and gives the empty
    // key.
    EXPECT_EQ(SerializerKey(Ns + " void Write" + std::string(128, 'A') + "("), L"7.0." + std::wstring(128, L'A'));
    EXPECT_EQ(SerializerKey(Ns + " void Write" + std::string(129, 'A') + "("), L"");
    EXPECT_EQ(SerializerKey(Ns + " void Write..\\..\\x(o)"), L"");
    EXPECT_EQ(SerializerKey(Ns + " void Write1_A.B(o)"), L"");
    EXPECT_EQ(SerializerKey(Ns + " void Write ("), L"");
    EXPECT_EQ(SerializerKey(" void Write1_Item(" + Ns), L"");      // the marker before the namespace
    EXPECT_EQ(SerializerKey(Ns + "void Write1_Item("), L"");        // no blank before "void"
    EXPECT_EQ(SerializerKey(Ns + " void Write1_Item"), L"");         // no "("
    // The blanks and Ns together make 4097 characters, so the namespace text ends one character
    // beyond the first 4096.
    EXPECT_EQ(SerializerKey(std::string(4096 - Ns.size() + 1, ' ') + Ns + " void Write1_Item("), L""); // past 4 KB
}
